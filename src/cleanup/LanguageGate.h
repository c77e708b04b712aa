#pragma once

#include <string>
#include <string_view>

namespace lirra::cleanup {

// Decides whether a dictation is English, the only language the cleanup model is taught.
// Hesitation words are left out of the decision: "um" alone must not make a French sentence
// look English.
class LanguageGate {
public:
    LanguageGate() = delete;

    // The words of `text` (split at whitespace) without hesitation words, joined by single spaces.
    // A word counts as a hesitation word when it is one after trimming punctuation at both ends.
    static std::string withoutFillers(std::string_view text);

    // Whether CLD2 finds English as the dominant language of `text`. Text in which it finds no
    // language at all (empty, too short, not UTF-8) is not English.
    static bool isEnglish(std::string_view text);
};

} // namespace lirra::cleanup
