// The cleanup view model with a real store against a loopback server and a tiny real model:
// switching on with and without a download, failures, cancellation, and the lease on the gate.
#include <unistd.h>

#include <filesystem>
#include <future>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "CleanupTestModels.h"
#include "FileContent.h"
#include "EventLoop.h"
#include "ModelFileServer.h"
#include "app/CleanupModel.h"
#include "cleanup/CleanupModelError.h"
#include "cleanup/LocalModelFile.h"

namespace fs = std::filesystem;

namespace lirra::app {
namespace {

using cleanup::CleanupModelError;
using cleanup::testing::CleanupTestModels;
using cleanup::testing::ModelFileServer;
using lirra::testing::readFile;
using lirra::testing::writeFile;
using testing::waitUntil;

// The generator's fixed seed of 7 makes the bytes the same in every run, giving content that is
// neither a model nor empty.
std::string noise(std::size_t size)
{
    std::mt19937 generator(7);
    std::string content(size, '\0');
    for (char& byte : content)
        byte = static_cast<char>(generator());
    return content;
}

class CleanupModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure from preparing the test models stops each test here, before any model is made.
        const std::string& failure = CleanupTestModels::get().failure();
        ASSERT_TRUE(failure.empty()) << failure;
        // Clearing the folder first means no file from an earlier run makes a model report
        // installed.
        fs::remove_all(folder_);
    }
    void TearDown() override
    {
        // The model goes first, then join waits for any work still on the pool's threads, and only
        // then is the folder removed.
        model_.reset();
        pool_.join();
        fs::remove_all(folder_);
    }

    // A model whose store downloads `served` and proves it by `declared`'s size and digest.
    CleanupModel& makeModel(const std::string& served, const std::string& declared)
    {
        // Each call replaces the server, store and model; passing different served and declared
        // content lets a test serve bytes that fail the declared size or digest.
        server_.emplace(served);
        const cleanup::CleanupModelSource source{server_->url(), static_cast<std::int64_t>(declared.size()),
                                                 cleanup::testing::sha256Hex(declared)};
        store_ = cleanup::CleanupModelStore::make(pool_.get_executor(), folder_, source);
        model_ = std::make_unique<CleanupModel>(gate_, pool_.get_executor(), store_);
        // told_ collects every value passed to the enabled callback and progress_ every progress
        // value seen on a change, so tests can check their order.
        model_->setOnEnabled([this](bool enabled) { told_.push_back(enabled); });
        QObject::connect(model_.get(), &CleanupModel::changed, [this] {
            if (model_->progress())
                progress_.push_back(*model_->progress());
        });
        return *model_;
    }

    // Serving and declaring the same content gives a download that passes the size and digest
    // check.
    CleanupModel& makeModel(const std::string& content) { return makeModel(content, content); }

    // The switch-on or switch-off has ended and every lease is back.
    void waitForTheEnd()
    {
        // The end is reached only when the model is idle and the gate holds no lease, so a lease
        // left behind makes this time out.
        ASSERT_TRUE(waitUntil([this] { return !model_->busy() && !gate_->isBusy(); }));
    }

    std::string clean(const std::string& text)
    {
        // The cleaner's coroutine runs on the pool and get() blocks for its result, rethrowing any
        // error it raised, which EXPECT_THROW relies on.
        return asio::co_spawn(pool_, model_->cleaner()->clean(text), asio::use_future).get();
    }

    const std::string answerModel_ = readFile(CleanupTestModels::get().answer());
    // The process id in the folder name keeps test processes running at the same time from sharing
    // a store folder.
    const fs::path folder_ = fs::path(::testing::TempDir()) / ("lirra-cleanup-model-" + std::to_string(::getpid()));
    asio::thread_pool pool_{2};
    std::shared_ptr<UpdateActivityGate> gate_ = UpdateActivityGate::make();
    std::optional<ModelFileServer> server_;
    std::shared_ptr<cleanup::CleanupModelStore> store_;
    std::unique_ptr<CleanupModel> model_;
    std::vector<bool> told_;
    std::vector<double> progress_;
};

TEST(CleanupModelSummaryTest, NamesTheModelWithItsDownloadSizeInMegabytes)
{
    EXPECT_EQ(CleanupModel::modelSummary().toStdString(), "Kelvora \u00B7 Qwen3 0.6B \u00B7 397 MB");
}

