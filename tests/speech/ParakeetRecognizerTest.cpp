// The recognizer over a hub of the tests' own (127.0.0.1) serving random-weight networks with the
// interface widths the recognizer configures its engines with.

#include "speech/ParakeetRecognizer.h"

#include "DownloadTestSupport.h"
#include "FileContent.h"
#include "GeneratedFiles.h"
#include "HubServer.h"
#include "audrel/download/ModelRegistry.h"
#include "core/DictationState.h"
#include "speech/AuthorsCheckpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

using lirra::CapturedAudio;
using lirra::ModelPreparationProgress;
using lirra::SpeechModel;
using lirra::speech::ModelFolder;
using lirra::speech::ParakeetRecognizer;

namespace {

namespace fs = std::filesystem;
using audrel::testing::HubServer;
using audrel::testing::ScopedEnvironment;
using audrel::testing::TemporaryFolder;

// Repositories the recognizer's downloader asks the hub for; tests publish the generated models
// under these names.
const std::string unifiedRepo = "Audrelab/parakeet-unified-en-0.6b-gguf";
const std::string v3Repo = "Audrelab/parakeet-tdt-0.6b-v3-gguf";

// Generated once per program by a Python script on first use; a failure is kept and reported by
// SetUp in each test rather than thrown here.
const lirra::testing::GeneratedFiles& generatedModels()
{
    static const lirra::testing::GeneratedFiles models("tests/speech/make_speech_test_models.py");
    return models;
}

// Subfolders of the generated output holding each model's files.
const fs::path unifiedModel = "parakeet-unified-en-0.6b";
const fs::path v3Model = "parakeet-tdt-0.6b-v3";

// Runs an awaitable on the pool and blocks until it ends, rethrowing its exception through the
// future.
template <typename T>
T run(asio::thread_pool& pool, asio::awaitable<T> operation)
{
    return asio::co_spawn(pool, std::move(operation), asio::use_future).get();
}

// Samples of 0.3 times a product of a fast and a slow sine. The tests count 16000 samples as one
// second (48000 give a 3.0 s result), so 4800 samples are 0.3 s.
CapturedAudio tone(std::size_t samples)
{
    CapturedAudio audio;
    for (std::size_t i = 0; i < samples; ++i)
        audio.samples.push_back(0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f));
    return audio;
}

// Every progress report, in order; callable from any thread.
class ProgressLog {
public:
    // The lambda captures this, so the log must outlive the preparation it is passed to; the mutex
    // covers reports made from pool threads.
    ParakeetRecognizer::ProgressCallback callback()
    {
        return [this](ModelPreparationProgress progress) {
            std::lock_guard lock(mutex_);
            reports_.push_back(progress);
        };
    }
    std::vector<ModelPreparationProgress> reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<ModelPreparationProgress> reports_;
};

class ParakeetRecognizerTest : public testing::Test {
protected:
    // Points the model registry at the local hub and sets no network policy; the destructor resets
    // the base URL so it does not outlive the fixture.
    ParakeetRecognizerTest()
    {
        audrel::ModelRegistry::setBaseURL(hub.baseURL());
        audrel::DownloadUtils::setNetworkPolicy(std::nullopt);
    }
    ~ParakeetRecognizerTest() override { audrel::ModelRegistry::setBaseURL(std::nullopt); }

    void SetUp() override
    {
        if (!generatedModels().failure().empty())
            GTEST_FAIL() << generatedModels().failure();
    }

    // The folder the recognizer itself reports for the model, so installs and checks use the place
    // it reads from.
    fs::path installed(SpeechModel model) const { return ParakeetRecognizer::modelFolder(model); }

