#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/Error.h"

namespace lirra::cleanup {

class LocalModelFileError : public Error {
public:
    enum class Reason { unreadable, notQwen3Chat };

    explicit LocalModelFileError(Reason reason) : reason_(reason) {}
    Reason reason() const { return reason_; }
    std::string description() const override;

private:
    Reason reason_;
};

// A cleanup model the user chose on their own disk in place of the published download. The
// cleanup prompt is written in Qwen3's chat, so the file must be a GGUF that llama.cpp opens
// and whose chat template is Qwen3's; its weights are loaded, and judged, by the cleaner.
class LocalModelFile {
public:
    // Throws LocalModelFileError. Reads the vocabulary and metadata only, not the weights.
    static void check(const std::filesystem::path& file);
    // ChatML's turn markers and Qwen3's reasoning tags.
    static bool isQwen3ChatTemplate(std::string_view chatTemplate);
};

} // namespace lirra::cleanup
