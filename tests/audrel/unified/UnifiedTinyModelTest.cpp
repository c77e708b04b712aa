/*
 * Runs the unified speech pipeline end to end on tiny random-weight networks generated once per
 * test program, first from a local folder and then fetched from a test hub. One test compares a
 * three-window recording's preprocessor inputs against the batch layout and checks that repeated
 * transcriptions agree. Another reproduces a single window by calling preprocessor, encoder,
 * decoder and tokenizer by hand. The hub tests check which files loadModels() downloads, that a
 * complete folder is reused, and that a damaged vocabulary is fetched again.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cstdlib>
#include <random>

#include "HubFixture.h"
#include "ManagerHarness.h"
#include "UnifiedDoubles.h"
#include "audrel/asr/unified/Tokenizer.h"
#include "audrel/asr/unified/UnifiedAsrManager.h"
#include "audrel/asr/unified/UnifiedRnntDecoder.h"
#include "audrel/ml/Model.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using testing::runOn;

// Tiny random-weight unified networks in their repository folder, written once for the program
// by tools/make_test_models.py and removed at exit.
class TinyUnifiedRepository {
public:
    // A function-local static builds the repository on first use, so the generator script runs at
    // most once however many tests share it.
    static const TinyUnifiedRepository& shared()
    {
        static const TinyUnifiedRepository repository;
        return repository;
    }

    const fs::path& folder() const { return folder_; }

    UnifiedConfig config() const { return testing::metadataConfig(folder_); }

private:
    TinyUnifiedRepository()
    {
        // Output of the generator goes to a log file in the temporary root, so a failure can
        // report it in the thrown message.
        const std::string command = std::string(LIRRA_TEST_PYTHON3) + " " + LIRRA_SOURCE_DIR +
            "/tools/make_test_models.py '" + root_.path().string() + "' --flavour unified > '" +
            (root_.path() / "make_test_models.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("tools/make_test_models.py failed: " + testing::readFile(root_.path() / "make_test_models.log"));
        // The script writes its repository into this subfolder of the temporary root.
        folder_ = root_.path() / "parakeet-unified-en-0.6b";
    }

    testing::TemporaryFolder root_;
    fs::path folder_;
};

// Seeded noise, the same for every run.
std::vector<float> noise(std::size_t count, unsigned seed)
{
    // A fixed seed with a normal distribution of mean 0 and deviation 0.1 gives the same samples
    // for every run.
    std::mt19937 generator(seed);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (float& value : samples)
        value = sample(generator);
    return samples;
}

class TinyUnifiedNetworks : public ::testing::Test {
protected:
    // The real networks, the preprocessor behind a recorder of its inputs.
    UnifiedAsrManager::ModelOpener recordingOpener()
    {
        // Every network is opened normally. Only the file with the preprocessor's name is wrapped,
        // and the wrapper is stored in the fixture so tests can read the inputs it received.
        return [this](const fs::path& path, const ml::ModelConfiguration& configuration) -> std::shared_ptr<const ml::Model> {
            std::shared_ptr<const ml::Model> network = ml::openModel(path, configuration);
            if (path.filename() != "parakeet_unified_preprocessor.gguf")
                return network;
            preprocessor = std::make_shared<testing::RecordingNetwork>(network);
            return preprocessor;
        };
    }

    std::shared_ptr<UnifiedAsrManager> loaded(UnifiedAsrManager::ModelOpener opener = {})
    {
        auto manager = UnifiedAsrManager::make(io.get_executor(), std::nullopt, repository.config(),
            UnifiedEncoderPrecision::int8, std::move(opener));
        // Loading from an explicit folder avoids any download.
        runOn(io, manager->loadModels(repository.folder()));
        return manager;
    }

    const TinyUnifiedRepository& repository = TinyUnifiedRepository::shared();
    asio::io_context io;
    std::shared_ptr<testing::RecordingNetwork> preprocessor;
};

TEST_F(TinyUnifiedNetworks, ARecordingOfThreeWindowsRunsThroughTheRealNetworks)
{
    auto manager = loaded(recordingOpener());
    // With a 207360-sample stride, 450000 samples need windows at 0, 207360 and 414720. The last
    // one holds 450000 - 414720 = 35280 samples, and each of the two transcriptions repeats that
    // set of three lengths.
    const std::vector<float> samples = noise(450000, 7);

    const std::string text = runOn(io, manager->transcribe(samples));
    const std::string again = runOn(io, manager->transcribe(samples));

    ASSERT_TRUE(preprocessor);
    EXPECT_EQ(preprocessor->firstValues("audio_length"), (std::vector<int> {239360, 239360, 35280, 239360, 239360, 35280}));
    EXPECT_EQ(text, again) << "no state crosses recordings";
    EXPECT_FALSE(text.empty()) << "random weights emit tokens";
}

TEST_F(TinyUnifiedNetworks, OneWindowIsTheNetworksRunInSequence)
{
    auto manager = loaded();
    const std::vector<float> samples = noise(100000, 3);

    const std::string text = runOn(io, manager->transcribe(samples));

    // The same networks by hand: the window zero-padded to 240000 samples, every frame that holds
    // audio decoded from frame 0, the ids decoded to text.
    const fs::path folder = repository.folder();
    const ml::ModelConfiguration cpu {ml::ComputeUnits::cpuOnly};
    // The tensor is sized to the 240000-sample model input and copies only the 100000 recorded
    // samples. The reported length stays 100000.
    ml::Tensor audio = ml::Tensor::make(ml::ElementType::float32, {1, 240000});
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    ml::Tensor length = ml::Tensor::make(ml::ElementType::int32, {1});
    *length.data<std::int32_t>() = 100000;
    const auto features = ml::openModel(folder / "parakeet_unified_preprocessor.gguf", cpu)
                              ->predict({{"audio_signal", audio}, {"audio_length", length}});
    const auto encoded = ml::openModel(folder / "parakeet_unified_encoder_int8.gguf", cpu)
                             ->predict({{"mel", features.at("mel")}, {"mel_length", features.at("mel_length")}});
    const int frames = *encoded.at("encoder_length").data<const std::int32_t>();
    // The encoder length is derived from the true audio length, not the padded one: 100000 / 160 =
    // 625 feature frames, and 625 / 8 = 78.125 rounds up to 79.
    ASSERT_EQ(frames, 79) << "ceil(floor(100000 / 160) / 8)";
    UnifiedRnntDecoder decoder(ml::openModel(folder / "parakeet_unified_decoder.gguf", cpu),
        ml::openModel(folder / "parakeet_unified_joint_decision_single_step.gguf", cpu), repository.config());
    std::vector<int> ids;
    // Offset 0 and the full range reproduce a single window that starts at the beginning of the
    // recording.
    for (const auto& emission : decoder.decode(encoded.at("encoder"), {0, frames}, 0))
        ids.push_back(emission.token);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(text, Tokenizer(folder / "vocab.json").decode(ids));
}

// The hub serves the generated repository; the manager's own loadModels() fetches it into the
// default models folder ($XDG_DATA_HOME/lirra/models) and opens it.
class TinyUnifiedFromTheHub : public testing::HubFixture {
protected:
    // The hub is given the same generated folder the local tests use, so downloaded and local
    // networks can be compared directly.
    TinyUnifiedFromTheHub() { hub.publishFolder(testing::unifiedRepo, TinyUnifiedRepository::shared().folder()); }

    std::shared_ptr<UnifiedAsrManager> makeManager()
    {
        return UnifiedAsrManager::make(io.get_executor(), std::nullopt, TinyUnifiedRepository::shared().config(),
            UnifiedEncoderPrecision::int8);
    }

    // Redirecting the data home puts the default models folder inside a temporary folder owned by
    // the fixture.
    testing::ScopedEnvironment dataHome {"XDG_DATA_HOME", models.path().string()};
    asio::io_context io;
};

TEST_F(TinyUnifiedFromTheHub, DownloadsTheOfflineFilesOnceAndTranscribesWithThem)
{
    auto manager = makeManager();
    runOn(io, manager->loadModels());

    const fs::path folder = models.path() / "lirra" / "models" / "parakeet-unified-en-0.6b";
    EXPECT_EQ(contents(folder), (std::set<std::string> {"parakeet_unified_preprocessor.gguf",
                                    "parakeet_unified_encoder_int8.gguf", "parakeet_unified_decoder.gguf",
                                    "parakeet_unified_joint_decision_single_step.gguf", "vocab.json", "metadata.json"}));
    // Six files were listed in the folder above, and there were six file requests, so each one was
    // fetched exactly once.
    EXPECT_EQ(hub.totalFileRequests(), 6) << "the fp16 encoder is not fetched";
    const std::vector<float> samples = noise(48000, 5);
    const std::string text = runOn(io, manager->transcribe(samples));

    auto local = UnifiedAsrManager::make(io.get_executor(), std::nullopt, TinyUnifiedRepository::shared().config(),
        UnifiedEncoderPrecision::int8);
    runOn(io, local->loadModels(TinyUnifiedRepository::shared().folder()));
    EXPECT_EQ(text, runOn(io, local->transcribe(samples))) << "the downloaded networks are the published ones";

    auto another = makeManager();
    runOn(io, another->loadModels());
    // The second manager finds every file present. No listing request or file request is added.
    EXPECT_EQ(hub.listingRequests(), 1) << "a complete folder needs no request";
    EXPECT_EQ(hub.totalFileRequests(), 6) << "files already there are not fetched again";
    EXPECT_EQ(runOn(io, another->transcribe(samples)), text);

    // A vocabulary damaged on disk (a git-lfs pointer in its place) is repaired by one download.
    const std::string vocabulary = testing::readFile(folder / "vocab.json");
    // Replacing the vocabulary with pointer text makes the folder incomplete again. The next load
    // lists once more and downloads that single file, leaving the file count at 6 plus one
    // listing.
    testing::writeFile(folder / "vocab.json", "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 1\n");
    auto repaired = makeManager();
    runOn(io, repaired->loadModels());
    EXPECT_EQ(testing::readFile(folder / "vocab.json"), vocabulary);
    EXPECT_EQ(hub.listingRequests(), 2);
    EXPECT_EQ(runOn(io, repaired->transcribe(samples)), text);
}

} // namespace
} // namespace audrel