    // Copies a generated model into that folder, overwriting any files there, as if it had been
    // downloaded before.
    void install(const fs::path& generated, SpeechModel model) const
    {
        fs::create_directories(installed(model));
        fs::copy(generated, installed(model), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // Order matters: data exists before dataHome points XDG_DATA_HOME at it, destruction runs in
    // reverse so the variable is restored before the folder goes, and hub is built before the
    // constructor calls hub.baseURL().
    TemporaryFolder data;
    ScopedEnvironment dataHome { "XDG_DATA_HOME", data.path().string() };
    HubServer hub;
    asio::thread_pool pool { 2 };
};

} // namespace

TEST_F(ParakeetRecognizerTest, MapsTheDownloadersProgressIntoTheCoresVocabulary)
{
    using audrel::DownloadUtils;
    using Phase = DownloadUtils::DownloadPhase;
    // Each row pairs the downloader's fraction and phase with the expected progress: listing gives
    // downloading without a fraction, compiling and downloading 0 of 0 give loading, and a NaN
    // fraction gives no fraction. Downloading 1 of 4 at 0.2 gives 0.4, and 4 of 4 gives 1.0 at
    // both 0.5 and 0.9.
    const std::pair<DownloadUtils::DownloadProgress, ModelPreparationProgress> cases[] = {
        { { 0.0, Phase::listing() }, ModelPreparationProgress::downloading(std::nullopt) },
        { { 0.7, Phase::compiling("Encoder") }, ModelPreparationProgress::loading() },
        { { 0.5, Phase::downloading(0, 0) }, ModelPreparationProgress::loading() },
        { { NAN, Phase::downloading(1, 4) }, ModelPreparationProgress::downloading(std::nullopt) },
        { { 0.2, Phase::downloading(1, 4) }, ModelPreparationProgress::downloading(0.4) },
        { { 0.5, Phase::downloading(4, 4) }, ModelPreparationProgress::downloading(1.0) },
        { { 0.9, Phase::downloading(4, 4) }, ModelPreparationProgress::downloading(1.0) },
    };
    for (const auto& [sdk, expected] : cases) {
        const ModelPreparationProgress mapped = ParakeetRecognizer::preparationProgress(sdk);
        // Streaming the downloader's fraction names the failing row.
        EXPECT_EQ(mapped.kind(), expected.kind()) << sdk.fractionCompleted;
        EXPECT_EQ(mapped.fraction(), expected.fraction()) << sdk.fractionCompleted;
    }
}

TEST_F(ParakeetRecognizerTest, ShortRecordingsAreEmptyEvenUnpreparedAndLongerOnesNeedPreparation)
{
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), SpeechModel::unified);
    // 0.3 s at 16000 samples per second is 4800 samples, so tone(4799) is one sample short and
    // yields empty text without preparation, while 16000 samples need a prepared model.
    EXPECT_DOUBLE_EQ(recognizer->minimumAudioDuration(), 0.3);
    EXPECT_EQ(run(pool, recognizer->transcribe(tone(4799))), "");
    try {
        run(pool, recognizer->transcribe(tone(16000)));
        FAIL() << "transcribed before prepare";
    } catch (const lirra::DictationError& error) {
        EXPECT_EQ(error.reason(), lirra::DictationError::Reason::notReady);
    }
    // Neither the short recording nor the refused one fetched anything from the hub.
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

TEST_F(ParakeetRecognizerTest, FirstUnifiedPreparationDownloadsWithRisingProgressThenLoads)
{
    hub.publishFolder(unifiedRepo, generatedModels().folder() / unifiedModel);
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), SpeechModel::unified);
    EXPECT_FALSE(ParakeetRecognizer::hasCachedFiles(SpeechModel::unified));
    ProgressLog log;
    run(pool, recognizer->prepare(log.callback()));

    const std::vector<ModelPreparationProgress> reports = log.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), ModelPreparationProgress::downloading(std::nullopt));
    EXPECT_EQ(reports.back(), ModelPreparationProgress::loading());
    // Fractions present must never fall, and reports without one are skipped; starting at -1 lets
    // a first fraction of 0 pass.
    double last = -1;
    bool reachedAll = false;
    for (const ModelPreparationProgress& report : reports) {
        if (const auto fraction = report.fraction()) {
            EXPECT_GE(*fraction, last);
            last = *fraction;
            reachedAll = reachedAll || *fraction == 1.0;
        }
    }
    EXPECT_TRUE(reachedAll);
    EXPECT_TRUE(ParakeetRecognizer::hasCachedFiles(SpeechModel::unified));
    EXPECT_GT(hub.totalFileRequests(), 0);

    // Random weights say something or nothing; the road through all four networks must hold.
    EXPECT_NO_THROW(run(pool, recognizer->transcribe(tone(16000 * 2))));
}

