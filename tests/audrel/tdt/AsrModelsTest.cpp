// The TDT model store against the loopback model hub, serving the tiny generated v2 and v3 sets.

#include <gtest/gtest.h>

#include <map>

#include "HubFixture.h"
#include "TdtTestModels.h"
#include "audrel/asr/tdt/AsrModels.h"
#include "audrel/asr/tdt/AsrModelsError.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using testing::runToEnd;
using testing::TdtTestModels;

// One row per model version: where the hub serves it, the folder it lands in, the name of its
// joint network and the token count of its tiny generated vocabulary; the per-version tests take
// all their expectations from it.
struct VersionRow {
    AsrModelVersion version;
    std::string repoId;
    std::string folder;
    std::string joint;
    std::size_t vocabularySize;
};

// The two rows differ in repository, folder, joint file name and vocabulary size (32 tokens for
// v2, 96 for v3), so any assertion that uses these fields checks the version's own names rather
// than shared ones.
const VersionRow v2Row {AsrModelVersion::v2, "Audrelab/parakeet-tdt-0.6b-v2-gguf", "parakeet-tdt-0.6b-v2",
    "JointDecision.gguf", 32};
const VersionRow v3Row {AsrModelVersion::v3, "Audrelab/parakeet-tdt-0.6b-v3-gguf", "parakeet-tdt-0.6b-v3",
    "JointDecisionv3.gguf", 96};

// The hub serves the tiny set of a version, every file of its generated folder.
class AsrModelsStore : public testing::HubFixture {
protected:
    // `replacements`: file name -> the content served instead.
    void publish(const VersionRow& row, const std::map<std::string, std::string>& replacements = {})
    {
        ASSERT_TDT_TEST_MODELS();
        // Each entry of the version's tiny folder is added to the row's repository under its bare
        // file name. A name found in `replacements` is served with the replacement text instead of
        // the file's bytes, which is how a test publishes an altered vocabulary or a broken
        // network while every other file stays real.
        for (const auto& entry : fs::directory_iterator(TdtTestModels::get().tiny(row.version))) {
            const std::string name = entry.path().filename().string();
            const auto replaced = replacements.find(name);
            hub.addFile(row.repoId, name,
                replaced != replacements.end() ? replaced->second : testing::readFile(entry.path()));
        }
    }

    // The download target is the row's folder name under the fixture's models directory; tests
    // compare returned paths and probe files against it.
    fs::path folder(const VersionRow& row) const { return models.path() / row.folder; }

    AsrModels downloadAndLoad(const VersionRow& row)
    {
        // Non-forced download of the int8 set with progress recorded, so the progress reports
        // checked by a test come from this call only.
        const fs::path downloaded = runToEnd(AsrModels::download(folder(row), false, row.version,
            ParakeetEncoderPrecision::int8, recorder()));
        EXPECT_EQ(downloaded, folder(row));
        // Loads from the path the download returned, not from `folder(row)`, so a wrong returned
        // path would fail here as well as in the check above.
        return runToEnd(AsrModels::load(downloaded, std::nullopt, row.version));
    }
};

// Each TEST_P of this fixture runs once per row given at the instantiation below, v2 and v3.
class AsrModelsPerVersion : public AsrModelsStore, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(AsrModelsPerVersion, DownloadsOpensEveryNetworkAndReadsTheVocabulary)
{
    const VersionRow& row = GetParam();
    publish(row);

    const AsrModels set = downloadAndLoad(row);

