#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "updates/MainLoop.h"

namespace lirra::updates::testing {

// The main loop on a clock of its own: work runs only when the test turns the loop, and time
// passes only when the test advances it.
class ManualMainLoop : public MainLoop {
public:
    void post(std::function<void()> work, std::chrono::milliseconds delay) override;
    // Runs everything due now, including work that it posts for now.
    void runDue();
    // Moves the clock forward in steps, running what falls due on the way.
    void advance(std::chrono::milliseconds duration);
    std::chrono::milliseconds now() const { return now_; }
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> queue_;
    std::uint64_t sequence_ = 0;
    std::chrono::milliseconds now_ { 0 };
};

// An Ed25519 key pair made for one test.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Base64 of the 32-byte public key, as a release's metadata carries it.
    std::string publicKey() const;
    // Base64 of the signature of `content`.
    std::string sign(const std::string& content) const;

private:
    void* key_; // EVP_PKEY
};

// One entry of a test archive.
struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink };
    std::string path;
    Kind kind = Kind::file;
    // The content of a file, the target of a link.
    std::string content;
    int mode = 0644;
};

// `size` bytes that do not compress, so a cut archive loses file data.
std::string incompressibleBytes(std::size_t size);
// A gzip-compressed tar archive of `entries`.
std::string makeArchive(const std::vector<ArchiveEntry>& entries);
// A release archive: release.json for `version` (with `feed` and `publicKey`), and bin/lirra, a
// script that writes its version to the file named by $LIRRA_TEST_STARTED.
std::string makeReleaseArchive(const std::string& version, const std::string& feed, const std::string& publicKey,
                               std::vector<ArchiveEntry> extra = {});
// An unpacked release folder made from the same pieces.
void writeReleaseFolder(const std::filesystem::path& folder, const std::string& version, const std::string& feed,
                        const std::string& publicKey);

// A feed on 127.0.0.1: the appcast at /appcast.xml and files at /files/<name>.
class FeedServer {
public:
    FeedServer();
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::string feedURL() const;
    std::string fileURL(const std::string& name) const;
    void setAppcast(std::string appcast);
    void setFile(const std::string& name, std::string content);
    int requests() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string appcast_;
    std::map<std::string, std::string> files_;
    int requests_ = 0;
};

// One appcast item, as the appcast writer of tools/ writes it.
struct FeedItem {
    std::string version;
    std::string url;
    std::size_t length = 0;
    std::optional<std::string> signature;
    std::optional<std::string> minimumSystemVersion;
};
std::string makeAppcast(const std::vector<FeedItem>& items);

} // namespace lirra::updates::testing
