#include "ModelFileServer.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/sha.h>

namespace lirra::cleanup::testing {

std::string sha256Hex(const std::string& content)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

ModelFileServer::ModelFileServer(std::string content) : content_(std::move(content))
{
    server_.Get(path, [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the test server could not listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so a short test could never stop it.
    while (!server_.is_running())
        std::this_thread::yield();
}

ModelFileServer::~ModelFileServer()
{
    server_.stop();
    thread_.join();
}

std::string ModelFileServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ModelFileServer::setContent(std::string content)
{
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
}

void ModelFileServer::planFaults(std::vector<Fault> faults)
{
    std::lock_guard lock(mutex_);
    faults_.insert(faults_.end(), faults.begin(), faults.end());
}

std::vector<std::string> ModelFileServer::ranges() const
{
    std::lock_guard lock(mutex_);
    return ranges_;
}

std::size_t ModelFileServer::bytesSent() const
{
    std::lock_guard lock(mutex_);
    return bytesSent_;
}

// httplib cuts a single requested range out of the content (and answers 206) by itself; the
// provider is asked for exactly that range.
void ModelFileServer::serve(const httplib::Request& request, httplib::Response& response)
{
    std::lock_guard lock(mutex_);
    ranges_.push_back(request.get_header_value("Range"));
    std::optional<Fault> fault;
    if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
    }
    if (fault && fault->kind == Fault::Kind::status) {
        response.status = fault->status;
        // httplib cuts a requested range out of any body, so the error text is as long as the file.
        std::string text = "no such file";
        text.resize(content_.size(), ' ');
        response.set_content(text, "text/plain");
        return;
    }
    if (fault && fault->kind != Fault::Kind::dropAfter) {
        serveOddAnswer(response, fault->kind);
        return;
    }
    const std::size_t limit = fault ? fault->bytes : content_.size();
    auto provider = [this, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::lock_guard providing(mutex_);
        const std::size_t end = std::min(offset + length, content_.size());
        const std::size_t allowed = std::min(end, offset + limit);
        if (allowed > offset) {
            sink.write(content_.data() + offset, allowed - offset);
            bytesSent_ += allowed - offset;
        }
        return allowed == end; // false closes the connection mid-body
    };
    response.set_content_provider(content_.size(), "application/octet-stream", provider);
}

// Called with mutex_ held. Served without a length, so that the end of the connection ends the
// body (a cut looks like a clean end) and httplib leaves the status and the body as they are set,
// whatever Range was asked.
void ModelFileServer::serveOddAnswer(httplib::Response& response, Fault::Kind kind)
{
    std::string body = content_;
    response.status = 200;
    if (kind == Fault::Kind::lfsPointer) {
        body = "version https://git-lfs.github.com/spec/v1\noid sha256:" + sha256Hex(content_) + "\nsize " +
               std::to_string(content_.size()) + "\n";
    } else if (kind == Fault::Kind::htmlPage) {
        body = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
    } else if (kind == Fault::Kind::shortBody) {
        body.resize(body.size() / 2);
    } else if (kind == Fault::Kind::rangeFromStart) {
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
    }
    constexpr std::size_t endlessLimit = 256 << 20;
    auto provider = [this, body, endless = kind == Fault::Kind::endlessBody](std::size_t offset, httplib::DataSink& sink) {
        std::lock_guard providing(mutex_);
        if (offset == 0) {
            bytesSent_ += body.size();
            // Ending with false closes the connection at once, which ends the body; httplib would
            // otherwise hold it open for its keep-alive wait.
            if (!sink.write(body.data(), body.size()) || !endless)
                return false;
        }
        const std::string filler(64 * 1024, 'x');
        if (offset >= endlessLimit || !sink.write(filler.data(), filler.size())) {
            sink.done();
            return false;
        }
        bytesSent_ += filler.size();
        return true;
    };
    response.set_content_provider("application/octet-stream", provider);
}

} // namespace lirra::cleanup::testing
