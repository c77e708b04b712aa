#include "UpdateFixtures.h"

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "FileContent.h"
#include "updates/Base64.h"

namespace lirra::updates::testing {

void ManualMainLoop::post(std::function<void()> work, std::chrono::milliseconds delay)
{
    std::lock_guard guard(mutex_);
    queue_.emplace(std::pair(now_ + std::max(delay, std::chrono::milliseconds(0)), sequence_++), std::move(work));
}

void ManualMainLoop::runDue()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard guard(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > now_)
                return;
            work = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
        }
        work();
    }
}

void ManualMainLoop::advance(std::chrono::milliseconds duration)
{
    const auto end = now_ + duration;
    runDue();
    for (;;) {
        std::chrono::milliseconds next;
        {
            std::lock_guard guard(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > end)
                break;
            next = queue_.begin()->first.first;
        }
        now_ = std::max(now_, next);
        runDue();
    }
    now_ = end;
    runDue();
}

std::size_t ManualMainLoop::pending() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

SigningKey::SigningKey()
{
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw std::runtime_error("Could not make an Ed25519 key");
    key_ = key;
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string SigningKey::publicKey() const
{
    std::string bytes(32, '\0');
    std::size_t length = bytes.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), reinterpret_cast<unsigned char*>(bytes.data()), &length);
    return encodeBase64(bytes);
}

std::string SigningKey::sign(const std::string& content) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(content.data()), content.size()) != 1)
        throw std::runtime_error("Could not sign");
    return encodeBase64(signature);
}

std::string incompressibleBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 0x12345678;
    for (char& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string makeArchive(const std::vector<ArchiveEntry>& entries)
{
    std::string output;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    archive_write_open(writer.get(), &output, nullptr,
        [](archive*, void* context, const void* data, std::size_t size) -> la_ssize_t {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case ArchiveEntry::Kind::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
            break;
        }
        archive_write_header(writer.get(), entry.get());
        if (item.kind == ArchiveEntry::Kind::file)
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    archive_write_close(writer.get());
    return output;
}

namespace {

std::string releaseInformation(const std::string& version, const std::string& feed, const std::string& publicKey)
{
    return "{\"version\": \"" + version + "\", \"feedURL\": \"" + feed + "\", \"publicEDKey\": \"" + publicKey + "\"}\n";
}

std::string startedScript(const std::string& version)
{
    return "#!/bin/sh\necho " + version + " >> \"$LIRRA_TEST_STARTED\"\n";
}

} // namespace

std::string makeReleaseArchive(const std::string& version, const std::string& feed, const std::string& publicKey,
                               std::vector<ArchiveEntry> extra)
{
    std::vector<ArchiveEntry> entries {
        { .path = "release.json", .content = releaseInformation(version, feed, publicKey) },
        { .path = "bin", .kind = ArchiveEntry::Kind::folder, .mode = 0755 },
        { .path = "bin/lirra", .content = startedScript(version), .mode = 0755 },
        { .path = "bin/lirra-cli", .kind = ArchiveEntry::Kind::symlink, .content = "lirra" },
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    return makeArchive(entries);
}

void writeReleaseFolder(const std::filesystem::path& folder, const std::string& version, const std::string& feed,
                        const std::string& publicKey)
{
    lirra::testing::writeFile(folder / "release.json", releaseInformation(version, feed, publicKey));
    lirra::testing::writeFile(folder / "bin" / "lirra", startedScript(version));
    std::filesystem::permissions(folder / "bin" / "lirra", std::filesystem::perms::owner_all);
}

FeedServer::FeedServer()
{
    server_.Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard guard(mutex_);
        ++requests_;
        response.set_content(appcast_, "application/rss+xml");
    });
    server_.Get(R"(/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(mutex_);
        ++requests_;
        const auto file = files_.find(request.matches[1]);
        if (file == files_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(file->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FeedServer::~FeedServer()
{
    server_.stop();
    thread_.join();
}

std::string FeedServer::feedURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml";
}

std::string FeedServer::fileURL(const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
}

void FeedServer::setAppcast(std::string appcast)
{
    std::lock_guard guard(mutex_);
    appcast_ = std::move(appcast);
}

void FeedServer::setFile(const std::string& name, std::string content)
{
    std::lock_guard guard(mutex_);
    files_[name] = std::move(content);
}

int FeedServer::requests() const
{
    std::lock_guard guard(mutex_);
    return requests_;
}

std::string makeAppcast(const std::vector<FeedItem>& items)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:lirra=\"urn:lirra:appcast:1\"><channel><title>Lirra</title>\n";
    for (const FeedItem& item : items) {
        xml += "<item><title>Lirra " + item.version + "</title><lirra:version>" + item.version + "</lirra:version>";
        if (item.minimumSystemVersion)
            xml += "<lirra:minimumSystemVersion>" + *item.minimumSystemVersion + "</lirra:minimumSystemVersion>";
        xml += "<enclosure url=\"" + item.url + "\" length=\"" + std::to_string(item.length) + "\" type=\"application/x-gtar\"";
        if (item.signature)
            xml += " lirra:edSignature=\"" + *item.signature + "\"";
        xml += "/></item>\n";
    }
    return xml + "</channel></rss>\n";
}

} // namespace lirra::updates::testing