TEST_F(CleanupModelTest, InstalledTellsWhetherTheModelFileIsThere)
{
    // The first model finds nothing because SetUp emptied the folder; any bytes at the store's
    // path then make a new model report installed, since only the file's presence is checked.
    EXPECT_FALSE(makeModel(answerModel_).installed());
    writeFile(store_->fileURL(), "anything");
    EXPECT_TRUE(makeModel(answerModel_).installed());
}

TEST_F(CleanupModelTest, DownloadReportsProgressThenLoadsTheModel)
{
    CleanupModel& model = makeModel(answerModel_);
    // The second argument allows a download; straight after the call the model is busy at 0%, with
    // a lease on the gate.
    model.setEnabled(true, true);
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.progress(), 0.0);
    EXPECT_EQ(model.progressText().toStdString(), "Downloading 0%");
    EXPECT_TRUE(gate_->isBusy());

    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_EQ(told_, std::vector<bool>{true});
    EXPECT_TRUE(model.installed());
    EXPECT_FALSE(model.progress());
    EXPECT_TRUE(model.progressValue().isNull());
    EXPECT_FALSE(model.error());
    EXPECT_EQ(readFile(store_->fileURL()), answerModel_);
    ASSERT_FALSE(progress_.empty());
    // Progress runs from 0.0 to 1.0 and never goes backwards, as the sort check shows.
    EXPECT_EQ(progress_.front(), 0.0);
    EXPECT_EQ(progress_.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_EQ(clean("um please send the file"), "Please send the file.");
}

