#pragma once

#include <httplib.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lirra::cleanup::testing {

// One model file served over HTTP on 127.0.0.1 (an ephemeral port), with single-range requests
// ("bytes=N-") answered 206 and faults on demand. Stopped by its destructor.
// The SHA-256 of `content` as 64 lower-case hexadecimal digits, as a model source declares it.
std::string sha256Hex(const std::string& content);

class ModelFileServer {
public:
    static constexpr const char* path = "/Audrelab/kelvora-qwen3-0.6b-gguf/resolve/0123456789abcdef0123456789abcdef01234567/gguf/qwen3-0.6b-ft.gguf";

    // What one request gets instead of the file.
    struct Fault {
        enum class Kind {
            status,
            dropAfter,
            shortBody,       // 200 without a length: the first half, then a clean close
            endlessBody,     // 200 without a length: the file, then filler until the client hangs up
            lfsPointer,      // 200: a git-lfs pointer text
            htmlPage,        // 200: an HTML error page
            wholeBody,       // 200 without a length, whatever the Range: the whole file
            rangeFromStart,  // 206 whatever the Range asked: "bytes 0-..." and the whole file
        };
        Kind kind;
        int status = 0;         // Kind::status
        std::size_t bytes = 0;  // Kind::dropAfter: sent before the connection is closed
        static Fault withStatus(int status) { return {Kind::status, status, 0}; }
        static Fault dropAfter(std::size_t bytes) { return {Kind::dropAfter, 0, bytes}; }
        static Fault answer(Kind kind) { return {kind, 0, 0}; }
    };

    explicit ModelFileServer(std::string content);
    ~ModelFileServer();
    ModelFileServer(const ModelFileServer&) = delete;
    ModelFileServer& operator=(const ModelFileServer&) = delete;

    std::string url() const;
    void setContent(std::string content);
    // The next requests get these, one each; later ones get the file.
    void planFaults(std::vector<Fault> faults);
    // The Range header of every request, empty where there was none.
    std::vector<std::string> ranges() const;
    std::size_t bytesSent() const;

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    void serveOddAnswer(httplib::Response& response, Fault::Kind kind);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string content_;
    std::deque<Fault> faults_;
    std::vector<std::string> ranges_;
    std::size_t bytesSent_ = 0;
};

} // namespace lirra::cleanup::testing
