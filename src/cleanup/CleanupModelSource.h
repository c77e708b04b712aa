#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lirra::cleanup {

// Where the cleanup model comes from and how to know it: the download address, the exact size
// and the SHA-256 digest of the file. standard() is the one place that names the published model.
struct CleanupModelSource {
    std::string url;
    std::int64_t byteCount = 0;
    std::string sha256; // 64 lower-case hexadecimal digits

    // The published model: gguf/qwen3-0.6b-ft.gguf of the model hub repository
    // Audrelab/kelvora-qwen3-0.6b-gguf at a fixed commit. The environment variable
    // LIRRA_CLEANUP_MODEL_URL (an http or https address) replaces the address for a mirror; the
    // size and digest stay, so a mirror must serve the very same file.
    static CleanupModelSource standard();

    static constexpr std::string_view mirrorVariable = "LIRRA_CLEANUP_MODEL_URL";
    static constexpr std::int64_t standardByteCount = 396704480;
};

} // namespace lirra::cleanup
