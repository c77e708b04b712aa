#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audrel/asr/Language.h"
#include "audrel/asr/Vocabulary.h"

namespace audrel {

// Script filtering of joint decisions through the top-K candidates (the language hint).
struct TokenLanguageFilter {
    struct Choice {
        int token = 0;
        float probability = 0; // softmax over all K logits; 0 when the largest is not finite
    };

    // The 44 ids replaced for Latin languages other than English.
    static const std::array<int, 44> englishBlocklistIds;

    static bool isAllowed(char32_t scalar, Script script);
    // The text with every "▁" removed; true when every scalar of it is allowed (invalid UTF-8
    // never is).
    static bool isMadeOfScript(std::string_view text, Script script);
    static std::string withoutWordBoundary(std::string_view text);

    // Among the candidates with a non-empty text (without "▁") made only of allowed scalars, the
    // one with the highest logit, the first on equal logits.
    static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
        const Vocabulary& vocabulary, Script preferredScript);

    static bool isEnglishBlocklisted(int token);

    // The highest-logit candidate that is neither blank nor blocklisted and whose text (without
    // "▁") is non-empty and made only of Latin scalars.
    static std::optional<Choice> applyEnglishBlocklist(const std::vector<int>& topKIds,
        const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId);

    static float softmaxProbability(const std::vector<float>& logits, std::size_t index);
};

} // namespace audrel
