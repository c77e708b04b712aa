/*
 * UTF-8 text helpers built on ICU. They walk the bytes with ICU's UTF-8 macros, which report an
 * ill-formed sequence as a negative character. Trimming stops at such a sequence, `wellFormedUtf8`
 * replaces it, and `withoutControlCharacters` keeps it.
 */
#include "core/Text.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lirra::text {

namespace {

bool isWhitespaceOrLineBreak(UChar32 c)
{
    // NEL, line separator and paragraph separator also count as characters to trim.
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Calls visit(character, its bytes) for each character of UTF-8 text; the character is negative
// for an ill-formed sequence.
template <class Visit>
void eachCharacter(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c;
        // `U8_NEXT` always advances `at` by at least one byte, even for an ill-formed sequence, so
        // the loop ends.
        U8_NEXT(bytes, at, length, c);
        visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
}

} // namespace

std::string trimmed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence at the start ends the trimming, so such bytes stay in the result.
        if (c < 0 || !isWhitespaceOrLineBreak(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Walks backwards one character at a time, never past `begin`.
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !isWhitespaceOrLineBreak(c))
            break;
        end = previous;
    }
    // An all-whitespace input leaves `end` equal to `begin` and gives an empty string.
    return std::string(text.substr(begin, end - begin));
}

std::string wellFormedUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Each ill-formed sequence becomes the three-byte encoding of U+FFFD, so the result can be
    // longer than the reserved size.
    eachCharacter(text, [&result](UChar32 c, std::string_view bytes) { result += c < 0 ? "\xEF\xBF\xBD" : bytes; });
    return result;
}

std::string withoutControlCharacters(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    eachCharacter(text, [&result](UChar32 c, std::string_view bytes) {
        // Only the Cc category is removed; ill-formed bytes pass through. For example, "a\tb"
        // gives "ab".
        if (c < 0 || u_charType(c) != U_CONTROL_CHAR)
            result += bytes;
    });
    return result;
}

std::int64_t wordCount(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // Uses the root locale's rules; if ICU cannot create the iterator, every text counts as 0
    // words.
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return 0;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    words->setText(unicode);
    std::int64_t count = 0;
    words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
        // Segments with status `UBRK_WORD_NONE` (spaces and punctuation) are not counted. For
        // example, "Hi, there!" counts 2.
        if (words->getRuleStatus() != UBRK_WORD_NONE)
            ++count;
    }
    return count;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Checking the sizes first keeps the three-iterator `std::equal` within `b`. Bytes outside A–Z
    // are compared unchanged.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string latin1(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string converted;
    converted.reserve(text.size());
    for (int32_t next = 0; next < length;) {
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Code points up to U+00FF become one byte; ill-formed sequences and higher characters
        // become '?'. For example, "é" gives the byte 0xE9 and "€" gives '?'.
        converted.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return converted;
}

} // namespace lirra::text