TEST_F(ParakeetRecognizerTest, CachedUnifiedFilesLoadWithoutTheNetworkAndWithoutMetadata)
{
    install(generatedModels().folder() / unifiedModel, SpeechModel::unified);
    // With metadata.json removed the cached unified files must still load, and the hub counts
    // after preparation show neither a listing nor a file request.
    fs::remove(installed(SpeechModel::unified) / "metadata.json");
    ASSERT_TRUE(ParakeetRecognizer::hasCachedFiles(SpeechModel::unified));

    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), SpeechModel::unified);
    ProgressLog log;
    run(pool, recognizer->prepare(log.callback()));
    // Cached files give exactly three loading reports and nothing else.
    EXPECT_EQ(log.reports(), std::vector<ModelPreparationProgress>(3, ModelPreparationProgress::loading()));
    EXPECT_EQ(hub.listingRequests(), 0);
    EXPECT_EQ(hub.totalFileRequests(), 0);

    // Prepared: a second preparation reports loading once and touches no file.
    fs::remove_all(installed(SpeechModel::unified));
    ProgressLog again;
    run(pool, recognizer->prepare(again.callback()));
    EXPECT_EQ(again.reports(), std::vector<ModelPreparationProgress> { ModelPreparationProgress::loading() });
    // 4800 samples is exactly the 0.3 s minimum.
    EXPECT_NO_THROW(run(pool, recognizer->transcribe(tone(4800))));
}

TEST_F(ParakeetRecognizerTest, TdtModelDownloadsLoadsAndGivesTimedResults)
{
    hub.publishFolder(v3Repo, generatedModels().folder() / v3Model);
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), SpeechModel::parakeetV3);
    ProgressLog log;
    run(pool, recognizer->prepare(log.callback()));
    EXPECT_EQ(log.reports().front(), ModelPreparationProgress::downloading(std::nullopt));
    EXPECT_EQ(log.reports().back(), ModelPreparationProgress::loading());
    EXPECT_TRUE(ParakeetRecognizer::hasCachedFiles(SpeechModel::parakeetV3));
    // Preparing v3 leaves parakeetV2 without cached files.
    EXPECT_FALSE(ParakeetRecognizer::hasCachedFiles(SpeechModel::parakeetV2));

    // recognize returns timings as well as text; 48000 samples give a duration of 3.0 s within
    // 1e-9.
    const audrel::ASRResult result = run(pool, recognizer->recognize(tone(16000 * 3)));
    EXPECT_NEAR(result.duration, 3.0, 1e-9);
    ASSERT_TRUE(result.tokenTimings.has_value());
    // Token start times must not go back, and each confidence lies from 0 to 1.
    double previousStart = 0;
    for (const audrel::TokenTiming& timing : *result.tokenTimings) {
        EXPECT_GE(timing.startTime, previousStart);
        EXPECT_GE(timing.confidence, 0.0f);
        EXPECT_LE(timing.confidence, 1.0f);
        previousStart = timing.startTime;
    }
}

// The model, the hub repository holding only the authors' checkpoint, the checkpoint's file name,
// and the single folder expected to remain after import.
struct CheckpointRow {
    SpeechModel model;
    const char* repository;
    const char* checkpoint;
    const char* folder;
};

// Parameterised on top of the fixture, so each row gets its own hub and data folder.
class AuthorsCheckpointTest : public ParakeetRecognizerTest, public testing::WithParamInterface<CheckpointRow> {};

