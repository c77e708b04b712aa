// The cleanup model store against its own loopback server: verification by size and SHA-256,
// downloads that fail in every way a transfer can, resumption, and the atomic hand-over.
#include <filesystem>
#include <future>
#include <mutex>
#include <random>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "CleanupTestSupport.h"
#include "FileContent.h"
#include "ModelFileServer.h"
#include "cleanup/CleanupModelError.h"
#include "cleanup/CleanupModelStore.h"
#include "cleanup/ModelTransfer.h"

namespace fs = std::filesystem;

namespace lirra::cleanup {
namespace {

using testing::ModelFileServer;
using testing::failureOf;
using testing::sha256Hex;
using lirra::testing::readFile;
using lirra::testing::writeFile;

// Three and a half hash chunks of seeded noise.
std::string modelContent(unsigned seed)
{
    // (7 << 20) / 2 bytes, 3670016; a fixed seed gives the same bytes on every run, and another
    // seed gives other bytes of the same kind.
    std::mt19937 generator(seed);
    std::string content((7u << 20) / 2, '\0');
    for (char& byte : content)
        byte = static_cast<char>(generator());
    return content;
}

class CleanupModelStoreTest : public ::testing::Test {
protected:
    // content_ is declared before server_, so it is already filled when the server is built from
    // it.
    CleanupModelStoreTest()
        : content_(modelContent(1)),
          server_(content_),
          folder_(fs::path(::testing::TempDir()) / ("lirra-cleanup-store-" + std::to_string(::getpid())))
    {
        fs::remove_all(folder_);
    }
    ~CleanupModelStoreTest() override { fs::remove_all(folder_); }

    // The source is made from the test content, so size and digest match what the server serves by
    // default.
    CleanupModelSource source() const
    {
        return {server_.url(), static_cast<std::int64_t>(content_.size()), sha256Hex(content_)};
    }

    // Each call makes a new store on the same folder; anything that carries between calls lives on
    // disk.
    std::shared_ptr<CleanupModelStore> store() { return CleanupModelStore::make(io_.get_executor(), folder_ / "Cleanup", source()); }

    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        // signal_ is passed along so a test can cancel the running operation by emitting it.
        return testing::runToEnd(io_, std::move(operation), signal_);
    }

    // The progress callback is guarded by a mutex because the transfer calls it from its own
    // thread.
    void download(const std::shared_ptr<CleanupModelStore>& store)
    {
        run(store->download([this](double fraction) {
            std::lock_guard lock(progressMutex_);
            progress_.push_back(fraction);
        }));
    }

    fs::path partialFile(const std::shared_ptr<CleanupModelStore>& store) const
    {
        // The partial file sits hidden beside the model, as .model.gguf.partial for model.gguf.
        return store->fileURL().parent_path() / ("." + store->fileURL().filename().string() + ".partial");
    }