TEST_F(CleanupModelTest, InstalledModelIsLoadedWithoutDownloadAndSwitchingOffUnloadsIt)
{
    CleanupModel& model = makeModel(answerModel_);
    model.setEnabled(true, true);
    waitForTheEnd();
    // Switching off unloads the model, so cleaning afterwards throws.
    model.setEnabled(false, false);
    waitForTheEnd();
    EXPECT_FALSE(model.enabled());
    EXPECT_THROW(clean("um please send the file"), CleanupModelError);

    // Switching on without a download loads the file already in the store; there is no progress
    // fraction, and the server saw only the first request.
    model.setEnabled(true, false);
    EXPECT_FALSE(model.progress());
    EXPECT_EQ(model.progressText().toStdString(), "Loading cleanup model");
    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_EQ(told_, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(server_->ranges().size(), 1u);
    EXPECT_EQ(clean("um please send the file"), "Please send the file.");
}

TEST_F(CleanupModelTest, FailedSwitchOnShowsWhyAndLeavesCleanupOff)
{
    struct Case {
        const char* name;
        bool download;
        std::optional<int> status;
        std::string content;
        CleanupModelError error;
    };
    // Without a download and no file the model is missing; a 404 is an invalid download; noise
    // served with its own size and digest passes the check but cannot be loaded.
    const Case cases[] = {
        {"no model file, no download", false, std::nullopt, answerModel_, CleanupModelError::missing()},
        {"server answers 404", true, 404, answerModel_, CleanupModelError::invalidDownload()},
        {"verified file that is no model", true, std::nullopt, noise(4096), CleanupModelError::unavailable()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        told_.clear();
        // Each case starts from an empty folder so no earlier case's file counts as installed.
        fs::remove_all(folder_);
        CleanupModel& model = makeModel(test.content);
        if (test.status)
            server_->planFaults({ModelFileServer::Fault::withStatus(*test.status)});

        model.setEnabled(true, test.download);
        waitForTheEnd();

        EXPECT_FALSE(model.enabled());
        // A failed switch-on still reports to the enabled callback, and it reports false.
        EXPECT_EQ(told_, std::vector<bool>{false});
        EXPECT_EQ(model.error(), test.error.description());
        EXPECT_EQ(model.errorText().toStdString(), test.error.description());
        EXPECT_FALSE(model.progress());
    }
}

TEST_F(CleanupModelTest, OwnModelFileIsUsedOnlyWhenItIsAQwen3ChatModel)
{
    using cleanup::LocalModelFileError;
    // The file sits beside the store's folder, not inside it, as a file the user picked would.
    const fs::path notAModel = folder_.parent_path() / ("lirra-not-a-model-" + std::to_string(::getpid()) + ".gguf");
    writeFile(notAModel, noise(4096));
    struct Case {
        const char* name;
        fs::path file;
        std::string error;
    };
    const Case refused[] = {
        {"random bytes", notAModel, LocalModelFileError(LocalModelFileError::Reason::unreadable).description()},
        {"a model without a chat template", CleanupTestModels::get().answer(),
         LocalModelFileError(LocalModelFileError::Reason::notQwen3Chat).description()},
        {"Qwen2's chat, and no weights", CleanupTestModels::vocabularyOnly(),
         LocalModelFileError(LocalModelFileError::Reason::notQwen3Chat).description()},
    };
    std::vector<std::optional<fs::path>> kept;
    CleanupModel& model = makeModel(answerModel_);
    model.setOnModelFile([&kept](std::optional<fs::path> file) { kept.push_back(file); });
    for (const Case& test : refused) {
        SCOPED_TRACE(test.name);
        model.useModelFile(QUrl::fromLocalFile(QString::fromStdString(test.file.string())));
        waitForTheEnd();
        EXPECT_FALSE(model.enabled());
        EXPECT_EQ(model.error(), test.error);
    }
    // setOnModelFile's callback fires only for a file that was accepted and loaded.
    EXPECT_TRUE(kept.empty()) << "a refused file is never kept";

    const fs::path chat = CleanupTestModels::get().chat();
    model.useModelFile(QUrl::fromLocalFile(QString::fromStdString(chat.string())));
    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_FALSE(model.error());
    EXPECT_EQ(kept, std::vector<std::optional<fs::path>>{chat});
    EXPECT_EQ(model.modelFileName().toStdString(), "chat.gguf");
    EXPECT_EQ(clean("um please send the file"), "Please send the file.");
    // Using a local file loads it in place, so the server gets no request at all.
    EXPECT_TRUE(server_->ranges().empty()) << "nothing was downloaded";
    fs::remove(notAModel);
}

TEST_F(CleanupModelTest, KeptModelFileIsLoadedAtStartAndADownloadReplacesIt)
{
    CleanupModel& model = makeModel(answerModel_);
    std::vector<std::optional<fs::path>> kept;
    model.setOnModelFile([&kept](std::optional<fs::path> file) { kept.push_back(file); });
    // setModelFile sets the kept file without reporting it through the callback, as kept staying
    // empty below shows.
    model.setModelFile(CleanupTestModels::get().chat());
    EXPECT_TRUE(model.installed());

    model.setEnabled(true, false);
    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_TRUE(kept.empty()) << "the kept file was used as it is";

    // Switching on with a download replaces the kept file: the callback reports nullopt and the
    // file name clears.
    model.setEnabled(true, true);
    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_EQ(kept, std::vector<std::optional<fs::path>>{std::nullopt}) << "the published model took its place";
    EXPECT_TRUE(model.modelFileName().isEmpty());
}

TEST_F(CleanupModelTest, SwitchingWhileBusyDoesNothing)
{
    CleanupModel& model = makeModel(answerModel_);
    // The later calls arrive while the first switch-on is running and are ignored: only one true
    // is reported and the server sees one request.
    model.setEnabled(true, true);
    model.setEnabled(true, true);
    model.setEnabled(false, false);
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(told_.empty());

    waitForTheEnd();
    EXPECT_TRUE(model.enabled());
    EXPECT_EQ(told_, std::vector<bool>{true});
    EXPECT_EQ(server_->ranges().size(), 1u);
}

TEST_F(CleanupModelTest, CancelledSwitchOnEndsOffWithoutAnError)
{
    CleanupModel& model = makeModel(answerModel_);
    model.setEnabled(true, true);
    // Cancelling straight after the start ends with cleanup off, a false report and no error.
    model.cancel();
    waitForTheEnd();

    EXPECT_FALSE(model.enabled());
    EXPECT_EQ(told_, std::vector<bool>{false});
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.progress());
}

TEST_F(CleanupModelTest, NothingHappensWhileAnInstallationIsReserved)
{
    CleanupModel& model = makeModel(answerModel_);
    // While the gate holds an installation reservation, switching is refused outright: the model
    // never becomes busy, reports nothing and requests nothing.
    ASSERT_TRUE(gate_->reserveInstallation());
    model.setEnabled(true, true);
    model.setEnabled(false, false);
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(told_.empty());
    EXPECT_TRUE(server_->ranges().empty());
}

} // namespace
} // namespace lirra::app
