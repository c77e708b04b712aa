#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "HubFixture.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using testing::HubFixture;
using testing::HubServer;
using testing::runToEnd;
using testing::tinyModel;
using testing::v2Repo;
using DownloadPhase = DownloadUtils::DownloadPhase;
using DownloadProgress = DownloadUtils::DownloadProgress;
using lirra::log::Level;

// The v2 repository with a real preprocessor network, which openModel can open.
class LoadModels : public HubFixture {
protected:
    LoadModels() : melFile(testing::melNetworkFile()) { publishV2(hub, melFile); }

    asio::awaitable<DownloadUtils::Models> loadPreprocessor()
    {
        return DownloadUtils::loadModels(Repo::parakeetV2, {"Preprocessor.gguf"}, models.path(), ml::ComputeUnits::cpuOnly,
                                         std::nullopt, recorder());
    }

    void placeCompleteFolder()
    {
        testing::writeFile(v2Folder() / "Preprocessor.gguf", melFile);
        for (const char* name : {"Encoder.gguf", "Decoder.gguf", "JointDecision.gguf"})
            testing::writeFile(v2Folder() / name, tinyModel(name));
    }

    // Loads with files limited to `bytes` (the kernel's file size limit, which fails a write as
    // a full disk does); 0 when the load ends with that write error and nothing was deleted or
    // fetched again.
    int loadWithFilesLimitedTo(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            runToEnd(loadPreprocessor());
            return 10;
        } catch (const std::system_error& error) {
            if (error.code().value() != EFBIG || std::string(error.what()) != "Could not write the downloaded file: File too large")
                return 11;
        } catch (...) {
            return 12;
        }
        if (hub.listingRequests() != 1 || logs.anyContains("First load failed"))
            return 13;
        return fs::exists(v2Folder() / "Preprocessor.gguf") ? 0 : 14;
    }

    std::string melFile;
};

TEST_F(LoadModels, DownloadsTheRepositoryAndOpensTheRequestedNetworks)
{
    const DownloadUtils::Models opened = runToEnd(loadPreprocessor());

    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened.at("Preprocessor.gguf"));
    EXPECT_EQ(opened.at("Preprocessor.gguf")->architecture(), "audrel.mel");
    EXPECT_EQ(hub.totalFileRequests(), 5);
    const auto reports = progress();
    testing::expectNonDecreasing(reports, 1.0);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports[reports.size() - 2], (DownloadProgress{0.5, DownloadPhase::compiling("Preprocessor.gguf")}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
    EXPECT_TRUE(logs.anyContains("Models not found in cache at " + v2Folder().string()));
    EXPECT_TRUE(logs.anyContains("Compiled model Preprocessor.gguf in "));
    EXPECT_TRUE(logs.anyContains(" ms :: "));
}

TEST_F(LoadModels, AFolderThatIsCompleteNeedsNoRequest)
{
    placeCompleteFolder();

    const DownloadUtils::Models opened = runToEnd(DownloadUtils::loadModels(
        Repo::parakeetV2, {"Preprocessor.gguf"}, models.path(), ml::ComputeUnits::all, std::nullopt, recorder()));

    EXPECT_EQ(opened.count("Preprocessor.gguf"), 1u);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                         {0.5, DownloadPhase::compiling("Preprocessor.gguf")},
                                                         {1.0, DownloadPhase::compiling("")}}));
    EXPECT_TRUE(logs.anyContains("Found parakeet-tdt-0.6b-v2 locally, no download needed"));
}

struct CorruptionRow {
    const char* label;
    std::function<void(const fs::path&)> corrupt;
    std::string firstFailure;
};

TEST_F(LoadModels, ACorruptModelFileIsRepairedByOneRedownload)
{
    const CorruptionRow rows[] = {
        {"no GGUF magic", [](const fs::path& file) { testing::writeFile(file, "PK\x03\x04 not a network"); },
         "Missing GGUF magic in model: Preprocessor.gguf"},
        {"a folder instead of a file", [](const fs::path& file) {
             fs::remove(file);
             fs::create_directories(file / "weights");
         },
         "Model path is not a regular file: Preprocessor.gguf"},
        {"magic but no network", [](const fs::path& file) { testing::writeFile(file, tinyModel("Preprocessor")); }, ""},
    };
    for (const CorruptionRow& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(v2Folder());
        placeCompleteFolder();
        row.corrupt(v2Folder() / "Preprocessor.gguf");
        const int before = hub.totalFileRequests();

        const DownloadUtils::Models opened = runToEnd(loadPreprocessor());

        EXPECT_EQ(opened.at("Preprocessor.gguf")->architecture(), "audrel.mel");
        EXPECT_EQ(hub.totalFileRequests() - before, 5) << "the whole folder is fetched again";
        EXPECT_EQ(testing::readFile(v2Folder() / "Preprocessor.gguf"), melFile);
        EXPECT_TRUE(logs.anyContains("First load failed: " + row.firstFailure));
        EXPECT_TRUE(logs.anyContains("Successfully deleted corrupted cache at " + v2Folder().string()));
    }
    EXPECT_TRUE(logs.anyContains("Missing GGUF magic in Preprocessor.gguf"));
}