    EXPECT_TRUE(AsrModels::modelsExist(folder(row), row.version));
    EXPECT_EQ(set.version, row.version);
    ASSERT_TRUE(set.preprocessor && set.encoder && set.decoder && set.joint);
    EXPECT_EQ(set.preprocessor->architecture(), "audrel.mel");
    EXPECT_EQ(set.encoder->architecture(), "audrel.fastconformer");
    EXPECT_EQ(set.decoder->architecture(), "audrel.rnnt_predictor");
    EXPECT_EQ(set.joint->architecture(), "audrel.tdt_joint");
    EXPECT_FALSE(set.ctcHead);
    // The set's configuration is the default one, whose compute units are cpuAndNeuralEngine (see
    // the last test of this file).
    EXPECT_EQ(set.configuration.computeUnits, ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.vocabulary.size(), row.vocabularySize);
    EXPECT_EQ(set.vocabulary.at(0), "<unk>");
    // The int4 encoder and the other version's joint are not part of an int8 download.
    EXPECT_EQ(hub.fileRequests(row.repoId, "EncoderInt4.gguf"), 0);
    // The preprocessor is loaded with cpuOnly while the encoder gets cpuAndNeuralEngine, so
    // compute units are chosen per network rather than taken from the set's configuration alone.
    EXPECT_TRUE(logs.anyContains("Loaded Preprocessor.gguf with compute units: cpuOnly"));
    EXPECT_TRUE(logs.anyContains("Loaded Encoder.gguf with compute units: cpuAndNeuralEngine"));
    EXPECT_TRUE(logs.anyContains("Loaded " + row.joint));
    EXPECT_TRUE(logs.anyContains("Successfully loaded all ASR models with optimized compute units"));
    // Each network is one load of its own: the reports end with the last one's completion.
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    // Progress opens with the listing phase at 0 and closes at 1.0 in the compiling phase with an
    // empty name.
    EXPECT_EQ(reports.front(), (DownloadUtils::DownloadProgress {0.0, DownloadUtils::DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadUtils::DownloadProgress {1.0, DownloadUtils::DownloadPhase::compiling("")}));
}

// A non-forced download of a folder that already passes the existence check returns it without any
// request or progress. A forced one fetches every file again and removes the stale file, so the
// folder is replaced rather than overlaid.
TEST_P(AsrModelsPerVersion, AFolderThatIsPresentIsReturnedAtOnceAndForceFetchesItAgain)
{
    const VersionRow& row = GetParam();
    publish(row);
    (void)runToEnd(AsrModels::download(folder(row), false, row.version));
    const int fetched = hub.totalFileRequests();
    // Emptied so that the progress check below sees only the second download.
    clearProgress();

    EXPECT_EQ(runToEnd(AsrModels::download(folder(row), false, row.version, ParakeetEncoderPrecision::int8, recorder())),
        folder(row));
    EXPECT_EQ(hub.totalFileRequests(), fetched);
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(logs.anyContains("ASR models already present at: " + folder(row).string()));

    // A file the hub never served, used as a marker that a forced download clears the folder.
    testing::writeFile(folder(row) / "stale.txt", "left from before");
    (void)runToEnd(AsrModels::download(folder(row), true, row.version));
    // The forced download repeats every request of the first one, doubling the total.
    EXPECT_EQ(hub.totalFileRequests(), 2 * fetched);
    EXPECT_FALSE(fs::exists(folder(row) / "stale.txt"));
}

TEST_P(AsrModelsPerVersion, ACorruptModelFileIsRepairedByOneRedownload)
{
    const VersionRow& row = GetParam();
    publish(row);
    (void)runToEnd(AsrModels::download(folder(row), false, row.version));
    const int fetched = hub.totalFileRequests();
    // Text without the GGUF magic, so opening the decoder fails and load must recover on its own.
    testing::writeFile(folder(row) / "Decoder.gguf", "this is not a network file");

    const AsrModels set = runToEnd(AsrModels::load(folder(row), std::nullopt, row.version));

    ASSERT_TRUE(set.decoder);
    EXPECT_EQ(set.decoder->architecture(), "audrel.rnnt_predictor");
    // At least one request more than the first download: load fetched again after the failed open
    // and then got a working decoder.
    EXPECT_GT(hub.totalFileRequests(), fetched);
    EXPECT_TRUE(logs.anyContains("Missing GGUF magic in Decoder.gguf"));
    EXPECT_TRUE(logs.anyContains("First load failed: "));
}

TEST_P(AsrModelsPerVersion, OfflineModeLoadsACompleteFolderWithoutAnyRequest)
{
    const VersionRow& row = GetParam();
    publish(row);
    (void)runToEnd(AsrModels::download(folder(row), false, row.version));
    // Request count before going offline; any request made by the load would raise it.
    const std::size_t requests = hub.requests().size();
    // `networkPolicy(true)` is the offline policy in this test and the next one; it stays set
    // until something resets it.
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));

    const AsrModels set = runToEnd(AsrModels::load(folder(row), std::nullopt, row.version));

    EXPECT_TRUE(set.joint);
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_P(AsrModelsPerVersion, OfflineModeReportsTheMissingFileOfAnIncompleteFolder)
{
    const VersionRow& row = GetParam();
    publish(row);
    (void)runToEnd(AsrModels::download(folder(row), false, row.version));
    // Only the joint is removed, so the folder fails the existence check while every other file is
    // still there.
    fs::remove(folder(row) / row.joint);
    const std::size_t requests = hub.requests().size();
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));

    const auto error = testing::failureOf<DownloadUtils::OfflineError>(
        AsrModels::load(folder(row), std::nullopt, row.version));

    EXPECT_EQ(error.kind(), DownloadUtils::OfflineError::Kind::modelMissing);
    // The error names exactly the removed file and nothing else.
    EXPECT_EQ(error.missing(), std::vector<std::string> {row.joint});
    EXPECT_FALSE(AsrModels::modelsExist(folder(row), row.version));
    EXPECT_EQ(hub.requests().size(), requests);
    // The failed offline load leaves the rest of the folder in place.
    EXPECT_TRUE(fs::exists(folder(row) / "Decoder.gguf"));
}

