/*
 * Tests how the downloader copes with a misbehaving hub: damaged bodies, bodies with no length or
 * too much length, LFS pointer text, hostile file names, leftover partial files and oversized
 * listings. Each test publishes repositories on the fixture's hub and uses planFaults to script
 * faults for chosen paths. It then runs a download to the end and checks the hub's request
 * counters, the recorded back-off waits, the models folder and the captured logs. The listing
 * parser is also driven directly, once in a child process under a data-size limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "HubFixture.h"
#include "audrel/download/HubListing.h"
#include "audrel/download/HubText.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using testing::HubFixture;
using testing::HubServer;
using testing::readFile;
using testing::runToEnd;
using testing::tinyModel;
using testing::unifiedRepo;
using testing::v2Repo;
using Fault = HubServer::Fault;
using FaultKind = HubServer::Fault::Kind;
using Kind = DownloadUtils::HuggingFaceDownloadError::Kind;

class HostileHub : public HubFixture {
protected:
    // addFile lists each file with its real length, so the byte counts given to tinyModel here are
    // also the listed sizes the downloader checks against.
    static void publishUnified(HubServer& server)
    {
        server.addFile(unifiedRepo, "parakeet_unified_preprocessor.gguf", tinyModel("pre", 4096));
        server.addFile(unifiedRepo, "parakeet_unified_encoder_int8.gguf", tinyModel("enc8", 256 * 1024));
        server.addFile(unifiedRepo, "parakeet_unified_decoder.gguf", tinyModel("dec", 4096));
        server.addFile(unifiedRepo, "parakeet_unified_joint_decision_single_step.gguf", tinyModel("joint", 2048));
        server.addFile(unifiedRepo, "vocab.json", R"({"0":"<unk>","1":"a","2":"b"})");
        server.addFile(unifiedRepo, "metadata.json", R"({"sample_rate":16000})");
    }

    fs::path unifiedFolder() const { return models.path() / "parakeet-unified-en-0.6b"; }

    asio::awaitable<void> downloadUnified()
    {
        return DownloadUtils::downloadRepo(Repo::parakeetUnified, models.path(), "offline", {}, recorder());
    }
};

bool holdsPartialFiles(const fs::path& folder)
{
    // A missing folder holds nothing; the check also avoids building recursive_directory_iterator
    // on a path that does not exist, which would throw.
    if (!fs::exists(folder))
        return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Matches the .partial- marker anywhere in a name and at any depth, so a leftover
        // temporary file in a subfolder also counts.
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            return true;
    }
    return false;
}

struct AnswerRow {
    const char* label;
    FaultKind answer;
    bool damaged; // the answer is not the file and must be fetched again
};

// One row per fault. A damaged answer costs one extra request and one back-off wait, while a whole
// body sent without a Content-Length is accepted on the first try.
const AnswerRow answerRows[] = {
    {"short body without a length", FaultKind::shortBody, true},
    {"body going on past the listed size", FaultKind::endlessBody, true},
    {"git-lfs pointer instead of the file", FaultKind::lfsPointer, true},
    {"HTML page with status 200", FaultKind::htmlPage, true},
    {"right length, wrong bytes", FaultKind::corrupted, true},
    {"whole body without a length", FaultKind::noLength, false},
};

struct RepositoryRow {
    const char* label;
    std::string repo;
    std::vector<std::pair<std::string, std::string>> files; // a network and the vocabulary, with their bytes
};

// Every odd answer of the hub, once, for a network and for the vocabulary of both kinds of
// repository: a damaged answer is never moved into place and is fetched again at once.
TEST_F(HostileHub, ADamagedAnswerIsFetchedAgainAndNeverLandsUnderItsName)
{
    publishV2(hub);
    publishUnified(hub);
    const RepositoryRow repositories[] = {
        {"unified", unifiedRepo, {{"parakeet_unified_encoder_int8.gguf", tinyModel("enc8", 256 * 1024)},
                                  {"vocab.json", R"({"0":"<unk>","1":"a","2":"b"})"}}},
        {"TDT v2", v2Repo, {{"Encoder.gguf", tinyModel("Encoder", 256 * 1024)}, {"parakeet_vocab.json", R"({"0":"<unk>","1":"a"})"}}},
    };
    for (const RepositoryRow& repository : repositories) {
        for (const auto& [path, content] : repository.files) {
            for (const AnswerRow& row : answerRows) {
                SCOPED_TRACE(std::string(repository.label) + ", " + path + ": " + row.label);
                // Both model folders are cleared on each pass, so every case starts a fresh
                // download and the counters are compared with the values taken just before.
                fs::remove_all(models.path() / "parakeet-unified-en-0.6b");
                fs::remove_all(v2Folder());
                const int before = hub.fileRequests(repository.repo, path);
                const std::size_t waitsBefore = waits.seconds().size();
                // Only one fault is queued, so the retry after a damaged answer is served
                // normally.
                hub.planFaults(repository.repo, path, {Fault::answer(row.answer)});

                runToEnd(repository.repo == v2Repo ? downloadV2() : downloadUnified());

                const fs::path folder = repository.repo == v2Repo ? v2Folder() : unifiedFolder();
                // Example: a corrupted Encoder.gguf is requested twice, once damaged and once
                // whole, while the noLength row is requested once; the 24 cases are 2 repositories
                // times 2 files times 6 rows.
                EXPECT_EQ(hub.fileRequests(repository.repo, path) - before, row.damaged ? 2 : 1);
                EXPECT_EQ(waits.seconds().size() - waitsBefore, row.damaged ? 1u : 0u);
                EXPECT_EQ(readFile(folder / path), content);
                EXPECT_FALSE(holdsPartialFiles(folder));
            }
        }
    }
    // These lines were logged during the loop: a failed first attempt on the unified vocabulary,
    // and the checksum mismatch of a corrupted answer.
    EXPECT_TRUE(logs.anyContains("Download attempt 1 for vocab.json failed: Failed to download vocab.json: The server sent "));
    EXPECT_TRUE(logs.anyContains("does not match its listed SHA-256 checksum."));
}

TEST_F(HostileHub, AnOverlongBodyIsCutOffAtTheListedSize)
{
    publishV2(hub);
    // Four endless answers cover every attempt, so the download fails instead of mending itself on
    // a retry.
    hub.planFaults(v2Repo, "Decoder.gguf", std::vector<Fault>(4, Fault::answer(FaultKind::endlessBody)));

    const auto error = testing::failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(error.description(), "Failed to download Decoder.gguf: The server sent more than the listed 4096 bytes.");
    // 64 << 20 bytes is 64 MiB, a quarter of the 256 MiB the hub would stream before stopping on
    // its own.
    EXPECT_LT(hub.sentFileBytes(), 64 << 20) << "the transfer stopped long before the server's 256 MB";
    EXPECT_FALSE(fs::exists(v2Folder() / "Decoder.gguf"));
    EXPECT_FALSE(holdsPartialFiles(v2Folder()));
}

TEST_F(HostileHub, AHubThatKeepsAnsweringWrongLeavesNothingBehindAndALaterRunMends)
{
    publishV2(hub);
    // Four pointer answers exhaust the attempts; the pointer text differs in length from the
    // listed size, which is why the underlying error is a BodyLengthError.
    hub.planFaults(v2Repo, "parakeet_vocab.json", std::vector<Fault>(4, Fault::answer(FaultKind::lfsPointer)));

    const auto error = testing::failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(error.path(), "parakeet_vocab.json");
    EXPECT_THROW(std::rethrow_exception(error.underlying()), BodyLengthError);
    // Three waits for four attempts, doubling from one second.
    EXPECT_EQ(waits.seconds(), (std::vector<double>{1, 2, 4}));
    EXPECT_FALSE(fs::exists(v2Folder() / "parakeet_vocab.json"));

    // The fault queue is empty now, so a second run fetches the vocabulary normally.
    runToEnd(downloadV2());

    EXPECT_EQ(readFile(v2Folder() / "parakeet_vocab.json"), R"({"0":"<unk>","1":"a"})");
}

TEST_F(HostileHub, WithoutAListedSizeOrChecksumAnyCompleteBodyIsTheFile)
{
    publishV2(hub);
    // With no lfs object and no size in the listing, the downloader has nothing to compare the
    // body against.
    hub.listLfsChecksums(false);
    hub.setListedSize(v2Repo, "Decoder.gguf", std::nullopt);
    hub.planFaults(v2Repo, "Decoder.gguf", {Fault::answer(FaultKind::noLength)});

    runToEnd(downloadV2());

    EXPECT_EQ(readFile(v2Folder() / "Decoder.gguf"), tinyModel("Decoder", 4096));
    EXPECT_EQ(hub.fileRequests(v2Repo, "Decoder.gguf"), 1);
}

TEST_F(HostileHub, TheNextDownloadRemovesTheFilesOfAKilledOneButNotOfARunningOne)
{
    publishV2(hub);
    fs::create_directories(v2Folder() / "nested");
    // The killed and running names end in six characters after .partial-, while the lookalike has
    // seven.
    const fs::path killed = v2Folder() / ".Encoder.gguf.partial-a1B2c3";
    const fs::path killedNested = v2Folder() / "nested" / ".x.json.partial-Zz9Yy8";
    const fs::path running = v2Folder() / ".Decoder.gguf.partial-q8W7e6";
    const fs::path lookalike = v2Folder() / ".Encoder.gguf.partial-toolong";
    for (const fs::path& file : {killed, killedNested, running, lookalike})
        testing::writeFile(file, "half a network");
    // An exclusive flock on the running file stands for a download in progress; it stays held
    // until the run below finishes and is released by close.
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    runToEnd(downloadV2());
    ::close(held);

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killedNested));
    EXPECT_TRUE(fs::exists(running)) << "another download still writes it";
    EXPECT_TRUE(fs::exists(lookalike)) << "not a name the downloader makes";
    EXPECT_TRUE(logs.anyContains("Removed the file of an unfinished download: .Encoder.gguf.partial-a1B2c3"));
}

TEST_F(HostileHub, HubTextReachesMessagesAndLogsPrintable)
{
    publishV2(hub);
    // A file name that carries terminal control bytes. The listing gives it size 10, but no file
    // is published under it, so fetching it ends in a 404.
    const std::string evil = "notes\x1b[2J\xc2\x9b" "31m.json";
    hub.addListingObject(v2Repo, "", nlohmann::json{{"type", "file"}, {"path", evil}, {"size", 10}}.dump());

    const auto error = testing::failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

    EXPECT_EQ(error.path(), evil);
    // Each control byte appears escaped as \xNN, so printing the description cannot drive a
    // terminal.
    EXPECT_EQ(error.description(),
              "Failed to download notes\\x1B[2J\\xC2\\x9B31m.json: The operation couldn't be completed. (HTTP error 404.)");
    // An HTML listing for the root folder, with control bytes in its body; the root's empty folder
    // name leaves two spaces in the message.
    hub.setListingResponse(v2Repo, "", 200, "<html>\x1b]0;owned\x07</html>", "text/html");
    const auto html = testing::failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());
    EXPECT_EQ(html.description(), "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): "
                                  "<html>\\x1B]0;owned\\x07</html>");
    // No captured log line may hold a raw escape byte.
    for (const testing::LogLine& line : logs.lines())
        EXPECT_EQ(line.message.find('\x1b'), std::string::npos) << line.message;
    // Invalid or truncated UTF-8 sequences are escaped byte by byte, while valid multi-byte UTF-8
    // is kept as it is.
    EXPECT_EQ(detail::printablePath("bad \xff byte, cut \xe2\x82"), "bad \\xFF byte, cut \\xE2\\x82");
    EXPECT_EQ(detail::printablePath("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST_F(HostileHub, ListingsCarryTheirLfsChecksums)
{
    const std::string hash(64, 'A');
    // Three objects against a second argument of 2 throw below, so that argument caps the number
    // of entries.
    const auto entries = detail::parseListingBody(
        R"([{"type":"file","path":"a.gguf","size":3,"lfs":{"oid":")" + hash + R"(","size":3,"pointerSize":130}},)"
        R"({"type":"file","path":"b.json","size":2,"lfs":{"oid":"not-a-hash"}},)"
        R"({"path":"c","path":7},{"type":"file","path":"d","size":1.5,"lfs":[1,2]}])",
        10);

    // Three entries remain: the object with the repeated path key is dropped, and d is kept with
    // its fractional size read as -1.
    ASSERT_EQ(entries.size(), 3u);
    // A valid oid comes back lowercased; a malformed one leaves sha256 empty while the entry
    // itself stays.
    EXPECT_EQ(entries[0].sha256, std::string(64, 'a'));
    EXPECT_EQ(entries[0].size, 3);
    EXPECT_EQ(entries[1].sha256, "");
    EXPECT_EQ(entries[1].type, "file");
    EXPECT_EQ(entries[2].path, "d");
    EXPECT_EQ(entries[2].size, -1);
    // Too many entries, a top-level object and a non-object element give HuggingFaceDownloadError;
    // only JSON that fails to parse surfaces as nlohmann's parse_error.
    EXPECT_THROW(detail::parseListingBody("[{},{},{}]", 2), DownloadUtils::HuggingFaceDownloadError);
    EXPECT_THROW(detail::parseListingBody(R"({"path":"a"})", 10), DownloadUtils::HuggingFaceDownloadError);
    EXPECT_THROW(detail::parseListingBody(R"([{"path":"a"},1])", 10), DownloadUtils::HuggingFaceDownloadError);
    EXPECT_THROW(detail::parseListingBody(R"([{"path":"a"})", 10), nlohmann::json::parse_error);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The data size the process holds now, from /proc (the sanitizers reserve memory of their own).
std::size_t dataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmData is reported in kB; substr(7) drops the label, and stoull skips the spaces and
        // stops at the unit.
        if (line.starts_with("VmData:"))
            return std::stoull(line.substr(7)) * 1024;
    }
    // Returns 0 when the line is absent, which makes the limit just 256 MiB.
    return 0;
}

// 60 MB of "{}," (20 million objects) under the downloader's listing limit of 64 MB, parsed
// with 256 MB more data allowed: as a document tree they would take more than a gigabyte.
int parseHugeListingUnderALimit()
{
    std::string body = "[";
    for (int i = 0; i < 20'000'000; ++i)
        body += "{},";
    body += "{}]";
    // The limit sits 256 MiB above what the process already uses, so a parser that built the full
    // document tree would fail to allocate.
    const rlim_t limit = dataBytes() + (rlim_t(256) << 20);
    const rlimit data{limit, limit};
    ::setrlimit(RLIMIT_DATA, &data);
    try {
        detail::parseListingBody(body, 200000);
    } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
        // The exit code tells the parent what happened: 0 for the expected invalidResponse, 2 for
        // another kind, 3 for any other exception such as bad_alloc, and 4 when nothing threw.
        return error.kind() == Kind::invalidResponse ? 0 : 2;
    } catch (...) {
        return 3;
    }
    return 4;
}

TEST(ListingMemory, MillionsOfEmptyObjectsStayWithinASmallBound)
{
    // The threadsafe style starts the child by running the test binary again, so the rlimit and
    // the 60 MB body stay in a process that starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit ends the child with that code at once, without running destructors or atexit
    // handlers.
    EXPECT_EXIT(std::_Exit(parseHugeListingUnderALimit()), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace audrel