TEST_F(LoadModels, TheRepairHappensOnlyOnce)
{
    HubServer broken;
    publishV2(broken, "not a network at all");
    ModelRegistry::setBaseURL(broken.baseURL());

    const auto error = testing::failureOf<DownloadUtils::ModelFileError>(
loadPreprocessor());

    EXPECT_EQ(error.kind(), DownloadUtils::ModelFileError::Kind::corruptFile);
    EXPECT_EQ(error.description(), "Missing GGUF magic in model: Preprocessor.gguf");
    EXPECT_EQ(error.path(), v2Folder() / "Preprocessor.gguf");
    EXPECT_EQ(broken.fileRequests(v2Repo, "Preprocessor.gguf"), 2);
}

TEST_F(LoadModels, AHubFailureKeepsTheFilesAlreadyDownloaded)
{
    hub.planFaults(v2Repo, "Decoder.gguf", {HubServer::Fault::withStatus(404)});

    EXPECT_THROW(runToEnd(loadPreprocessor()), DownloadUtils::HuggingFaceDownloadError);

    EXPECT_EQ(contents(v2Folder()), (std::set<std::string>{"Preprocessor.gguf", "Encoder.gguf"}));
    EXPECT_EQ(hub.fileRequests(v2Repo, "Decoder.gguf"), 1);
    EXPECT_FALSE(logs.anyContains("First load failed"));
}

TEST_F(LoadModels, ANameThatLeavesTheFolderIsRefusedWithoutTouchingIt)
{
    placeCompleteFolder();
    EXPECT_THROW(runToEnd(DownloadUtils::loadModels(Repo::parakeetV2, {"../Preprocessor.gguf"}, models.path(),
                                                    ml::ComputeUnits::cpuOnly)),
                 std::invalid_argument);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(contents(v2Folder()).size(), 4u);
}

TEST_F(LoadModels, OfflineModeOpensACompleteFolderWithoutAnyRequest)
{
    placeCompleteFolder();
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));
    const DownloadUtils::Models opened = runToEnd(loadPreprocessor());
    EXPECT_EQ(opened.count("Preprocessor.gguf"), 1u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoadModels, OfflineModeReportsMissingFilesAndNeverDeletesTheFolder)
{
    placeCompleteFolder();
    fs::remove(v2Folder() / "Decoder.gguf");
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));

    const auto error = testing::failureOf<DownloadUtils::OfflineError>(
loadPreprocessor());

    EXPECT_EQ(error.kind(), DownloadUtils::OfflineError::Kind::modelMissing);
    EXPECT_EQ(error.repo(), "parakeet-tdt-0.6b-v2");
    EXPECT_EQ(error.missing(), std::vector<std::string>{"Decoder.gguf"});
    EXPECT_EQ(error.description(), "Audrel offline mode: required models missing for parakeet-tdt-0.6b-v2: Decoder.gguf");
    EXPECT_EQ(logs.messages(Level::error), std::vector<std::string>{"Offline mode: required models missing at " +
                                                                    v2Folder().string() + ": [\"Decoder.gguf\"]"});
    EXPECT_TRUE(logs.anyContains("Offline mode: load failed and re-download blocked. " + error.description()));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(contents(v2Folder()), (std::set<std::string>{"Preprocessor.gguf", "Encoder.gguf", "JointDecision.gguf"}));

    // A corrupt file is not repaired either.
    testing::writeFile(v2Folder() / "Decoder.gguf", tinyModel("Decoder"));
    testing::writeFile(v2Folder() / "Preprocessor.gguf", "garbage");
    EXPECT_THROW(runToEnd(loadPreprocessor()), DownloadUtils::ModelFileError);
    EXPECT_TRUE(fs::exists(v2Folder() / "Preprocessor.gguf"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoadModels, AnErrorPageServedInsteadOfANetworkIsFetchedAgain)
{
    // The file request answers 200 with an HTML page once: its length is not the listed one, so
    // it never lands as the file and the transfer is tried again.
    hub.planFaults(v2Repo, "Preprocessor.gguf", {HubServer::Fault {HubServer::Fault::Kind::htmlPage, 0, {}, 0}});

    const DownloadUtils::Models opened = runToEnd(loadPreprocessor());

    EXPECT_EQ(opened.at("Preprocessor.gguf")->architecture(), "audrel.mel");
    EXPECT_EQ(hub.fileRequests(v2Repo, "Preprocessor.gguf"), 2);
    EXPECT_EQ(testing::readFile(v2Folder() / "Preprocessor.gguf"), melFile);
    EXPECT_FALSE(logs.anyContains("First load failed"));
}

TEST_F(LoadModels, ADiskErrorIsReportedAsItIsAndNeverTakenForABrokenCache)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const rlim_t limit = melFile.size() + 1024; // the preprocessor fits, the 256 KB encoder does not
    EXPECT_EXIT(std::_Exit(loadWithFilesLimitedTo(limit)), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace audrel