TEST_P(AuthorsCheckpointTest, WithoutAConvertedRepositoryTheAuthorsCheckpointIsDownloadedImportedAndDeleted)
{
    const CheckpointRow& row = GetParam();
    // No "-gguf" repository on the hub, only the authors' checkpoint.
    hub.addFile(row.repository, row.checkpoint, lirra::testing::readFile(generatedModels().folder() / "checkpoints" / row.checkpoint));
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), row.model);
    ProgressLog log;
    run(pool, recognizer->prepare(log.callback()));

    const std::vector<ModelPreparationProgress> reports = log.reports();
    // Collapses runs of the same kind, so the check sees the order downloading, importing, loading
    // with each phase as one run.
    std::vector<ModelPreparationProgress::Kind> phases;
    for (const ModelPreparationProgress& report : reports) {
        if (phases.empty() || phases.back() != report.kind())
            phases.push_back(report.kind());
    }
    using Kind = ModelPreparationProgress::Kind;
    EXPECT_EQ(phases, (std::vector<Kind> { Kind::downloading, Kind::importing, Kind::loading }));
    // Importing must report completion at 1.0 at some point.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
        [](const ModelPreparationProgress& p) { return p == ModelPreparationProgress::importing(1.0); }));
    EXPECT_TRUE(ParakeetRecognizer::hasCachedFiles(row.model));
    std::vector<std::string> models;
    // Lists the folder above the model's: only the imported model's folder may remain there, so
    // the downloaded checkpoint file must be gone.
    for (const auto& entry : fs::directory_iterator(installed(row.model).parent_path()))
        models.push_back(entry.path().filename().string());
    EXPECT_EQ(models, std::vector<std::string> { row.folder }) << "the checkpoint is deleted after the import";
    const audrel::ASRResult result = run(pool, recognizer->recognize(tone(16000 * 2)));
    EXPECT_NEAR(result.duration, 2.0, 1e-9);
}

// The name generator gives each row a readable test name, Unified or TdtV3.
INSTANTIATE_TEST_SUITE_P(Models, AuthorsCheckpointTest,
    testing::Values(
        CheckpointRow { SpeechModel::parakeetV3, "nvidia/parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3.nemo", "parakeet-tdt-0.6b-v3" },
        CheckpointRow { SpeechModel::unified, "nvidia/parakeet-unified-en-0.6b", "parakeet-unified-en-0.6b.nemo",
            "parakeet-unified-en-0.6b" }),
    [](const auto& info) { return std::string(info.param.model == SpeechModel::unified ? "Unified" : "TdtV3"); });

TEST_F(ParakeetRecognizerTest, TheCheckpointFallbackFirstChecksTheFreeDiskSpace)
{
    const fs::path folder = installed(SpeechModel::parakeetV3).parent_path();
    EXPECT_NO_THROW(lirra::speech::requireFreeSpace(folder, 1));
    try {
        // 2^62 bytes is 4611686018427387904, about 4611686018.4 GB at 10^9 bytes per GB, which the
        // message below expects.
        lirra::speech::requireFreeSpace(folder, std::uint64_t(1) << 62);
        FAIL() << "4.6 EB were found free";
    } catch (const lirra::speech::InsufficientDiskSpace& error) {
        // Only the start of the message is fixed; what follows "and" is left open.
        EXPECT_THAT(error.description(), testing::StartsWith("Not enough free disk space for the speech model: it needs about "
                                                             "4611686018.4 GB in " + folder.string() + ", and "));
    }
}

TEST_F(ParakeetRecognizerTest, AFailedPreparationLeavesItUnpreparedAndCanBeRetried)
{
    // Nothing published: the listing fails.
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), SpeechModel::unified);
    ProgressLog log;
    // With nothing published prepare throws and the recognizer stays unprepared, so transcribe
    // throws DictationError.
    EXPECT_ANY_THROW(run(pool, recognizer->prepare(log.callback())));
    EXPECT_THROW(run(pool, recognizer->transcribe(tone(16000))), lirra::DictationError);

    hub.publishFolder(unifiedRepo, generatedModels().folder() / unifiedModel);
    // After publishing, the same recognizer prepares, so a failed preparation leaves nothing that
    // blocks a retry.
    run(pool, recognizer->prepare(log.callback()));
    EXPECT_NO_THROW(run(pool, recognizer->transcribe(tone(16000))));
}

// label feeds SCOPED_TRACE, repo and file count the fetches, and generated is the source both of
// the install and of the expected content.
struct DamageRow {
    const char* label;
    SpeechModel model;
    std::string repo;
    fs::path generated;
    std::string file;
    std::string damage; // written over the installed file; empty removes it
};

