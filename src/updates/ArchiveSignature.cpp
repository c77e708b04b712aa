#include "updates/ArchiveSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "updates/Base64.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {

namespace {

constexpr std::size_t publicKeyLength = 32;
constexpr std::size_t signatureLength = 64;

using KeyBytes = std::array<unsigned char, publicKeyLength>;

// y (little-endian, sign bit of x cleared) of the eight points of small order: 0 (order 4),
// 1 (the identity), p - 1 (order 2) and the two of order 8.
constexpr std::array<KeyBytes, 5> smallOrderY { {
    {},
    { 0x01 },
    { 0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
    { 0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
      0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05 },
    { 0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
      0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a },
} };

// y >= p = 2^255 - 19: bytes ed..ff of the lowest, ff in between and 7f at the top.
bool nonCanonical(const KeyBytes& y)
{
    return y[0] >= 0xed && std::all_of(y.begin() + 1, y.end() - 1, [](unsigned char byte) { return byte == 0xff; })
        && y.back() == 0x7f;
}

bool signatureVerifies(const std::string& message, const std::string& key, const std::string& signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!publicKey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // Ed25519 signs the whole message in one pass.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The file's bytes, which must be `length`, read through one descriptor.
std::string readWhole(const std::filesystem::path& archive, std::uint64_t length)
{
    const int descriptor = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        throw UpdaterError(UpdaterError::Kind::downloadFailed, archive.string() + ": " + std::strerror(errno));
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(::fdopen(descriptor, "rb"), &std::fclose);
    struct stat status {};
    if (!file) {
        ::close(descriptor);
        throw UpdaterError(UpdaterError::Kind::downloadFailed, archive.string());
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        throw UpdaterError(UpdaterError::Kind::downloadFailed, archive.string() + " is not a regular file");
    const auto wrongLength = [length](std::uint64_t got) {
        return UpdaterError(UpdaterError::Kind::wrongLength, "expected " + std::to_string(length) + " bytes, got " + std::to_string(got));
    };
    if (static_cast<std::uint64_t>(status.st_size) != length)
        throw wrongLength(static_cast<std::uint64_t>(status.st_size));
    std::string content(length, '\0');
    const std::size_t read = std::fread(content.data(), 1, content.size(), file.get());
    if (read != length || std::fgetc(file.get()) != EOF)
        throw wrongLength(read);
    return content;
}

} // namespace

std::optional<std::string> decodePublicKey(const std::string& base64)
{
    auto key = decodeBase64(base64);
    if (!key || key->size() != publicKeyLength)
        return std::nullopt;
    KeyBytes y;
    std::copy(key->begin(), key->end(), y.begin());
    y.back() &= 0x7f;
    if (nonCanonical(y) || std::find(smallOrderY.begin(), smallOrderY.end(), y) != smallOrderY.end())
        return std::nullopt;
    return key;
}

std::string readVerifiedArchive(const std::filesystem::path& archive, std::uint64_t length, const std::string& publicKey,
                                const std::optional<std::string>& signature)
{
    if (!signature)
        throw UpdaterError(UpdaterError::Kind::unsigned_);
    const auto key = decodePublicKey(publicKey);
    const auto signatureBytes = decodeBase64(*signature);
    if (!key || !signatureBytes || signatureBytes->size() != signatureLength)
        throw UpdaterError(UpdaterError::Kind::badSignature, "malformed key or signature");
    // Ed25519 (not its prehashed variant, which releases are not signed with) takes the whole
    // message at once in OpenSSL, so the archive is held in memory, at most the size the
    // updater accepts, and unpacked from there.
    const std::string content = readWhole(archive, length);
    if (!signatureVerifies(content, *key, *signatureBytes))
        throw UpdaterError(UpdaterError::Kind::badSignature);
    return content;
}

} // namespace lirra::updates
