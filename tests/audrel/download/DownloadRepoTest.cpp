/*
 * Tests DownloadUtils::downloadRepo against local hub servers from HubFixture. The tests cover
 * which files of a repository get fetched, resuming after a failure, retries with doubling waits,
 * listing failures, path checks, redirects, token and registry variables, proxies, offline mode,
 * progress reports and cancellation. Each test publishes files on a HubServer, runs a download to
 * its end or to its failure, and then checks four things: the files on disk, the request counts
 * the server kept, the waits that were recorded, and the logs or progress reports. Tests that
 * start their own HubServer first point ModelRegistry at it with setBaseURL, so requests reach
 * that server rather than the fixture's hub.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "HubFixture.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;
using testing::HubFixture;
using testing::HubServer;
using testing::v2Repo;
using testing::unifiedRepo;
using testing::tinyModel;
using testing::readFile;
using testing::failureOf;
using testing::runToEnd;
using testing::ScopedEnvironment;
using Fault = HubServer::Fault;
using Kind = DownloadUtils::HuggingFaceDownloadError::Kind;
using DownloadPhase = DownloadUtils::DownloadPhase;
using lirra::log::Level;

// Adds nothing to HubFixture and only gives these tests their suite name.
class DownloadRepo : public HubFixture {};

// True when any name holds ".partial-", the marker these tests look for to prove an interrupted
// transfer left nothing behind, e.g. "Encoder.gguf.partial-1" counts but "Encoder.gguf" does not.
bool holdsPartialFiles(const std::set<std::string>& names)
{
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.find(".partial-") != std::string::npos; });
}

// Of the twelve published files, seven are expected on disk: the fp16 and streaming encoders,
// README.md, .gitattributes and the extras subfolder are all skipped.
TEST_F(DownloadRepo, FetchesTheRequiredFilesAndTheRootTextFilesOnly)
{
    // The int8 encoder is 64 KB so its transfer is large next to the other tiny files.
    const std::pair<const char*, std::string> files[] = {
        {"parakeet_unified_preprocessor.gguf", tinyModel("pre")},
        {"parakeet_unified_encoder_int8.gguf", tinyModel("enc8", 64 * 1024)},
        {"parakeet_unified_encoder.gguf", tinyModel("enc16")},
        {"parakeet_unified_encoder_streaming_70_13_13_int8.gguf", tinyModel("stream")},
        {"parakeet_unified_decoder.gguf", tinyModel("dec")},
        {"parakeet_unified_joint_decision_single_step.gguf", tinyModel("joint")},
        {"vocab.json", "[\"a\",\"b\"]"},
        {"metadata.json", "{\"sample_rate\":16000}"},
        {"notes and license.txt", "text with a space in its name"},
        {"README.md", "# read me"},
        {"extras/other.gguf", tinyModel("other")},
        {".gitattributes", "*.gguf filter=lfs"},
    };
    for (const auto& [path, content] : files)
        hub.addFile(unifiedRepo, path, content);

    // The reports passed to recorder() are read back below through progress().
    runToEnd(DownloadUtils::downloadRepo(Repo::parakeetUnified, models.path(), "offline", {}, recorder()));

    const fs::path folder = models.path() / "parakeet-unified-en-0.6b";
    EXPECT_EQ(contents(folder), (std::set<std::string>{"parakeet_unified_preprocessor.gguf", "parakeet_unified_encoder_int8.gguf",
                                                       "parakeet_unified_decoder.gguf", "parakeet_unified_joint_decision_single_step.gguf",
                                                       "vocab.json", "metadata.json", "notes and license.txt"}));
    // Only files that landed are compared; which files landed was already checked by the set
    // above.
    for (const auto& [path, content] : files) {
        if (fs::exists(folder / path))
            EXPECT_EQ(readFile(folder / path), content) << path;
    }
    // A single listing request means the extras subfolder is never listed.
    EXPECT_EQ(hub.listingRequests(), 1) << "the extras folder holds nothing required";
    // One request per kept file and none for the five skipped files.
    EXPECT_EQ(hub.totalFileRequests(), 7);
    const std::vector<std::string> info = logs.messages(Level::info);
    for (const char* line : {"Downloading parakeet-unified-en-0.6b from HuggingFace...", "Found 7 files to download",
                             "Downloaded 7/7 files", "Downloaded all required models for parakeet-unified-en-0.6b"})
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;

    // At least one listing report plus seven download reports.
    const auto reports = progress();
    ASSERT_GE(reports.size(), 8u);
    EXPECT_EQ(reports.front(), (DownloadUtils::DownloadProgress{0.0, DownloadPhase::listing()}));
    // The download phase ends at 0.5 of overall progress, with the file count at 7 of 7.
    EXPECT_EQ(reports.back(), (DownloadUtils::DownloadProgress{0.5, DownloadPhase::downloading(7, 7)}));
    testing::expectNonDecreasing(reports, 0.5);
}

// A repeated download still lists the repository but skips every file already on disk.
TEST_F(DownloadRepo, ASecondDownloadListsAgainButFetchesNothing)
{
    publishV2(hub);
    runToEnd(downloadV2());
    const int fetched = hub.totalFileRequests();
    EXPECT_EQ(fetched, 5);
    EXPECT_EQ(contents(v2Folder()), (std::set<std::string>{"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf",
                                                           "JointDecision.gguf", "parakeet_vocab.json"}));
    // Cleared so that the second run's reports are compared alone.
    clearProgress();

    runToEnd(downloadV2());

    EXPECT_EQ(hub.listingRequests(), 2);
    EXPECT_EQ(hub.totalFileRequests(), fetched);
    // With nothing to fetch, the only report is the listing one at 0.0.
    EXPECT_EQ(progress(), (std::vector<DownloadUtils::DownloadProgress>{{0.0, DownloadPhase::listing()}}));
}

// Files are fetched in listing order, so a 404 on the decoder leaves the two files before it on
// disk, and the next run fetches only what is missing.
TEST_F(DownloadRepo, ResumesAtFileGranularityAfterAFailure)
{
    publishV2(hub);
    // Each planned fault answers one request; the decoder's second request is served normally.
    hub.planFaults(v2Repo, "Decoder.gguf", {Fault::withStatus(404)});

    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(error.path(), "Decoder.gguf");
    EXPECT_EQ(error.description(), "Failed to download Decoder.gguf: The operation couldn't be completed. (HTTP error 404.)");
    try {
        // If the underlying error is not an HttpStatusError it is not caught here, and gtest
        // reports the escaped exception as a failure.
        std::rethrow_exception(error.underlying());
    } catch (const HttpStatusError& status) {
        EXPECT_EQ(status.domain, "HTTP");
        EXPECT_EQ(status.code(), 404);
    }
    EXPECT_TRUE(waits.seconds().empty()) << "404 is final";
    // The decoder and the files after it are absent: Preprocessor and Encoder survive,
    // JointDecision and the vocabulary were never reached.
    EXPECT_EQ(contents(v2Folder()), (std::set<std::string>{"Preprocessor.gguf", "Encoder.gguf"}));

    runToEnd(downloadV2());

    for (const char* name : {"Preprocessor.gguf", "Encoder.gguf", "JointDecision.gguf", "parakeet_vocab.json"})
        EXPECT_EQ(hub.fileRequests(v2Repo, name), 1) << name;
    // One failed request in the first run plus one successful request in the second gives two.
    EXPECT_EQ(hub.fileRequests(v2Repo, "Decoder.gguf"), 2);
    EXPECT_EQ(readFile(v2Folder() / "Decoder.gguf"), tinyModel("Decoder", 4096));
}

// One retry scenario: the faults planned for Encoder.gguf in order, the waits in seconds expected
// between attempts, and the expected failure text.
struct BackOffRow {
    const char* label;
    std::vector<Fault> faults;
    std::vector<double> waits;
    // Empty: the download succeeds; otherwise the failure's description.
    std::string failure;
};

// The wait before retry n is 2^(n-1) seconds, and there are at most three retries: 1, 2, then 4
// seconds. A fourth transient fault therefore ends the download, while 404 and 403 end it at once
// with no wait.
TEST_F(DownloadRepo, RetriesTransientFailuresWithDoublingWaits)
{
    const std::string rateLimited = "Hugging Face rate limit encountered: Rate limited while downloading Encoder.gguf";
    // 503 and 429 both surface as the rate-limit failure, and four dropped connections surface as
    // the network error itself.
    const BackOffRow rows[] = {
        {"503 three times", {Fault::withStatus(503), Fault::withStatus(503), Fault::withStatus(503)}, {1, 2, 4}, ""},
        {"503 four times", {Fault::withStatus(503), Fault::withStatus(503), Fault::withStatus(503), Fault::withStatus(503)}, {1, 2, 4}, rateLimited},
        {"429 once", {Fault::withStatus(429)}, {1}, ""},
        {"500 then 502", {Fault::withStatus(500), Fault::withStatus(502)}, {1, 2}, ""},
        {"dropped connection", {Fault::drop()}, {1}, ""},
        {"dropped four times", {Fault::drop(), Fault::drop(), Fault::drop(), Fault::drop()}, {1, 2, 4}, "The network connection was lost."},
        {"404", {Fault::withStatus(404)}, {}, "Failed to download Encoder.gguf: The operation couldn't be completed. (HTTP error 404.)"},
        {"403", {Fault::withStatus(403)}, {}, "Failed to download Encoder.gguf: The operation couldn't be completed. (HTTP error 403.)"},
    };
    // Each row gets its own server, folder and wait recorder so that counts do not carry over
    // between rows.
    for (const BackOffRow& row : rows) {
        SCOPED_TRACE(row.label);
        HubServer server;
        publishV2(server);
        server.planFaults(v2Repo, "Encoder.gguf", row.faults);
        ModelRegistry::setBaseURL(server.baseURL());
        testing::TemporaryFolder folder;
        testing::RecordedWaits recorded;

        std::string failure;
        // Any std::exception is caught so its what() text can be compared; an empty failure means
        // the row succeeded.
        try {
            runToEnd(DownloadUtils::downloadRepo(Repo::parakeetV2, folder.path()));
        } catch (const std::exception& error) {
            failure = error.what();
        }

        EXPECT_EQ(failure, row.failure);
        EXPECT_EQ(recorded.seconds(), row.waits);
        // Each wait precedes one more attempt. For example, "503 four times" has waits {1, 2, 4}
        // and so four requests, the last of which fails for good.
        EXPECT_EQ(server.fileRequests(v2Repo, "Encoder.gguf"), static_cast<int>(row.waits.size()) + 1);
        const fs::path encoder = folder.path() / "parakeet-tdt-0.6b-v2" / "Encoder.gguf";
        // Success leaves the full 256 KB encoder; failure leaves no encoder and, as checked next,
        // no partial file either.
        if (row.failure.empty())
            EXPECT_EQ(readFile(encoder), tinyModel("Encoder", 256 * 1024));
        else
            EXPECT_FALSE(fs::exists(encoder));
        EXPECT_FALSE(holdsPartialFiles(contents(folder.path())));
    }
    // The fixture's logs collect every row, so lines from different rows can be matched here. The
    // doubled period in the second line comes from an error text that already ends in one,
    // followed by the message's own period.
    EXPECT_TRUE(logs.anyContains("Download attempt 1 for Encoder.gguf failed: " + rateLimited + ". Retrying in 1.0s."));
    EXPECT_TRUE(logs.anyContains("Download attempt 3 for Encoder.gguf failed: The network connection was lost.. Retrying in 4.0s."));
}

TEST_F(DownloadRepo, RateLimitedFailureCarriesItsStatus)
{
    publishV2(hub);
    // Four 429s use up all three retries.
    hub.planFaults(v2Repo, "Decoder.gguf", std::vector<Fault>(4, Fault::withStatus(429)));
    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());
    EXPECT_EQ(error.kind(), Kind::rateLimited);
    EXPECT_EQ(error.statusCode(), 429);
    EXPECT_EQ(error.message(), "Rate limited while downloading Decoder.gguf");
}

// The status and body served for one root listing, with the failure description expected from
// them.
struct ListingRow {
    const char* label;
    int status;
    std::string body;
    std::string failure;
};

// A failed listing is never retried and stops the download before any file request; the checks
// after the loop hold across all rows.
TEST_F(DownloadRepo, ListingFailuresEndTheDownloadBeforeAnyFileIsFetched)
{
    // The 200 'x' characters make the page longer than the snippet limit checked below.
    const std::string page = "<!DOCTYPE html>\n<html><head><title>We had to rate limit you</title></head><body>" +
                             std::string(200, 'x') + "</body></html>";
    // In the first row, the leading whitespace is dropped and the snippet is cut at 100
    // characters: the 15 characters of "<!DOCTYPE html>", the newline shown as \x0A, and the next
    // 84 characters of the page. The double space after "for" is the empty path of the root
    // listing.
    const ListingRow rows[] = {
        {"HTML page", 200, "\n  " + page,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE html>\\x0A" + page.substr(16, 84)},
        {"doctype later", 200, "oops <!doctype HTML>", "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): oops <!doctype HTML>"},
        {"429", 429, R"({"error":"slow down"})", "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"503", 503, "", "Hugging Face rate limit encountered: Rate limited while listing files"},
        // A repository the hub does not have is told apart: the TDT models fall back on their
        // authors' checkpoints then.
        {"404 with a JSON error", 404, R"({"error":"Repository not found"})",
         "Model repository not found on Hugging Face: " + v2Repo},
        {"object instead of array", 200, R"({"files":[]})", "Received an invalid response from Hugging Face."},
        {"array of numbers", 200, "[1, 2]", "Received an invalid response from Hugging Face."},
    };
    publishV2(hub);
    for (const ListingRow& row : rows) {
        SCOPED_TRACE(row.label);
        // An empty path selects the root listing. Bodies served with status 200 that contain '<'
        // go out as text/html, and all others as JSON.
        hub.setListingResponse(v2Repo, "", row.status, row.body, row.status == 200 && row.body.find('<') != std::string::npos ? "text/html" : "application/json");
        std::string failure;
        try {
            runToEnd(downloadV2());
        } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
            failure = error.description();
            if (error.kind() == Kind::htmlErrorResponse) {
                EXPECT_LE(error.snippet().size(), 100u);
            }
        }
        EXPECT_EQ(failure, row.failure);
    }
    // Truncated JSON lets nlohmann's parse_error escape unwrapped, unlike the rows above.
    hub.setListingResponse(v2Repo, "", 200, R"([{"type":"file","path":)");
    EXPECT_THROW(runToEnd(downloadV2()), nlohmann::json::parse_error);
    EXPECT_EQ(hub.totalFileRequests(), 0);
    EXPECT_TRUE(waits.seconds().empty()) << "a listing is not retried";
    // The repository folder holds no files after all these failures.
    EXPECT_TRUE(contents(v2Folder()).empty());
}

// An HTML answer for a subfolder listing names that subfolder as the failing path and keeps the
// short body whole as the snippet.
TEST_F(DownloadRepo, HtmlInANestedListingNamesTheFolder)
{
    publishV2(hub);
    hub.addFile(v2Repo, "tokenizer/tokenizer.json", "{}");
    hub.setListingResponse(v2Repo, "tokenizer", 200, "<html>busy</html>", "text/html");
    // The folder name is passed through downloadV2 so the tokenizer folder is listed too.
    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2({"tokenizer"}));
    EXPECT_EQ(error.kind(), Kind::htmlErrorResponse);
    EXPECT_EQ(error.path(), "tokenizer");
    EXPECT_EQ(error.snippet(), "<html>busy</html>");
}

// A file listed as empty is created locally with size zero and never requested.
TEST_F(DownloadRepo, CreatesListedEmptyFilesWithoutARequest)
{
    publishV2(hub);
    hub.addFile(v2Repo, "empty.txt", "");
    runToEnd(downloadV2());
    EXPECT_TRUE(fs::is_regular_file(v2Folder() / "empty.txt"));
    EXPECT_EQ(fs::file_size(v2Folder() / "empty.txt"), 0u);
    EXPECT_EQ(hub.fileRequests(v2Repo, "empty.txt"), 0);
}

TEST_F(DownloadRepo, ReplacesAPlainFileWhereAFolderMustBe)
{
    publishV2(hub);
    hub.addFile(v2Repo, "tokenizer/tokenizer.json", R"({"model":"bpe"})");
    hub.addFile(v2Repo, "tokenizer/merges.txt", "a b");
    // A plain file stands where the tokenizer folder must be created.
    testing::writeFile(v2Folder() / "tokenizer", "a stale plain file");

    runToEnd(downloadV2({"tokenizer"}));

    ASSERT_TRUE(fs::is_directory(v2Folder() / "tokenizer"));
    EXPECT_EQ(readFile(v2Folder() / "tokenizer" / "tokenizer.json"), R"({"model":"bpe"})");
    EXPECT_EQ(readFile(v2Folder() / "tokenizer" / "merges.txt"), "a b");
    // The only warning names the removed file's full path.
    EXPECT_EQ(logs.messages(Level::warning),
              std::vector<std::string>{"Removing file blocking directory creation: " + (v2Folder() / "tokenizer").string()});
}

// Each row adds one listing entry whose path is absolute, climbs with "..", or holds an empty or
// "." component. Each such entry must be refused as an unsafePath before any file is requested.
TEST_F(DownloadRepo, RefusesListedPathsThatLeaveTheRepositoryFolder)
{
    const std::string outside = (models.path() / "escaped.json").string();
    // The absolute row is built at run time so that its path points into this test's models
    // folder.
    const std::pair<const char*, std::string> rows[] = {
        {"parent folder", R"({"type":"file","path":"../escaped.json","size":4})"},
        {"absolute path", nlohmann::json{{"type", "file"}, {"path", outside}, {"size", 4}}.dump()},
        {"parent inside a name", R"({"type":"file","path":"Encoder.gguf/../../escaped.json","size":4})"},
        {"empty component", R"({"type":"file","path":"a//escaped.json","size":4})"},
        {"current folder", R"({"type":"file","path":"./escaped.json","size":4})"},
        {"folder leaving", R"({"type":"directory","path":"Decoder.gguf/../..","size":0})"},
    };
    for (const auto& [label, object] : rows) {
        SCOPED_TRACE(label);
        HubServer server;
        publishV2(server);
        server.addListingObject(v2Repo, "", object);
        ModelRegistry::setBaseURL(server.baseURL());

        const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

        EXPECT_EQ(error.kind(), Kind::unsafePath);
        // The refused path is quoted verbatim, so each row's own path is parsed back out of its
        // JSON to build the expected text.
        EXPECT_EQ(error.description(), "Refused a file path from Hugging Face that would be written outside the model folder: " +
                                           nlohmann::json::parse(object)["path"].get<std::string>());
        EXPECT_EQ(server.totalFileRequests(), 0);
        // Only the repository folder exists under models; escaped.json was written nowhere.
        EXPECT_EQ(contents(models.path()), std::set<std::string>{"parakeet-tdt-0.6b-v2"}) << "nothing is written";
    }
}

// A folder inside the repository that links outside it is refused before any file goes through the
// link.
TEST_F(DownloadRepo, ALinkInsideTheFolderCannotCarryADownloadOutside)
{
    publishV2(hub);
    hub.addFile(v2Repo, "tokenizer/tokenizer.json", "{}");
    const fs::path elsewhere = models.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The repository folder must exist first so the link can be created inside it.
    fs::create_directories(v2Folder());
    fs::create_directory_symlink(elsewhere, v2Folder() / "tokenizer");

    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2({"tokenizer"}));

    EXPECT_EQ(error.kind(), Kind::unsafePath);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

// The hub lists the files and redirects every file request to a second server. The token goes only
// to the hub.
TEST_F(DownloadRepo, FollowsRedirectsAndKeepsTheTokenWithTheHub)
{
    const std::string token = "hf_SECRET_token_0123456789";
    ScopedEnvironment variable("HF_TOKEN", token);
    HubServer storage;
    // The hub lists what the storage server holds.
    for (HubServer* server : {&hub, &storage}) {
        server->addFile(v2Repo, "Preprocessor.gguf", tinyModel("stored Preprocessor"));
        server->addFile(v2Repo, "Encoder.gguf", tinyModel("stored Encoder", 8192));
        server->addFile(v2Repo, "Decoder.gguf", tinyModel("stored Decoder"));
        server->addFile(v2Repo, "JointDecision.gguf", tinyModel("stored JointDecision"));
        server->addFile(v2Repo, "parakeet_vocab.json", "{\"stored\":true}");
    }
    // The storage copies carry different content from publishV2's, so reading them back shows that
    // storage answered.
    hub.redirectFiles(v2Repo, storage.baseURL());

    runToEnd(downloadV2());

    EXPECT_EQ(readFile(v2Folder() / "Encoder.gguf"), tinyModel("stored Encoder", 8192));
    EXPECT_EQ(readFile(v2Folder() / "parakeet_vocab.json"), "{\"stored\":true}");
    const auto hubRequests = hub.requests();
    // Six hub requests: one listing plus five file requests that were each redirected.
    EXPECT_EQ(hubRequests.size(), 6u);
    for (const auto& request : hubRequests)
        EXPECT_EQ(request.authorization, "Bearer " + token) << request.path;
    // Storage gets the five redirected file requests, none with an Authorization header.
    EXPECT_EQ(storage.requests().size(), 5u);
    for (const auto& request : storage.requests())
        EXPECT_EQ(request.authorization, "") << "the token went to another server: " << request.path;
}

TEST_F(DownloadRepo, RedirectWithinTheHubIsFollowed)
{
    publishV2(hub);
    hub.addFile(v2Repo, "moved/Decoder.gguf", tinyModel("Decoder", 4096));
    // The redirect fault answers only the first request for Decoder.gguf, sending it to a path on
    // the same hub.
    hub.planFaults(v2Repo, "Decoder.gguf", {Fault::redirectTo(hub.baseURL() + "/" + v2Repo + "/resolve/main/moved/Decoder.gguf")});
    runToEnd(downloadV2());
    EXPECT_EQ(readFile(v2Folder() / "Decoder.gguf"), tinyModel("Decoder", 4096));
    EXPECT_EQ(hub.fileRequests(v2Repo, "moved/Decoder.gguf"), 1);
}

// After a redirect, the final server's status is what decides between retrying and failing.
TEST_F(DownloadRepo, TheFinalAnswerOfARedirectDecides)
{
    HubServer storage;
    const std::string stored = storage.baseURL() + "/" + v2Repo + "/resolve/main/";
    storage.addFile(v2Repo, "busy", tinyModel("stored Encoder"));
    storage.planFaults(v2Repo, "busy", {Fault::withStatus(503)});
    publishV2(hub);
    // The encoder's redirect leads to a single 503 on storage; the retry goes back to the hub,
    // whose fault is now used up.
    hub.planFaults(v2Repo, "Encoder.gguf", {Fault::redirectTo(stored + "busy")});
    // The decoder's redirect leads to a file storage does not have, so a 404 ends the download.
    hub.planFaults(v2Repo, "Decoder.gguf", {Fault::redirectTo(stored + "missing")});

    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

    EXPECT_EQ(error.description(), "Failed to download Decoder.gguf: The operation couldn't be completed. (HTTP error 404.)");
    EXPECT_EQ(waits.seconds(), std::vector<double> {1}) << "a 503 behind a redirect is retried from the hub";
    // The hub's own encoder content shows the retry was served by the hub, not by storage.
    EXPECT_EQ(readFile(v2Folder() / "Encoder.gguf"), tinyModel("Encoder", 256 * 1024));
    EXPECT_EQ(contents(v2Folder()), (std::set<std::string> {"Preprocessor.gguf", "Encoder.gguf"}));
}

TEST_F(DownloadRepo, ARedirectLoopFailsAtOnce)
{
    publishV2(hub);
    const std::string self = hub.baseURL() + "/" + v2Repo + "/resolve/main/Decoder.gguf";
    // One hundred self-redirects, more than the client follows.
    hub.planFaults(v2Repo, "Decoder.gguf", std::vector<Fault>(100, Fault::redirectTo(self)));

    const auto error = failureOf<URLError>(downloadV2());

    EXPECT_EQ(error.code(), URLError::Code::tooManyRedirects);
    EXPECT_EQ(error.description(), "Too many HTTP redirects.");
    EXPECT_TRUE(waits.seconds().empty()) << "not retried";
    EXPECT_LT(hub.fileRequests(v2Repo, "Decoder.gguf"), 100) << "the client stops following";
    EXPECT_FALSE(fs::exists(v2Folder() / "Decoder.gguf"));
    EXPECT_FALSE(holdsPartialFiles(contents(v2Folder())));
}

// The value for each of the three token variables, where nullopt leaves the variable unset, and
// the Authorization header expected on every request.
struct TokenRow {
    const char* label;
    std::optional<std::string> hf;
    std::optional<std::string> hubToken;
    std::optional<std::string> api;
    std::string header;
};

// HF_TOKEN is preferred, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN. An empty
// value is skipped, and a value holding CR LF sends no header at all.
TEST_F(DownloadRepo, SendsTheFirstTokenVariableThatIsSet)
{
    const TokenRow rows[] = {
        {"none", std::nullopt, std::nullopt, std::nullopt, ""},
        {"api only", std::nullopt, std::nullopt, "api", "Bearer api"},
        {"hub before api", std::nullopt, "hub", "api", "Bearer hub"},
        {"HF_TOKEN first", "hf", "hub", "api", "Bearer hf"},
        {"empty counts as unset", "", "hub", std::nullopt, "Bearer hub"},
        {"no forged headers", "tok\r\nX-Forged: 1", std::nullopt, std::nullopt, ""},
    };
    // Only the vocabulary is published, so each row makes exactly two requests and then fails.
    hub.addFile(v2Repo, "parakeet_vocab.json", "{}");
    for (const TokenRow& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedEnvironment hf("HF_TOKEN", row.hf);
        ScopedEnvironment hubVariable("HUGGING_FACE_HUB_TOKEN", row.hubToken);
        ScopedEnvironment api("HUGGINGFACEHUB_API_TOKEN", row.api);
        const std::size_t before = hub.requests().size();
        // Removed so that the vocabulary is requested again in every row.
        fs::remove_all(v2Folder());

        EXPECT_THROW(runToEnd(downloadV2()), DownloadUtils::HuggingFaceDownloadError) << "the networks are missing";

        const auto requests = hub.requests();
        ASSERT_EQ(requests.size(), before + 2) << "one listing, one file";
        // Only this row's requests are checked, starting from the count taken before it.
        for (std::size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].authorization, row.header);
    }
}

// The token must not appear in the error or in any log line, even across several warnings.
TEST_F(DownloadRepo, TheTokenNeverReachesLogsOrErrors)
{
    const std::string token = "hf_NEVER_LOGGED_abcdef";
    ScopedEnvironment variable("HF_TOKEN", token);
    publishV2(hub);
    // Two drops are recovered from on the third attempt, giving two warnings.
    hub.planFaults(v2Repo, "Decoder.gguf", std::vector<Fault>(2, Fault::drop()));
    // Four 503s give three warnings and then the rate-limited failure: 2 + 3 = 5 warnings in all.
    hub.planFaults(v2Repo, "JointDecision.gguf", std::vector<Fault>(4, Fault::withStatus(503)));

    const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());

    EXPECT_EQ(error.kind(), Kind::rateLimited);
    EXPECT_EQ(error.description().find(token), std::string::npos);
    EXPECT_EQ(logs.messages(Level::warning).size(), 5u);
    EXPECT_FALSE(logs.anyContains(token));
    EXPECT_FALSE(logs.anyContains("Bearer"));
    for (const auto& request : hub.requests())
        EXPECT_EQ(request.authorization, "Bearer " + token);
}

// With only MODEL_REGISTRY_URL set the mirror serves the download. Once REGISTRY_URL is also set
// the registry serves it instead, and the fixture's hub is never asked.
TEST_F(DownloadRepo, HonoursTheRegistryVariables)
{
    HubServer mirror;
    HubServer registry;
    publishV2(mirror);
    publishV2(registry);
    // Clears the override so that the environment variables decide the base URL.
    ModelRegistry::setBaseURL(std::nullopt);
    {
        ScopedEnvironment modelRegistry("MODEL_REGISTRY_URL", mirror.baseURL());
        runToEnd(downloadV2());
        EXPECT_EQ(mirror.totalFileRequests(), 5);
        EXPECT_EQ(registry.listingRequests(), 0);
        fs::remove_all(v2Folder());

        ScopedEnvironment registryVariable("REGISTRY_URL", registry.baseURL());
        runToEnd(downloadV2());
        EXPECT_EQ(registry.totalFileRequests(), 5);
        // Still one listing request, from the first run only.
        EXPECT_EQ(mirror.listingRequests(), 1);
    }
    EXPECT_EQ(hub.listingRequests(), 0);
}

// The proxy from http_proxy receives the listing request, while no_proxy sends requests straight
// to the hub.
TEST_F(DownloadRepo, RequestsGoThroughTheProxyOfTheEnvironmentUnlessExempted)
{
    publishV2(hub);
    // A forward proxy that answers every request with an empty listing.
    httplib::Server proxy;
    std::mutex targetsMutex;
    std::vector<std::string> targets;
    // A forward proxy receives the absolute URL as the request path, and that path is recorded for
    // the check below.
    proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(targetsMutex);
        targets.push_back(request.path);
        response.set_content("[]", "application/json");
    });
    const int port = proxy.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks, so it runs on its own thread. The loop waits until it is serving
    // so the first request is not sent too early.
    std::thread serving([&] { proxy.listen_after_bind(); });
    while (!proxy.is_running())
        std::this_thread::yield();

    {
        ScopedEnvironment variable("http_proxy", "http://127.0.0.1:" + std::to_string(port));
        // Reset after each environment change; the outcomes below depend on the new variables
        // taking effect.
        DownloadUtils::setNetworkPolicy(std::nullopt);
        const auto error = failureOf<DownloadUtils::HuggingFaceDownloadError>(downloadV2());
        // The proxy's empty listing leaves no required model to find.
        EXPECT_EQ(error.kind(), Kind::modelNotFound) << "the proxy listed nothing";
        EXPECT_EQ(hub.requests().size(), 0u);
        {
            std::lock_guard lock(targetsMutex);
            EXPECT_EQ(targets, std::vector<std::string>{hub.baseURL() + "/api/models/" + v2Repo + "/tree/main"});
        }
        EXPECT_TRUE(logs.anyContains("Configured HTTP proxy: 127.0.0.1:" + std::to_string(port)));

        ScopedEnvironment exempt("no_proxy", "127.0.0.1");
        DownloadUtils::setNetworkPolicy(std::nullopt);
        runToEnd(downloadV2());
        EXPECT_EQ(hub.totalFileRequests(), 5);
    }
    // The server is stopped and its thread joined before the recorded targets are read.
    proxy.stop();
    serving.join();
    std::lock_guard lock(targetsMutex);
    // The exempted second run never reached the proxy.
    EXPECT_EQ(targets.size(), 1u);
}

TEST_F(DownloadRepo, OfflineModeBlocksTheDownload)
{
    publishV2(hub);
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));
    // The offline policy rejects the download before any request is made or any folder is created.
    const auto error = failureOf<DownloadUtils::OfflineError>(downloadV2());
    EXPECT_EQ(error.kind(), DownloadUtils::OfflineError::Kind::networkDisabled);
    EXPECT_EQ(error.description(), "Audrel offline mode: downloadRepo(parakeet-tdt-0.6b-v2) blocked");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(v2Folder()));
}

// Replaces the sleep between retries: it counts each call and returns at once, ignoring the
// duration.
asio::awaitable<void> countWait(std::shared_ptr<std::atomic<int>> waits, std::chrono::duration<double>)
{
    ++*waits;
    co_return;
}

// The encoder's retries must not make progress fall back, and bytes from the retried transfer must
// be reported while it arrives.
TEST_F(DownloadRepo, ProgressNeverDecreasesThroughRetries)
{
    publishV2(hub);
    // The encoder's first attempt sends half of it and drops; the second sends 1 KB and holds
    // until its byte report has been seen, then drops; the third succeeds.
    hub.planFaults(v2Repo, "Encoder.gguf", {Fault::drop(), Fault::hold(1024)});
    // With no listed size, JointDecision's progress cannot come from bytes, yet the file must
    // still arrive whole.
    hub.setListedSize(v2Repo, "JointDecision.gguf", std::nullopt);
    auto retries = std::make_shared<std::atomic<int>>(0);
    // The previous sleep function is kept and restored after the run.
    const auto previousSleep = DownloadUtils::setSleepFunction(
        [retries](std::chrono::duration<double> seconds) { return countWait(retries, seconds); });
    std::atomic<bool> sawRetryBytes{false};
    auto record = recorder();
    auto onProgress = [&](const DownloadUtils::DownloadProgress& report) {
        // A report in the encoder's phase after exactly one wait comes from the second, held
        // attempt.
        if (report.phase == DownloadPhase::downloading(1, 5) && retries->load() == 1)
            sawRetryBytes = true;
        record(report);
    };
    // Once the transfer is held, the thread waits for the retried bytes to be reported, giving up
    // after three million yields. It then always releases the hold so the download can go on.
    std::thread releaser([&] {
        if (hub.waitUntilHeld()) {
            for (int spins = 0; !sawRetryBytes && spins < 3000000; ++spins)
                std::this_thread::yield();
        }
        hub.releaseHeld();
    });

    runToEnd(DownloadUtils::downloadRepo(Repo::parakeetV2, models.path(), std::nullopt, {}, onProgress));
    releaser.join();
    DownloadUtils::setSleepFunction(previousSleep);

    EXPECT_TRUE(sawRetryBytes) << "the retried transfer reported its first bytes";
    // The drop and the held attempt each cost one wait; the third attempt succeeds.
    EXPECT_EQ(retries->load(), 2);
    const auto reports = progress();
    testing::expectNonDecreasing(reports, 0.5);
    EXPECT_EQ(reports.back(), (DownloadUtils::DownloadProgress{0.5, DownloadPhase::downloading(5, 5)}));
    // The encoder's bytes must show up strictly between the phase's start and its 0.5 end.
    const bool byteProgress = std::any_of(reports.begin(), reports.end(), [](const auto& report) {
        return report.phase == DownloadPhase::downloading(1, 5) && report.fractionCompleted > 0.0 && report.fractionCompleted < 0.5;
    });
    EXPECT_TRUE(byteProgress) << "the encoder's bytes are reported while it arrives";
    EXPECT_EQ(testing::readFile(v2Folder() / "Encoder.gguf"), tinyModel("Encoder", 256 * 1024));
    EXPECT_EQ(readFile(v2Folder() / "JointDecision.gguf"), tinyModel("JointDecision", 2048));
}

TEST_F(DownloadRepo, ListedSizesAtTheLimitNeitherOverflowNorPushProgressPastItsPhase)
{
    // Summed, two sizes of 2^63 - 1 wrap around to a few bytes: progress leapt far past the end.
    publishV2(hub);
    hub.setListedSize(v2Repo, "Preprocessor.gguf", INT64_MAX);
    hub.setListedSize(v2Repo, "Encoder.gguf", INT64_MAX);

    // No body can have such a length, so the download fails; its progress must still not leap.
    EXPECT_THROW(runToEnd(downloadV2()), DownloadUtils::HuggingFaceDownloadError);

    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    testing::expectNonDecreasing(reports, 0.5);
    // A failure this early must leave overall progress below 1%.
    EXPECT_LT(reports.back().fractionCompleted, 0.01);
}

TEST_F(DownloadRepo, CancellationStopsATransferAndLeavesNoPartialFile)
{
    publishV2(hub);
    // The encoder's transfer stalls with no end of its own.
    hub.planFaults(v2Repo, "Encoder.gguf", {Fault::hold()});
    asio::io_context io;
    asio::cancellation_signal cancel;
    // Cancels once the encoder's transfer has started and stalls.
    std::thread watcher([&] {
        if (hub.waitUntilHeld())
            asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    });
    std::exception_ptr failure;
    // The completion handler receives the exception that ended the coroutine.
    asio::co_spawn(io, downloadV2(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) { failure = error; }));
    io.run();
    watcher.join();

    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // Only the file finished before cancellation remains.
    EXPECT_EQ(contents(v2Folder()), std::set<std::string>{"Preprocessor.gguf"});
    EXPECT_EQ(hub.fileRequests(v2Repo, "Encoder.gguf"), 1);
    EXPECT_EQ(hub.fileRequests(v2Repo, "Decoder.gguf"), 0);
    EXPECT_TRUE(waits.seconds().empty()) << "a cancelled transfer is not retried";
}

} // namespace
} // namespace audrel