// A file of an installed model that is damaged or missing is fetched again once and the model
// then loads: a git-lfs pointer as the vocabulary, a cut network, a vocabulary gone.
TEST_F(ParakeetRecognizerTest, ADamagedOrMissingFileOfAnInstalledModelIsFetchedAgainOnce)
{
    // Text shaped like a git-lfs pointer file, written in place of a vocabulary.
    const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 1\n";
    const DamageRow rows[] = {
        {"unified vocabulary as an lfs pointer", SpeechModel::unified, unifiedRepo, unifiedModel, "vocab.json", pointer},
        {"unified network cut short", SpeechModel::unified, unifiedRepo, unifiedModel,
         "parakeet_unified_decoder.gguf", "GGUF\x03\x00"},
        {"TDT vocabulary as an lfs pointer", SpeechModel::parakeetV3, v3Repo, v3Model, "parakeet_vocab.json", pointer},
        {"TDT vocabulary missing", SpeechModel::parakeetV3, v3Repo, v3Model, "parakeet_vocab.json", ""},
    };
    hub.publishFolder(unifiedRepo, generatedModels().folder() / unifiedModel);
    hub.publishFolder(v3Repo, generatedModels().folder() / v3Model);
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a fresh install, so a previous row's damage does not carry over.
        fs::remove_all(installed(row.model));
        install(generatedModels().folder() / row.generated, row.model);
        const fs::path file = installed(row.model) / row.file;
        if (row.damage.empty())
            fs::remove(file);
        else
            audrel::testing::writeFile(file, row.damage);
        // Counting this file's requests first lets the check demand exactly one more fetch rather
        // than a total.
        const int before = hub.fileRequests(row.repo, row.file);

        const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), row.model);
        ProgressLog log;
        ASSERT_NO_THROW(run(pool, recognizer->prepare(log.callback())));

        // Exactly one fetch replaces the damaged or missing file, and the result must then equal
        // the generated file byte for byte.
        EXPECT_EQ(hub.fileRequests(row.repo, row.file) - before, 1);
        EXPECT_EQ(audrel::testing::readFile(file), audrel::testing::readFile(generatedModels().folder() / row.generated / row.file));
        EXPECT_NO_THROW(run(pool, recognizer->transcribe(tone(16000))));
    }
}