    std::string content_;
    ModelFileServer server_;
    fs::path folder_;
    asio::io_context io_;
    asio::cancellation_signal signal_;
    std::mutex progressMutex_;
    std::vector<double> progress_;
};

TEST_F(CleanupModelStoreTest, ModelFileIsNamedAfterItsDigestInTheGivenOrDataFolder)
{
    const auto given = store();
    // Only the first eight hex digits of the digest go into the name.
    EXPECT_EQ(given->fileURL(), folder_ / "Cleanup" / ("kelvora-qwen3-0.6b-" + sha256Hex(content_).substr(0, 8) + ".gguf"));

    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    // The data folder is read while the store is made, so the variable is unset again right after.
    const auto standard = CleanupModelStore::make(io_.get_executor());
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(standard->fileURL().parent_path(), folder_ / "lirra" / "models" / "cleanup");
    EXPECT_TRUE(standard->fileURL().filename().string().starts_with("kelvora-qwen3-0.6b-"));
}

TEST_F(CleanupModelStoreTest, OnlyAPresentCompleteAndCorrectFileIsHandedOut)
{
    const auto model = store();
    // With no file, the store reports missing, not invalidDownload.
    EXPECT_EQ(failureOf([&] { run(model->verifiedURL()); }), CleanupModelError::Kind::missing);

    std::string wrong = content_;
    wrong[wrong.size() / 2] ^= 1;
    // One byte short, one byte extra, and one bit flipped halfway through: the sizes differ in two
    // cases, only the digest differs in the third.
    for (const std::string& content : {content_.substr(0, content_.size() - 1), content_ + "x", wrong}) {
        writeFile(model->fileURL(), content);
        EXPECT_EQ(failureOf([&] { run(model->verifiedURL()); }), CleanupModelError::Kind::invalidDownload);
    }
    writeFile(model->fileURL(), content_);
    EXPECT_EQ(run(model->verifiedURL()), model->fileURL());
}

TEST_F(CleanupModelStoreTest, DownloadPutsTheVerifiedFileInPlaceAndReportsOneOnlyAtTheEnd)
{
    const auto model = store();
    download(model);
    EXPECT_EQ(readFile(model->fileURL()), content_);
    EXPECT_EQ(run(model->verifiedURL()), model->fileURL());
    EXPECT_FALSE(fs::exists(partialFile(model)));
    // At least two reports: some progress while bytes arrive and 1.0 only after verification.
    ASSERT_GE(progress_.size(), 2u);
    EXPECT_EQ(progress_.back(), 1.0);
    for (std::size_t i = 0; i + 1 < progress_.size(); ++i)
        EXPECT_LE(progress_[i], 0.99);
    // One request with no Range header, since there was nothing to resume.
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
}

TEST_F(CleanupModelStoreTest, RejectedDownloadsLeaveTheInstalledModelAndNoPartialFile)
{
    struct Case {
        const char* name;
        std::optional<int> status;
        std::string served;
    };
    std::string wrongByte = content_;
    // One bit flipped inside the body keeps the size, so only the digest can refuse it.
    wrongByte[12345] ^= 1;
    const Case cases[] = {
        {"status 404", 404, content_},
        {"status 500", 500, content_},
        {"one byte differs", std::nullopt, wrongByte},
        {"one byte short", std::nullopt, content_.substr(1)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto model = store();
        // Each failure runs once with nothing installed and once over a good installed model,
        // which a failed download must leave as it was.
        for (const bool installed : {false, true}) {
            fs::remove_all(folder_);
            if (installed)
                writeFile(model->fileURL(), content_);
            server_.setContent(test.served);
            if (test.status)
                server_.planFaults({ModelFileServer::Fault::withStatus(*test.status)});
            EXPECT_EQ(failureOf([&] { download(model); }), CleanupModelError::Kind::invalidDownload);
            EXPECT_FALSE(fs::exists(partialFile(model)));
            // The failed transfer neither creates the model file nor removes an installed one.
            EXPECT_EQ(fs::exists(model->fileURL()), installed);
            if (installed) {
                EXPECT_EQ(readFile(model->fileURL()), content_);
            }
        }
    }
}

TEST_F(CleanupModelStoreTest, InterruptedTransferResumesWhereItBrokeOff)
{
    const auto model = store();
    const std::size_t half = content_.size() / 2;
    server_.planFaults({ModelFileServer::Fault::dropAfter(half)});
    // A dropped connection throws ModelTransferError rather than invalidDownload and keeps the
    // partial file.
    EXPECT_THROW(download(model), ModelTransferError);
    EXPECT_FALSE(fs::exists(model->fileURL()));
    EXPECT_EQ(fs::file_size(partialFile(model)), half);

    download(model);
    EXPECT_EQ(readFile(model->fileURL()), content_);
    // The second request asks only for the bytes after the half already held, and the total sent
    // equals one copy of the file, so nothing is fetched twice.
    EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-"}));
    EXPECT_EQ(server_.bytesSent(), content_.size());
    EXPECT_FALSE(fs::exists(partialFile(model)));
}

TEST_F(CleanupModelStoreTest, CancelledDownloadKeepsItsBytesForTheNextOne)
{
    const auto model = store();
    std::promise<void> cancelled;
    bool first = true;
    // The first bytes wait on the transfer's thread until the cancellation has been emitted.
    auto onProgress = [&](double) {
        // std::exchange lets only the first call act; later calls return at once.
        if (!std::exchange(first, false))
            return;
        asio::post(io_, [&] {
            signal_.emit(asio::cancellation_type::terminal);
            cancelled.set_value();
        });
        cancelled.get_future().wait();
    };
    try {
        run(model->download(onProgress));
        ADD_FAILURE() << "not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_FALSE(fs::exists(model->fileURL()));
    const auto kept = fs::file_size(partialFile(model));
    // Some bytes but not all were kept, so the next download has something to resume.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, content_.size());

    download(model);
    EXPECT_EQ(readFile(model->fileURL()), content_);
    EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
}

TEST_F(CleanupModelStoreTest, ResumedBytesThatProveWrongAreDiscarded)
{
    const auto model = store();
    const std::size_t half = content_.size() / 2;
    // Half of another file's bytes sit in the partial file, so the resumed download completes with
    // the right size but the wrong digest.
    writeFile(partialFile(model), modelContent(2).substr(0, half));
    EXPECT_EQ(failureOf([&] { download(model); }), CleanupModelError::Kind::invalidDownload);
    EXPECT_FALSE(fs::exists(partialFile(model)));

    download(model);
    EXPECT_EQ(readFile(model->fileURL()), content_);
    // After the refusal the partial file is gone, so the second download asks for the whole file
    // with no Range.
    EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"bytes=" + std::to_string(half) + "-", ""}));
}

