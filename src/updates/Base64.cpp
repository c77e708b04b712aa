/*
 * Decodes and encodes standard padded base64 through OpenSSL's block functions. Decoding first
 * runs strict checks that OpenSSL does not make, then cuts the zero bytes OpenSSL produces for the
 * padding.
 */
#include "updates/Base64.h"

#include <openssl/evp.h>

namespace lirra::updates {

namespace {

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text)
{
    text = trimmed(text);
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // At most two '=' count as padding. A third, as in "A===", stays in the body and is rejected
    // by the character check below.
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!isBase64Character(text[i]))
            return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    // EVP_DecodeBlock counts the padding as zero bytes; they are cut below.
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // With 4 characters and one '=', the buffer holds 3 bytes and EVP_DecodeBlock reports 3, so 2
    // are kept.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

std::string encodeBase64(std::string_view bytes)
{
    // Leaves room for the terminating NUL that EVP_EncodeBlock writes. For example, 5 bytes encode
    // to 8 characters, so 9 are reserved and the resize keeps 8.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

} // namespace lirra::updates