TEST_P(AsrModelsPerVersion, AnArrayVocabularyNumbersItsTokensInOrder)
{
    const VersionRow& row = GetParam();
    // The vocabulary is replaced with a four-token JSON array; the other files are the version's
    // real ones.
    publish(row, {{"parakeet_vocab.json", R"(["<unk>", "\u2581the", "s", "\u2581"])"}});

    const AsrModels set = downloadAndLoad(row);

    // Array position becomes the token id: element 0 is id 0, element 3 is id 3.
    EXPECT_EQ(set.vocabulary, (Vocabulary {{0, "<unk>"}, {1, "\u2581the"}, {2, "s"}, {3, "\u2581"}}));
}

// Each instance is named after its version through `caseName`.
INSTANTIATE_TEST_SUITE_P(BothVersions, AsrModelsPerVersion, ::testing::Values(v2Row, v3Row),
    [](const auto& info) { return std::string(caseName(info.param.version)); });

TEST_F(AsrModelsStore, AV3JointThatCannotBeOpenedNamesTheV3Remedy)
{
    // Load is called with no prior download, so it fetches the folder itself; the joint it gets is
    // a `tinyModel` file that fails to open as the v3 joint, and the repair fetch receives the
    // same broken file.
    publish(v3Row, {{"JointDecisionv3.gguf", testing::tinyModel("broken joint", 512)}});

    const auto error = testing::failureOf<AsrModelsError>(
        AsrModels::load(folder(v3Row), std::nullopt, AsrModelVersion::v3));

    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
    EXPECT_EQ(error.description(), "Failed to load ASR models: Failed to load joint model JointDecisionv3.gguf "
                                   "(required for v3; delete the models directory to force a fresh download)");
    // One repair was tried: the broken joint was fetched twice.
    EXPECT_EQ(hub.fileRequests(v3Row.repoId, "JointDecisionv3.gguf"), 2);
}

// The vocabulary file on its own, in a folder of the models.
class AsrModelsVocabulary : public testing::HubFixture {
protected:
    // The v2 folder name is used; no hub files are published, so these tests touch only files they
    // write themselves.
    fs::path folder() const { return models.path() / "parakeet-tdt-0.6b-v2"; }
    void write(const std::string& content) { testing::writeFile(folder() / "parakeet_vocab.json", content); }
};

TEST_F(AsrModelsVocabulary, ObjectKeysAreSignedDecimalIdsAndOtherKeysAreSkipped)
{
    // Keys "+2", "-3" and "07" parse to 2, -3 and 7; "x", "2.5" and " 4" are not whole signed
    // decimals and are skipped, leaving 5 tokens.
    write(R"({"0": "<unk>", "1": "\u2581a", "x": "skipped", "+2": "b", "-3": "c", "07": "d", "2.5": "e", " 4": "f"})");

    EXPECT_EQ(AsrModels::loadVocabulary(folder(), AsrModelVersion::v2),
        (Vocabulary {{0, "<unk>"}, {1, "\u2581a"}, {2, "b"}, {-3, "c"}, {7, "d"}}));
    EXPECT_TRUE(logs.anyContains("Loaded vocabulary with 5 tokens from " + (folder() / "parakeet_vocab.json").string()));
}

TEST_F(AsrModelsVocabulary, UnusableFilesFailWithTheirFixedDescriptions)
{
    struct Row {
        const char* content;
        const char* description;
    };
    // Values that are not strings, a top-level string and an array holding a number give the
    // format error; text that is not JSON, including an empty file, gives the parsing error.
    const Row rows[] = {
        {R"({"0": 1, "1": 2})", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"("just a string")", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"(["a", 7])", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"not json at all", "Failed to load ASR models: Vocabulary parsing failed"},
        {"", "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const Row& row : rows) {
        // Each row overwrites the same file, so each call reads only that row's content.
        write(row.content);
        try {
            (void)AsrModels::loadVocabulary(folder(), AsrModelVersion::v2);
            ADD_FAILURE() << "accepted " << row.content;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed) << row.content;
            EXPECT_EQ(error.description(), row.description) << row.content;
        }
    }
    EXPECT_TRUE(logs.anyContains("Failed to load or parse vocabulary file at "));
}