TEST_F(ParakeetRecognizerTest, AModelFolderIsRecognisedByItsFilesAndConfiguredByItsMetadata)
{
    // The trailing slash checks that inspect accepts a path ending in a separator.
    const ModelFolder unified = ModelFolder::inspect((generatedModels().folder() / unifiedModel).string() + "/");
    EXPECT_EQ(unified.kind, ModelFolder::Kind::unified);
    ASSERT_TRUE(unified.unifiedConfig.has_value());
    // Values read from the generated metadata: blank index 1024 and decoder hidden size 640.
    EXPECT_EQ(unified.unifiedConfig->blankIdx, 1024);
    EXPECT_EQ(unified.unifiedConfig->decoderHidden, 640);

    const ModelFolder v3 = ModelFolder::inspect(generatedModels().folder() / v3Model);
    EXPECT_EQ(v3.kind, ModelFolder::Kind::tdt);
    EXPECT_EQ(v3.version, audrel::AsrModelVersion::v3);

    // A folder that does not exist, and the data folder itself, which holds no model files, both
    // throw ModelFolderError.
    EXPECT_THROW(ModelFolder::inspect(data.path() / "missing"), lirra::speech::ModelFolderError);
    EXPECT_THROW(ModelFolder::inspect(data.path()), lirra::speech::ModelFolderError);

    // A unified folder without its metadata cannot be configured.
    fs::copy(generatedModels().folder() / unifiedModel, data.path() / "copy", fs::copy_options::recursive);
    fs::remove(data.path() / "copy" / "metadata.json");
    EXPECT_THROW(ModelFolder::inspect(data.path() / "copy"), lirra::speech::ModelFolderError);

    // make also takes an inspected folder; preparing loads from that folder and fetches nothing
    // from the hub.
    const auto recognizer = ParakeetRecognizer::make(pool.get_executor(), unified);
    ProgressLog log;
    run(pool, recognizer->prepare(log.callback()));
    EXPECT_NO_THROW(run(pool, recognizer->transcribe(tone(16000))));
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

// The numbers of a unified folder's metadata.json: each an exact whole number within bounds that
// keep the decoder state and the windows small; a refusal names the file and the key.
TEST(ModelFolderMetadataTest, NumbersAreExactWholeNumbersWithinBoundsAndRefusalsNameTheKey)
{
    namespace Names = audrel::ModelNames::ParakeetUnified;
    const TemporaryFolder data;
    const fs::path folder = data.path() / "unified";
    fs::create_directories(folder);
    // Creates empty files with the names a unified folder needs, so only metadata.json decides
    // what inspect returns.
    for (const std::string_view name : { Names::preprocessorFile, Names::offlineEncoderInt8File, Names::decoderFile,
             Names::jointDecisionFile, Names::vocab })
        std::ofstream(folder / name) << "";
    const auto valid = nlohmann::json::parse(R"({"sample_rate":16000,"frame_samples":1280,"mel_features":128,
        "decoder_layers":1,"decoder_hidden":256,"blank_id":256,"max_symbols_per_frame":10,"left_context_frames":70,
        "chunk_frames":13,"right_context_frames":13})");
    // Replaces metadata.json with the given JSON and inspects the folder again.
    const auto inspectWith = [&](const nlohmann::json& metadata) {
        std::ofstream(folder / "metadata.json") << metadata.dump();
        return ModelFolder::inspect(folder);
    };
    // The constructor takes left context, chunk and right context frames first, then sample rate,
    // frame samples, mel features and decoder layers; decoder_hidden and blank_id are both 256
    // here.
    EXPECT_EQ(inspectWith(valid).unifiedConfig, audrel::UnifiedConfig(70, 13, 13, 16000, 1280, 128, 1, 256, 256, 10));

    const std::string file = (folder / "metadata.json").string();
    const struct {
        const char* key;
        nlohmann::json value; // null: the key is left out
        std::string message;
    } cases[] = {
        // Sized the decoder state at 6 GB before the network was consulted.
        { "decoder_layers", 20000, file + ": \"decoder_layers\" must be a whole number from 1 to 64, not 20000." },
        { "decoder_hidden", 20000, file + ": \"decoder_hidden\" must be a whole number from 1 to 8192, not 20000." },
        // Undefined in the conversion to int, and 2^52 + 16000 was read as 16000.
        { "sample_rate", 1e10, file + ": \"sample_rate\" must be a whole number from 1000 to 192000, not 10000000000.0." },
        { "sample_rate", 4294967296016000ll, file + ": \"sample_rate\" must be a whole number from 1000 to 192000, not 4294967296016000." },
        { "sample_rate", "16000", file + ": \"sample_rate\" must be a whole number from 1000 to 192000, not \"16000\"." },
        { "sample_rate", 0, file + ": \"sample_rate\" must be a whole number from 1000 to 192000, not 0." },
        { "frame_samples", 16001, file + ": \"frame_samples\" must be a whole number from 1 to 16000, not 16001." },
        { "max_symbols_per_frame", -1, file + ": \"max_symbols_per_frame\" must be a whole number from 0 to 100, not -1." },
        { "blank_id", 18446744073709551615ull, file + ": \"blank_id\" must be a whole number from 0 to 16777216, not 18446744073709551615." },
        { "chunk_frames", nlohmann::json::array(), file + ": \"chunk_frames\" must be a whole number from 1 to 100000, not an array." },
        { "chunk_frames", nullptr, file + " has no \"chunk_frames\"." },
    };
    // Each case starts from the valid metadata and changes or removes one key, so a refusal can
    // only come from that key.
    for (const auto& c : cases) {
        auto metadata = valid;
        if (c.value.is_null())
            metadata.erase(c.key);
        else
            metadata[c.key] = c.value;
        try {
            inspectWith(metadata);
            ADD_FAILURE() << c.key << " " << c.value.dump() << " was accepted";
        } catch (const lirra::speech::ModelFolderError& error) {
            // The message must match in full: file path, key, bounds, and the rejected value as
            // JSON prints it, e.g. 1e10 as 10000000000.0.
            EXPECT_EQ(error.what(), c.message);
        }
    }

    // Beyond the double range the parser itself fails, with an error of another kind than syntax.
    std::ofstream(folder / "metadata.json") << R"({"sample_rate":16000,"decoder_layers":21e308})";
    try {
        ModelFolder::inspect(folder);
        ADD_FAILURE() << "21e308 was accepted";
    } catch (const lirra::speech::ModelFolderError& error) {
        EXPECT_EQ(std::string(error.what()), file + " is not valid JSON: number overflow parsing '21e308'");
    }
}
