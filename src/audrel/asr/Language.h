#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace audrel {

enum class Script { latin, cyrillic, greek };

// The optional recognition-language hint, in its declared order.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

// Every case, in order.
const std::array<Language, 28>& allLanguages();

std::string_view rawValue(Language language);
// Unknown strings give no language.
std::optional<Language> languageFromRawValue(std::string_view rawValue);
Script script(Language language);

} // namespace audrel
