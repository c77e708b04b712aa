/*
 * Builds the standard model source from a fixed address, byte count and digest. An environment
 * variable may replace the address but never the size or digest.
 */
#include "cleanup/CleanupModelSource.h"

#include <cstdlib>
#include <string_view>

namespace lirra::cleanup {

namespace {

// A full revision id, so that the download never follows a moving branch.
constexpr std::string_view hubURL =
    "https://huggingface.co/Audrelab/kelvora-qwen3-0.6b-gguf/resolve/"
    "0000000000000000000000000000000000000000/gguf/qwen3-0.6b-ft.gguf";
constexpr std::string_view modelDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// Only the scheme prefix is checked; the rest of the value is used as it stands.
bool isWebAddress(std::string_view value)
{
    return value.starts_with("https://") || value.starts_with("http://");
}

} // namespace

CleanupModelSource CleanupModelSource::standard()
{
    CleanupModelSource source{std::string(hubURL), standardByteCount, std::string(modelDigest)};
    const std::string variable(mirrorVariable);
    // Example: with the variable unset or set to an ftp address, the fixed address stays.
    if (const char* mirror = std::getenv(variable.c_str()); mirror && isWebAddress(mirror))
        source.url = mirror;
    return source;
}

} // namespace lirra::cleanup
