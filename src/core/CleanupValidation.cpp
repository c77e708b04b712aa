#include "core/CleanupValidation.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace lirra {

namespace {

// One user-perceived character (extended grapheme cluster). It is classified by its first code
// point, so a letter followed by combining marks is one letter and an emoji sequence one symbol.
struct Character {
    icu::UnicodeString text;
    UChar32 first;
};

struct Token {
    icu::UnicodeString text;
    int characters = 0;
    bool hasLetter = false;
};

std::vector<Character> characters(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return {}; // no tokens, so every answer is rejected
    clusters->setText(text);
    std::vector<Character> result;
    int32_t start = clusters->first();
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next())
        result.push_back({icu::UnicodeString(text, start, end - start), text.char32At(start)});
    return result;
}

bool isLetter(const Character& character)
{
    return u_isUAlphabetic(character.first);
}

bool isNumber(const Character& character)
{
    return u_getIntPropertyValue(character.first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWordPart(const Character& character)
{
    return isLetter(character) || isNumber(character) || character.first == '\'';
}

bool isDropped(const Character& character)
{
    const UChar32 c = character.first;
    return u_isUWhiteSpace(c) || c == '.' || c == ',' || c == '!' || c == '?';
}

// A full stop or comma between two number characters stays inside the token: 3.5, 1,000.
bool joinsNumbers(const std::vector<Character>& text, std::size_t index)
{
    const UChar32 c = text[index].first;
    return (c == '.' || c == ',') && index > 0 && index + 1 < text.size() && isNumber(text[index - 1])
           && isNumber(text[index + 1]);
}

void append(Token& token, const Character& character)
{
    token.text += character.text;
    ++token.characters;
    token.hasLetter = token.hasLetter || isLetter(character);
}

// Words and numbers, plus every other character that is not whitespace or . , ! ? as a token
// of its own.
std::vector<Token> tokenise(std::string_view utf8)
{
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.findAndReplace(icu::UnicodeString(u'\u2019'), icu::UnicodeString(u'\''));
    const auto all = characters(text);

    std::vector<Token> tokens;
    Token current;
    const auto endCurrent = [&] {
        if (current.characters > 0)
            tokens.push_back(std::exchange(current, {}));
    };
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (isWordPart(all[index]) || joinsNumbers(all, index)) {
            append(current, all[index]);
            continue;
        }
        endCurrent();
        if (!isDropped(all[index])) {
            append(current, all[index]);
            endCurrent();
        }
    }
    endCurrent();
    return tokens;
}

icu::UnicodeString upper(icu::UnicodeString text)
{
    return text.toUpper(icu::Locale::getRoot());
}

icu::UnicodeString lower(icu::UnicodeString text)
{
    return text.toLower(icu::Locale::getRoot());
}

// An acronym or other all-capitals word (NASA, API, 3D) must keep its case exactly.
bool isAllCapitals(const Token& token)
{
    return token.characters >= 2 && token.hasLetter && upper(token.text) == token.text;
}

bool matches(const Token& original, const Token& candidate)
{
    if (isAllCapitals(original))
        return candidate.text == original.text;
    return lower(original.text) == lower(candidate.text);
}

bool isHesitationWord(const Token& token)
{
    std::string word;
    lower(token.text).toUTF8String(word);
    return std::ranges::find(CleanupValidation::hesitationWords, word) != CleanupValidation::hesitationWords.end();
}

// Every candidate token matched in order; original tokens left unmatched must be hesitation
// words. Greedy: a hesitation word equal to the next candidate token is matched, not skipped.
bool keepsWordsInOrder(const std::vector<Token>& original, const std::vector<Token>& candidate)
{
    if (candidate.empty())
        return false;
    std::size_t matched = 0;
    for (const auto& token : original) {
        if (matched < candidate.size() && matches(token, candidate[matched]))
            ++matched;
        else if (!isHesitationWord(token))
            return false;
    }
    return matched == candidate.size();
}

template <std::size_t Count>
bool containsAny(std::string_view text, const std::array<std::string_view, Count>& sequences)
{
    return std::ranges::any_of(sequences, [text](std::string_view sequence) { return text.find(sequence) != text.npos; });
}

bool sameQuestionMarks(std::string_view candidate, std::string_view original)
{
    return std::ranges::count(candidate, '?') == std::ranges::count(original, '?');
}

} // namespace

bool CleanupValidation::canProcess(std::string_view text)
{
    return !text.empty() && text.size() <= maximumTextBytes && !containsAny(text, forbiddenSequences);
}

std::optional<std::string> CleanupValidation::accepted(std::string_view cleaned, std::string_view original)
{
    auto candidate = text::trimmed(cleaned);
    if (!canProcess(original) || candidate.empty() || candidate.size() > original.size() + maximumGrowthBytes
        || containsAny(candidate, forbiddenAnswerSequences) || !sameQuestionMarks(candidate, original))
        return std::nullopt;
    if (!keepsWordsInOrder(tokenise(original), tokenise(candidate)))
        return std::nullopt;
    return candidate;
}

} // namespace lirra
