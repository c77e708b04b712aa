#include "HubServer.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <set>
#include <stdexcept>

namespace audrel::testing {

HubServer::HubServer()
{
    // The lazy (.+?) stops the repository name at the first /tree/main, and the optional group
    // leaves matches[2] empty for the root, which is the folder key "" used throughout.
    server_.Get(R"(/api/models/(.+?)/tree/main(?:/(.*))?)", [this](const httplib::Request& request, httplib::Response& response) {
        serveListing(request, response, request.matches[1].str(), request.matches[2].str());
    });
    server_.Get(R"(/(.+?)/resolve/main/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        serveFile(request, response, request.matches[1].str(), request.matches[2].str());
    });
    // bind_to_any_port picks a free port and returns it, or a value of zero or below on failure;
    // baseURL() reports it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the test hub could not listen on 127.0.0.1");
    // The accept loop runs on its own thread, so test code can make requests from this one.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so a short test could never stop it.
    while (!server_.is_running())
        std::this_thread::yield();
}

HubServer::~HubServer()
{
    // A handler paused in a holdMidway transfer waits for released_; releasing it first lets that
    // handler return, so that stop() and join() can finish.
    releaseHeld();
    server_.stop();
    thread_.join();
}

std::string HubServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HubServer::addFile(const std::string& repo, const std::string& path, std::string content)
{
    std::lock_guard lock(mutex_);
    const auto size = static_cast<std::int64_t>(content.size());
    // The listed size starts as the content's real length, and setListedSize can change or remove
    // it. Adding a path twice keeps both entries, and serveFile then serves the later one.
    repositories_[repo].files.push_back(File{path, std::move(content), size, true});
}

void HubServer::publishFolder(const std::string& repo, const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    // Sorted, so that listings come in one order whatever the file system's.
    std::sort(files.begin(), files.end());
    // generic_string gives / separators, so nested files get the same repository paths on every
    // platform.
    for (const std::filesystem::path& file : files) {
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream content;
        content << stream.rdbuf();
        addFile(repo, std::filesystem::relative(file, folder).generic_string(), content.str());
    }
}

void HubServer::setListedSize(const std::string& repo, const std::string& path, std::optional<std::int64_t> size)
{
    std::lock_guard lock(mutex_);
    for (File& file : repositories_[repo].files) {
        if (file.path == path) {
            // Every entry with this path is updated; sizeListed false drops the size field from
            // listings.
            file.listedSize = size;
            file.sizeListed = size.has_value();
        }
    }
}

void HubServer::addListingObject(const std::string& repo, const std::string& folder, const std::string& json)
{
    std::lock_guard lock(mutex_);
    repositories_[repo].extraObjects[folder].push_back(json);
}

void HubServer::setListingResponse(const std::string& repo, const std::string& folder, int status, std::string body,
                                   std::string contentType)
{
    std::lock_guard lock(mutex_);
    // An override replaces the whole listing of that folder with this status, body and content
    // type, whatever files are published there.
    repositories_[repo].listingOverrides[folder] = {status, {std::move(body), std::move(contentType)}};
}

void HubServer::planFaults(const std::string& repo, const std::string& path, std::vector<Fault> faults)
{
    std::lock_guard lock(mutex_);
    auto& queue = repositories_[repo].faults[path];
    // Faults are appended, so several planFaults calls on one path queue up in call order.
    queue.insert(queue.end(), faults.begin(), faults.end());
}

void HubServer::redirectFiles(const std::string& repo, const std::string& base)
{
    std::lock_guard lock(mutex_);
    repositories_[repo].redirectBase = base;
}

std::vector<HubServer::Request> HubServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int HubServer::fileRequests(const std::string& repo, const std::string& path) const
{
    std::lock_guard lock(mutex_);
    // Unknown repositories and unknown paths both count as zero requests.
    const auto found = repositories_.find(repo);
    if (found == repositories_.end())
        return 0;
    const auto count = found->second.fileRequests.find(path);
    return count == found->second.fileRequests.end() ? 0 : count->second;
}

std::int64_t HubServer::sentFileBytes() const
{
    // An atomic read without mutex_, because content providers add to the counter after their
    // handler has dropped the lock.
    return sentFileBytes_->load();
}

void HubServer::listLfsChecksums(bool listed)
{
    std::lock_guard lock(mutex_);
    lfsListed_ = listed;
}

