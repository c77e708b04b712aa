/*
 * Maps each Language to its code string and script through one constant table whose rows follow
 * the enum's declared order. Lookups from a Language index the table by the enum's integer value,
 * so adding or reordering a case needs the same change in the table. The reverse lookup scans the
 * rows in order and compares codes exactly.
 */
#include "audrel/asr/Language.h"

namespace audrel {

namespace {

struct LanguageEntry {
    Language language;
    std::string_view rawValue;
    Script script;
};

// Row i must describe the Language whose integer value is i. entry() indexes by that value without
// checking, so a mismatched row silently returns the wrong code or script.
constexpr std::array<LanguageEntry, 28> entries {{
    {Language::english, "en", Script::latin},
    {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},
    {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},
    {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},
    {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},
    {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},
    {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},
    {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},
    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},
    {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},
    {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},
    {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},
    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic},
    {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},
    {Language::greek, "el", Script::greek},
}};

const LanguageEntry& entry(Language language) { return entries[static_cast<std::size_t>(language)]; }

} // namespace

const std::array<Language, 28>& allLanguages()
{
    // The list is built once on the first call from the table's first column, so it has the enum's
    // declared order.
    static const std::array<Language, 28> languages = [] {
        std::array<Language, 28> result {};
        for (std::size_t i = 0; i < entries.size(); ++i)
            result[i] = entries[i].language;
        return result;
    }();
    return languages;
}

std::string_view rawValue(Language language) { return entry(language).rawValue; }

std::optional<Language> languageFromRawValue(std::string_view value)
{
    // The comparison is exact and case-sensitive, so "EN" or "en-US" yields std::nullopt.
    for (const auto& candidate : entries) {
        if (candidate.rawValue == value)
            return candidate.language;
    }
    return std::nullopt;
}

Script script(Language language) { return entry(language).script; }

} // namespace audrel