TEST_F(AsrModelsVocabulary, AMissingFileIsModelNotFoundWithItsPath)
{
    // The folder exists but the vocabulary file does not, so the error concerns the file and
    // carries its full path.
    fs::create_directories(folder());
    const fs::path path = folder() / "parakeet_vocab.json";
    try {
        (void)AsrModels::loadVocabulary(folder(), AsrModelVersion::v2);
        ADD_FAILURE() << "no error";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(error.description(), "ASR model 'parakeet_vocab.json' not found at: " + path.string());
    }
    EXPECT_TRUE(logs.anyContains("Vocabulary file not found at " + path.string()
        + ". Please ensure the vocab file is downloaded with the models."));
}

TEST_F(AsrModelsVocabulary, ModelsExistChecksTheVersionsOwnFileNamesOnly)
{
    const fs::path v2 = models.path() / "parakeet-tdt-0.6b-v2";
    const fs::path v3 = models.path() / "parakeet-tdt-0.6b-v3";
    // Empty placeholder files, since the check only looks for names.
    for (const char* name : {"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecision.gguf"})
        testing::writeFile(v2 / name, "");
    // The four networks alone are not enough; the vocabulary file is required too.
    EXPECT_FALSE(AsrModels::modelsExist(v2, AsrModelVersion::v2)) << "no vocabulary yet";
    testing::writeFile(v2 / "parakeet_vocab.json", "");
    EXPECT_TRUE(AsrModels::modelsExist(v2, AsrModelVersion::v2)) << "existence only, even when empty";
    // The v3 check looks only in its own folder, so the complete v2 folder beside it does not
    // count.
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3)) << "the v2 folder is never consulted";

    for (const char* name : {"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecisionv3.gguf",
             "parakeet_vocab.json"})
        testing::writeFile(v3 / name, "");
    // The precision picks the encoder file: int8 needs Encoder.gguf, int4 needs EncoderInt4.gguf.
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    testing::writeFile(v3 / "EncoderInt4.gguf", "");
    // With Encoder.gguf gone, int4 still passes: the int4 check does not also require the int8
    // encoder.
    fs::remove(v3 / "Encoder.gguf");
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    // A trailing separator names the same folder.
    EXPECT_TRUE(AsrModels::modelsExist(v3.string() + "/", AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
}

TEST(AsrModelVersion, CarriesTheConstantsOfEachFamily)
{
    struct Row {
        AsrModelVersion version;
        Repo repo;
        int layers;
        int blank;
        int width;
        bool fused;
    };
    // Per-version constants: repository, decoder layer count, blank id, encoder width and whether
    // the encoder is fused. Only tdtCtc110m has one decoder layer, a 512 width and a fused
    // encoder.
    const Row rows[] = {
        {AsrModelVersion::v2, Repo::parakeetV2, 2, 1024, 1024, false},
        {AsrModelVersion::v3, Repo::parakeetV3, 2, 8192, 1024, false},
        {AsrModelVersion::tdtCtc110m, Repo::parakeetTdtCtc110m, 1, 1024, 512, true},
        {AsrModelVersion::tdtJa, Repo::parakeetJa, 2, 3072, 1024, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(repository(row.version), row.repo) << caseName(row.version);
        EXPECT_EQ(decoderLayers(row.version), row.layers) << caseName(row.version);
        EXPECT_EQ(blankId(row.version), row.blank) << caseName(row.version);
        EXPECT_EQ(encoderHiddenSize(row.version), row.width) << caseName(row.version);
        EXPECT_EQ(hasFusedEncoder(row.version), row.fused) << caseName(row.version);
    }
    EXPECT_EQ(computeUnitsName(ml::ComputeUnits::cpuAndGPU), "cpuAndGPU");
    // A value outside the named compute units is printed with its number, here unknown(7).
    EXPECT_EQ(computeUnitsName(static_cast<ml::ComputeUnits>(7)), "unknown(7)");
    const ml::ModelConfiguration configuration = AsrModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

} // namespace
} // namespace audrel
