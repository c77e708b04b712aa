/*
 * Tests httpGet against a loopback httplib server that serves a fixed body, a 404 and a redirect,
 * and logs each request's path and Range header. The fixture points a request at a server path,
 * appends received chunks to a caller's string, and passes a cancellation flag that stays false.
 * The cases cover offline refusal, following redirects, forwarding a range, handling error
 * statuses, stopping by the receiver or by cancellation, and which protocols a redirect may switch
 * to.
 */
#include "transfer/HttpGet.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/NetworkDisabledError.h"

namespace lirra::transfer {
namespace {

// A loopback server that records each request's path and Range header.
class Server {
public:
    Server()
    {
        server_.Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("0123456789", "application/octet-stream");
        });
        server_.Get("/missing", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server_.Get("/moved", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // Redirects to this same server's /file, so the log shows both hops.
            response.set_redirect(url("/file"), 302);
        });
        // The server binds a free port, and the port is kept for url().
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Waiting until the server runs keeps the first request from racing the listener's start.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~Server()
    {
        // stop() makes listen_after_bind return; without it, join would block forever.
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const
    {
        // Returns a copy under the lock, because the handlers record from the server thread.
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void record(const httplib::Request& request)
    {
        const std::lock_guard lock(mutex_);
        // A request with no Range header gives an empty value, hence entries such as "/file " with
        // a trailing space.
        requests_.push_back(request.path + " " + request.get_header_value("Range"));
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

class HttpGetTest : public ::testing::Test {
protected:
    // The body of a GET of `path`, with the outcome.
    HttpResult get(const std::string& path, std::string& body, const NetworkPolicy& policy = {}, HttpRequest request = {})
    {
        request.url = server_.url(path);
        HttpReceiver receiver;
        // Appends each chunk and returns true to keep receiving.
        receiver.body = [&body](long, const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        };
        return httpGet(policy, request, receiver, notCancelled_);
    }

    Server server_;
    // Stays false for the whole fixture, so a transfer made through get() is never cancelled.
    std::atomic<bool> notCancelled_{false};
};

TEST_F(HttpGetTest, AnOfflinePolicySendsNothing)
{
    std::string body;
    EXPECT_THROW(get("/file", body, NetworkPolicy{.offline = true}), NetworkDisabledError);
    // The server log stays empty, so the refusal happened before any connection.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpGetTest, TheFinalAnswerOfARedirectIsDelivered)
{
    std::string body;
    const HttpResult result = get("/moved", body);
    EXPECT_EQ(result.failure, TransferFailure::none);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body, "0123456789");
    // Two log entries show that the client itself followed the 302 instead of returning it.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/moved ", "/file "}));
}

TEST_F(HttpGetTest, ARangeIsAskedForAsGiven)
{
    std::string body;
    get("/file", body, {}, HttpRequest{.range = "4-"});
    // The range is sent with a bytes= prefix and otherwise unchanged.
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file bytes=4-"});
}

// An error status is a body like any other unless the request says it fails.
TEST_F(HttpGetTest, ErrorStatusesFailOnlyWhenAsked)
{
    // When failOnErrorStatus is set, the 404 body is withheld, yet the status is still reported.
    const struct {
        bool failOnErrorStatus;
        TransferFailure failure;
        std::string body;
    } cases[] = {
        {false, TransferFailure::none, "not here"},
        {true, TransferFailure::errorStatus, ""},
    };
    for (const auto& entry : cases) {
        std::string body;
        const HttpResult result = get("/missing", body, {}, HttpRequest{.failOnErrorStatus = entry.failOnErrorStatus});
        EXPECT_EQ(result.failure, entry.failure) << entry.failOnErrorStatus;
        EXPECT_EQ(result.status, 404);
        EXPECT_EQ(body, entry.body);
    }
}

TEST_F(HttpGetTest, AReceiverOrACancellationStopsTheTransfer)
{
    HttpReceiver refusing;
    refusing.body = [](long, const char*, std::size_t) { return false; };
    const HttpRequest request{.url = server_.url("/file")};
    // A receiver that returns false on the first chunk ends the transfer.
    EXPECT_EQ(httpGet({}, request, refusing, notCancelled_).failure, TransferFailure::stoppedByReceiver);

    // A flag set before the call cancels the transfer even though the receiver accepts.
    const std::atomic<bool> cancelled{true};
    HttpReceiver accepting;
    accepting.body = [](long, const char*, std::size_t) { return true; };
    EXPECT_EQ(httpGet({}, request, accepting, cancelled).failure, TransferFailure::cancelled);
}

TEST(RedirectProtocols, AnHttpsRequestIsRedirectedToHttpsOnly)
{
    // The scheme match ignores case. An HTTPS request may only follow HTTPS redirects, while an
    // HTTP one may follow either.
    EXPECT_STREQ(redirectProtocols("https://huggingface.co/a/resolve/main/b.gguf"), "https");
    EXPECT_STREQ(redirectProtocols("HTTPS://huggingface.co/"), "https");
    EXPECT_STREQ(redirectProtocols("http://127.0.0.1:8080/a"), "http,https");
}

} // namespace
} // namespace lirra::transfer
