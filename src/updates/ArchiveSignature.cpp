#include "updates/ArchiveSignature.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "updates/Base64.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {

namespace {

constexpr std::size_t publicKeyLength = 32;
constexpr std::size_t signatureLength = 64;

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

} // namespace

void verifyArchive(const std::filesystem::path& archive, std::uint64_t length, const std::string& publicKey,
                   const std::optional<std::string>& signature)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(archive, error);
    if (error || size != length)
        throw UpdaterError(UpdaterError::Kind::wrongLength,
                           "expected " + std::to_string(length) + " bytes, got " + (error ? error.message() : std::to_string(size)));
    if (!signature)
        throw UpdaterError(UpdaterError::Kind::unsigned_);
    const auto key = decodeBase64(publicKey);
    const auto signatureBytes = decodeBase64(*signature);
    if (!key || key->size() != publicKeyLength || !signatureBytes || signatureBytes->size() != signatureLength)
        throw UpdaterError(UpdaterError::Kind::badSignature, "malformed key or signature");
    std::ifstream file(archive, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.size() != length || !signatureVerifies(content, *key, *signatureBytes))
        throw UpdaterError(UpdaterError::Kind::badSignature);
}

} // namespace lirra::updates
