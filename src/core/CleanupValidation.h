#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lirra {

// The gate around the cleanup model: which transcripts it may see, and whether its answer may
// replace the transcript. An answer passes only when it keeps the original's words in order and
// drops nothing but hesitation words; apart from that only whitespace, full stops, commas,
// exclamation marks and letter case may change (question marks keep their number, all-capitals
// words their case).
struct CleanupValidation {
    // Compared in lower case.
    static constexpr std::array<std::string_view, 5> hesitationWords{"um", "uh", "umm", "uhh", "erm"};

    // Texts containing any of these (case-sensitive) never reach the model: its own prompt markers,
    // code fences, quotations and web addresses are text it must not touch.
    static constexpr std::array<std::string_view, 8> forbiddenSequences{
        "<|", "|>", "```", "\"", "\u201C" /* “ */, "\u201D" /* ” */, "http", "www."};

    // An answer containing these has leaked the model's prompt markup or its reasoning.
    static constexpr std::array<std::string_view, 2> forbiddenAnswerSequences{"<|", "<think>"};

    static constexpr std::size_t maximumTextBytes = 4000;
    static constexpr std::size_t maximumGrowthBytes = 80;

    static bool canProcess(std::string_view text);

    // The answer trimmed of whitespace and line breaks at both ends when it is acceptable for the
    // original; absent when it is not.
    static std::optional<std::string> accepted(std::string_view cleaned, std::string_view original);
};

} // namespace lirra
