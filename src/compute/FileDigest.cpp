/*
 * Computes the SHA-256 of a file with OpenSSL's EVP interface and returns it as lower-case hex.
 * The file is read in 1 MiB chunks through a raw descriptor, and ClosedOnExit closes it on every
 * exit path. The cancel flag is checked before each read.
 */
#include "compute/FileDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <openssl/evp.h>

namespace lirra::compute {

namespace {

// One 1 MiB buffer, allocated once per call.
constexpr std::size_t chunkBytes = 1 << 20;

// Closes the descriptor in its destructor, so it is also closed when an exception leaves the
// function.
struct ClosedOnExit {
    int descriptor;
    ~ClosedOnExit() { ::close(descriptor); }
};

// Each byte becomes two digits, high half first: 0xA5 gives "a5".
std::string hexadecimal(const unsigned char* bytes, unsigned length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string sha256Hex(const std::filesystem::path& path, const std::atomic<bool>& cancelled)
{
    // O_CLOEXEC keeps the descriptor out of any program this process starts with exec.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "Could not read " + path.filename().string());
    const ClosedOnExit closer{descriptor};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::vector<char> chunk(chunkBytes);
    for (;;) {
        // Checked before every read, so a cancellation takes effect within one chunk.
        if (cancelled.load())
            throw asio::system_error(asio::error::operation_aborted);
        const ssize_t read = ::read(descriptor, chunk.data(), chunk.size());
        // An interrupted read is retried, not reported as a failure.
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw std::system_error(errno, std::generic_category(), "Could not read " + path.filename().string());
        // A zero-byte read marks the end of the file; an empty file yields the digest of no bytes.
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // OpenSSL sets length; for SHA-256 it is 32, which becomes 64 digits.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hexadecimal(digest, length);
}

} // namespace lirra::compute