int HubServer::listingRequests() const
{
    std::lock_guard lock(mutex_);
    return listingRequests_;
}

int HubServer::totalFileRequests() const
{
    std::lock_guard lock(mutex_);
    return totalFileRequests_;
}

bool HubServer::waitUntilHeld()
{
    std::unique_lock lock(mutex_);
    // Returns false if no held transfer reached its pause within 30 seconds; held_ is set by the
    // holdMidway provider.
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
}

void HubServer::releaseHeld()
{
    std::lock_guard lock(mutex_);
    // released_ is the predicate of a held provider's wait, so notify_all wakes that provider to
    // finish its transfer.
    released_ = true;
    changed_.notify_all();
}

void HubServer::serveListing(const httplib::Request& request, httplib::Response& response, const std::string& repo,
                             const std::string& folder)
{
    std::lock_guard lock(mutex_);
    // Requests are logged with their Authorization header, so tests can check which token, if any,
    // was sent.
    requests_.push_back({request.path, request.get_header_value("Authorization")});
    ++listingRequests_;
    const auto found = repositories_.find(repo);
    if (found == repositories_.end()) {
        response.status = 404;
        response.set_content(R"({"error":"Repository not found"})", "application/json");
        return;
    }
    const Repository& repository = found->second;
    if (const auto override = repository.listingOverrides.find(folder); override != repository.listingOverrides.end()) {
        response.status = override->second.first;
        response.set_content(override->second.second.first, override->second.second.second.c_str());
        return;
    }
    nlohmann::json listing = nlohmann::json::array();
    std::set<std::string> folders;
    // For folder a, prefix a/ selects a/x.gguf as a file and turns a/b/c.gguf into the directory
    // entry a/b; the root uses an empty prefix and so sees every file.
    const std::string prefix = folder.empty() ? "" : folder + "/";
    for (const File& file : repository.files) {
        if (!file.path.starts_with(prefix))
            continue;
        const std::string rest = file.path.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash == std::string::npos) {
            nlohmann::json object{{"type", "file"}, {"path", file.path}, {"oid", "0"}};
            if (file.sizeListed)
                object["size"] = *file.listedSize;
            // The lfs object carries the content's SHA-256 and real size even when the listed size
            // was changed, so tests can make the two disagree.
            if (lfsListed_)
                object["lfs"] = {{"oid", sha256Hex(file.content)}, {"size", file.content.size()}, {"pointerSize", 134}};
            listing.push_back(object);
        } else if (folders.insert(rest.substr(0, slash)).second) {
            listing.push_back({{"type", "directory"}, {"path", prefix + rest.substr(0, slash)}, {"size", 0}});
        }
    }
    if (const auto extra = repository.extraObjects.find(folder); extra != repository.extraObjects.end()) {
        // Extra objects are parsed from raw JSON text and appended after the generated entries, so
        // they come last in the listing.
        for (const std::string& json : extra->second)
            listing.push_back(nlohmann::json::parse(json));
    }
    response.set_content(listing.dump(), "application/json");
}

