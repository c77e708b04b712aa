#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace audrel::testing {

// A model hub of the tests' own on 127.0.0.1 (an ephemeral port): folder listings and file
// downloads of generated repositories, with faults on demand. Stopped by its destructor.
class HubServer {
public:
    // What one request for a file gets instead of the file.
    struct Fault {
        enum class Kind {
            status,
            dropMidway,
            redirect,
            htmlPage,
            holdMidway,
            shortBody,  // 200, no length: the first half, then the connection closes (a clean end)
            endlessBody, // 200, no length: the file, then filler until the client hangs up
            lfsPointer, // 200: the git-lfs pointer text of the file
            noLength,   // 200, chunked, no length: the whole file (a healthy answer)
            corrupted,  // 200: the file's length with one byte changed
        };
        Kind kind = Kind::status;
        int status = 0;          // Kind::status
        std::string location;    // Kind::redirect: an absolute URL
        std::size_t bytes = 0;   // Kind::holdMidway: sent before holding; 0 is half the file
        static Fault withStatus(int status) { return {Kind::status, status, {}, 0}; }
        static Fault drop() { return {Kind::dropMidway, 0, {}, 0}; }
        static Fault redirectTo(std::string url) { return {Kind::redirect, 302, std::move(url), 0}; }
        // Sends part of the file, then waits until released (or the server stops) and drops.
        static Fault hold(std::size_t bytes = 0) { return {Kind::holdMidway, 0, {}, bytes}; }
        static Fault answer(Kind kind) { return {kind, 200, {}, 0}; }
    };

    struct Request {
        std::string path; // decoded
        std::string authorization;
    };

    HubServer();
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    std::string baseURL() const;

    // A file of `repo` (its folders follow from the path); `listedSize` overrides the size the
    // listing gives, nullopt-of-nullopt leaves the size out.
    void addFile(const std::string& repo, const std::string& path, std::string content);
    // Every regular file below `folder` (a generated repository folder), by its relative path.
    void publishFolder(const std::string& repo, const std::filesystem::path& folder);
    void setListedSize(const std::string& repo, const std::string& path, std::optional<std::int64_t> size);
    // An object added as it is to the listing of `folder` ("" is the root).
    void addListingObject(const std::string& repo, const std::string& folder, const std::string& json);
    // The listing of `folder` answered with this status and body instead.
    void setListingResponse(const std::string& repo, const std::string& folder, int status, std::string body,
                            std::string contentType = "application/json");
    // The next requests for the file get these, one each; later ones get the file.
    void planFaults(const std::string& repo, const std::string& path, std::vector<Fault> faults);
    // Files of this repository answered with a redirect to the same path under `base`.
    void redirectFiles(const std::string& repo, const std::string& base);

    std::vector<Request> requests() const;
    int fileRequests(const std::string& repo, const std::string& path) const;
    int listingRequests() const;
    int totalFileRequests() const;
    // Body bytes sent for files so far.
    std::int64_t sentFileBytes() const;
    // Listings carry each file's "lfs" object (its SHA-256 and size) as the hub does for files
    // kept in git-lfs; on by default.
    void listLfsChecksums(bool listed);

    // Called when a held transfer has sent its first half; lets it end.
    bool waitUntilHeld();
    void releaseHeld();

private:
    struct File {
        std::string path;
        std::string content;
        std::optional<std::int64_t> listedSize;
        bool sizeListed = true;
    };
    struct Repository {
        std::vector<File> files;
        std::map<std::string, std::vector<std::string>> extraObjects;
        std::map<std::string, std::pair<int, std::pair<std::string, std::string>>> listingOverrides;
        std::map<std::string, std::deque<Fault>> faults;
        std::map<std::string, int> fileRequests;
        std::optional<std::string> redirectBase;
    };

    void serveListing(const httplib::Request& request, httplib::Response& response, const std::string& repo,
                      const std::string& folder);
    void serveFile(const httplib::Request& request, httplib::Response& response, const std::string& repo,
                   const std::string& path);
    void serveWithoutLength(httplib::Response& response, const std::string& content, Fault::Kind kind);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Repository> repositories_;
    std::vector<Request> requests_;
    int listingRequests_ = 0;
    int totalFileRequests_ = 0;
    std::shared_ptr<std::atomic<std::int64_t>> sentFileBytes_ = std::make_shared<std::atomic<std::int64_t>>(0);
    bool lfsListed_ = true;
    bool held_ = false;
    bool released_ = false;
};

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& bytes);

} // namespace audrel::testing