TEST_F(CleanupModelStoreTest, RedownloadReplacesAWrongInstalledFile)
{
    const auto model = store();
    std::string wrong = content_;
    wrong[0] ^= 1;
    // The first byte differs, so the installed file has the right size and the wrong digest.
    writeFile(model->fileURL(), wrong);
    download(model);
    EXPECT_EQ(run(model->verifiedURL()), model->fileURL());
}

TEST_F(CleanupModelStoreTest, ABusyServerOrADroppedConnectionKeepsTheBytesHeld)
{
    const auto model = store();
    const std::size_t half = content_.size() / 2;
    writeFile(partialFile(model), content_.substr(0, half));
    // 429 and 503 throw ModelTransferError and leave the held half untouched, unlike 404 and 500,
    // which end in invalidDownload without a partial file.
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        server_.planFaults({ModelFileServer::Fault::withStatus(status)});
        EXPECT_THROW(download(model), ModelTransferError);
        EXPECT_EQ(fs::file_size(partialFile(model)), half);
    }
    server_.planFaults({ModelFileServer::Fault::dropAfter(1000)});
    EXPECT_THROW(download(model), ModelTransferError);
    // The 1000 bytes received before the drop were appended to the held half.
    EXPECT_EQ(fs::file_size(partialFile(model)), half + 1000);

    download(model);
    EXPECT_EQ(readFile(model->fileURL()), content_);
    EXPECT_EQ(server_.ranges().back(), "bytes=" + std::to_string(half + 1000) + "-");
}

// Every odd answer of a mirror, to a first request and to a resuming one: the download ends with
// the exact file or with invalidDownload, never with bytes appended to the wrong place, and the
// next download brings the file.
TEST_F(CleanupModelStoreTest, OddAnswersEndWithTheExactFileOrAClearError)
{
    using FaultKind = ModelFileServer::Fault::Kind;
    struct Row {
        const char* label;
        FaultKind answer;
        bool fileAtOnce; // the answer is the whole file
    };
    const Row rows[] = {
        {"short body without a length", FaultKind::shortBody, false},
        {"body going on past the size", FaultKind::endlessBody, false},
        {"git-lfs pointer", FaultKind::lfsPointer, false},
        {"HTML page", FaultKind::htmlPage, false},
        {"whole body without a length, Range ignored", FaultKind::wholeBody, true},
        {"206 for another range than the one asked", FaultKind::rangeFromStart, false},
    };
    // A third of the file is held so a resuming request has a nonzero start to ask from.
    const std::size_t held = content_.size() / 3;
    for (const Row& row : rows) {
        for (const bool resuming : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + (resuming ? ", resuming" : ", first request"));
            fs::remove_all(folder_);
            const auto model = store();
            if (resuming)
                writeFile(partialFile(model), content_.substr(0, held));
            // The server's count is cumulative, so the bytes of this row are measured from here.
            const std::size_t sentBefore = server_.bytesSent();
            server_.planFaults({ModelFileServer::Fault::answer(row.answer)});

            // A whole body that ignores Range is taken as the complete file, so one download
            // brings it even when resuming.
            if (row.fileAtOnce) {
                download(model);
            } else {
                EXPECT_EQ(failureOf([&] { download(model); }), CleanupModelError::Kind::invalidDownload);
                EXPECT_FALSE(fs::exists(model->fileURL()));
                EXPECT_FALSE(fs::exists(partialFile(model)));
                download(model);
            }
            EXPECT_EQ(readFile(model->fileURL()), content_);
            // Less than three copies sent shows that a body going on forever was not read to its
            // end.
            EXPECT_LT(server_.bytesSent() - sentBefore, 3 * content_.size()) << "the body was cut off at the model's size";
        }
    }
}

TEST(CleanupModelSourceTest, MirrorReplacesOnlyTheAddress)
{
    // The published size and a 64-character hex digest are fixed, so any mirror must serve the
    // same file.
    const CleanupModelSource published = CleanupModelSource::standard();
    EXPECT_TRUE(published.url.starts_with("https://huggingface.co/"));
    EXPECT_TRUE(published.url.ends_with("/gguf/qwen3-0.6b-ft.gguf"));
    EXPECT_EQ(published.byteCount, 396704480);
    EXPECT_EQ(published.sha256.size(), 64u);

    // An https mirror address is taken as given, while a file: address is not and leaves the
    // published address in place.
    for (const auto& [value, expected] : {std::pair<const char*, std::string>{"https://mirror.example/kelvora.gguf", "https://mirror.example/kelvora.gguf"},
                                          {"file:///etc/passwd", published.url}}) {
        ::setenv(std::string(CleanupModelSource::mirrorVariable).c_str(), value, 1);
        const CleanupModelSource source = CleanupModelSource::standard();
        EXPECT_EQ(source.url, expected);
        EXPECT_EQ(source.sha256, published.sha256);
        EXPECT_EQ(source.byteCount, published.byteCount);
    }
    ::unsetenv(std::string(CleanupModelSource::mirrorVariable).c_str());
}

} // namespace
} // namespace lirra::cleanup