void HubServer::serveFile(const httplib::Request& request, httplib::Response& response, const std::string& repo,
                          const std::string& path)
{
    std::unique_lock lock(mutex_);
    requests_.push_back({request.path, request.get_header_value("Authorization")});
    ++totalFileRequests_;
    auto found = repositories_.find(repo);
    if (found == repositories_.end()) {
        response.status = 404;
        return;
    }
    Repository& repository = found->second;
    // The count rises before the file lookup, so requests for unknown paths are counted too.
    ++repository.fileRequests[path];
    const File* file = nullptr;
    // There is no break, so with duplicate paths the last match wins.
    for (const File& candidate : repository.files) {
        if (candidate.path == path)
            file = &candidate;
    }
    if (file == nullptr) {
        response.status = 404;
        response.set_content("Entry not found", "text/plain");
        return;
    }
    std::optional<Fault> fault;
    // One fault is taken from the front of the queue per request.
    if (auto queue = repository.faults.find(path); queue != repository.faults.end() && !queue->second.empty()) {
        fault = queue->second.front();
        queue->second.pop_front();
    }
    // A redirect base applies only to requests that draw no fault; a faulted request is answered
    // here.
    if (!fault && repository.redirectBase) {
        response.set_redirect(*repository.redirectBase + "/" + repo + "/resolve/main/" + path, 302);
        return;
    }
    // The bytes are copied while the lock is held, because the providers below run after unlock,
    // when addFile could grow the vector that file points into.
    const std::string content = file->content;
    if (!fault) {
        *sentFileBytes_ += static_cast<std::int64_t>(content.size());
        response.set_content(content, "application/octet-stream");
        return;
    }
    switch (fault->kind) {
    case Fault::Kind::status:
        response.status = fault->status;
        response.set_content("fault " + std::to_string(fault->status), "text/plain");
        return;
    case Fault::Kind::redirect:
        response.set_redirect(fault->location, fault->status);
        return;
    case Fault::Kind::htmlPage:
        response.set_content("<!DOCTYPE html><html><body>Error</body></html>", "text/html");
        return;
    // The pointer text names the real hash and size but is not the file, so its length differs
    // from the listed size.
    case Fault::Kind::lfsPointer:
        response.set_content("version https://git-lfs.github.com/spec/v1\noid sha256:" + sha256Hex(content) +
                                 "\nsize " + std::to_string(content.size()) + "\n",
                             "text/plain");
        return;
    case Fault::Kind::corrupted: {
        std::string changed = content;
        // XOR with 0x5A flips bits of the middle byte and keeps the length; for 4096 bytes, byte
        // 2048 changes, so only a checksum check catches it.
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x5A);
        response.set_content(changed, "application/octet-stream");
        return;
    }
    case Fault::Kind::noLength:
        // Chunked encoding sends the whole body with no Content-Length header; the lock is
        // released because the provider runs after this handler returns.
        lock.unlock();
        *sentFileBytes_ += static_cast<std::int64_t>(content.size());
        response.set_chunked_content_provider("application/octet-stream", [content](std::size_t, httplib::DataSink& sink) {
            sink.write(content.data(), content.size());
            sink.done();
            return true;
        });
        return;
    case Fault::Kind::shortBody:
    case Fault::Kind::endlessBody:
        lock.unlock();
        serveWithoutLength(response, content, fault->kind);
        return;
    case Fault::Kind::dropMidway:
    case Fault::Kind::holdMidway: {
        const bool hold = fault->kind == Fault::Kind::holdMidway;
        // Example: a 4096-byte file with no byte count sends 2048 bytes, while a holdMidway with
        // bytes 100 sends 100; a count above the size is clamped to it.
        const std::size_t part = hold && fault->bytes > 0 ? std::min(fault->bytes, content.size()) : content.size() / 2;
        lock.unlock();
        // The full size is announced as Content-Length, so the client sees a body that stops
        // short.
        response.set_content_provider(content.size(), "application/octet-stream",
                                      [this, content, hold, part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0)
                                              return false; // the connection drops after the first part
                                          sink.write(content.data(), part);
                                          if (hold) {
                                              // Takes mutex_ itself, which is why the handler
                                              // unlocked it beforehand; setting held_ wakes
                                              // waitUntilHeld, and the provider then blocks until
                                              // releaseHeld.
                                              std::unique_lock wait(mutex_);
                                              held_ = true;
                                              changed_.notify_all();
                                              changed_.wait(wait, [this] { return released_; });
                                          }
                                          return true;
                                      });
        return;
    }
    }
}

void HubServer::serveWithoutLength(httplib::Response& response, const std::string& content, Fault::Kind kind)
{
    // Without a length, the end of the connection ends the body: a cut looks like a clean end.
    constexpr std::int64_t endlessLimit = 256 << 20;
    // A copy of the shared_ptr keeps the counter alive inside the provider.
    auto sent = sentFileBytes_;
    response.set_content_provider("application/octet-stream", [content, kind, sent](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
            const std::size_t part = kind == Fault::Kind::shortBody ? content.size() / 2 : content.size();
            *sent += static_cast<std::int64_t>(part);
            // Ending with false closes the connection at once, which ends the body; httplib would
            // otherwise hold it open for its keep-alive wait.
            if (!sink.write(content.data(), part) || kind != Fault::Kind::endlessBody)
                return false;
        }
        const std::string filler(64 * 1024, 'x');
        // offset counts the bytes already written, so an endless body stops after about 256 MiB,
        // or sooner once the client closes and a write fails.
        if (static_cast<std::int64_t>(offset) >= endlessLimit || !sink.write(filler.data(), filler.size())) {
            sink.done();
            return false;
        }
        *sent += static_cast<std::int64_t>(filler.size());
        return true;
    });
}

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace audrel::testing
