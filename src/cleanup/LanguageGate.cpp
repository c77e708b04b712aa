/*
 * Splits dictation text into code points with ICU, drops the whitespace-separated words that are
 * hesitation words once punctuation is trimmed from their ends, and asks CLD2 whether text is
 * dominantly English. Both entry points are stateless; the cleaner passes the output of
 * withoutFillers to isEnglish.
 */
#include "cleanup/LanguageGate.h"

#include <algorithm>
#include <climits>
#include <cstdio> // compact_lang_det.h uses FILE without including it
#include <vector>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/CleanupValidation.h"

namespace lirra::cleanup {

namespace {

// One decoded code point and its byte range [begin, end) in the original text, so words can be cut
// from the original bytes rather than re-encoded.
struct CodePoint {
    std::size_t begin;
    std::size_t end;
    UChar32 value;
};

std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> points;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t begin = offset;
        UChar32 value = 0;
        // U8_NEXT always moves offset forward, even over an ill-formed sequence, for which it
        // yields a negative value; the loop therefore ends and bad bytes become points below zero.
        U8_NEXT(data, offset, length, value);
        points.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(offset), value});
    }
    return points;
}

// Negative values (ill-formed bytes) are neither whitespace nor punctuation, so they stay inside a
// word.
bool isWhitespace(UChar32 value)
{
    return value >= 0 && u_isUWhiteSpace(value);
}

bool isPunctuation(UChar32 value)
{
    return value >= 0 && u_ispunct(value);
}

// A word made only of punctuation, such as "...", trims to nothing and is kept. "Um," trims to
// "Um", lowercases (ASCII letters only) to "um", and is then looked up among the hesitation words.
bool isHesitation(std::string_view text, const std::vector<CodePoint>& word)
{
    auto first = word.begin();
    auto last = word.end();
    while (first != last && isPunctuation(first->value))
        ++first;
    while (last != first && isPunctuation(std::prev(last)->value))
        --last;
    if (first == last)
        return false;
    std::string lower(text.substr(first->begin, std::prev(last)->end - first->begin));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const auto& fillers = CleanupValidation::hesitationWords;
    return std::find(fillers.begin(), fillers.end(), lower) != fillers.end();
}

} // namespace

std::string LanguageGate::withoutFillers(std::string_view text)
{
    std::string joined;
    std::vector<CodePoint> word;
    auto finishWord = [&] {
        // Runs of whitespace give empty words, which are skipped, so "  um, hello\tthere " becomes
        // "hello there".
        if (!word.empty() && !isHesitation(text, word)) {
            if (!joined.empty())
                joined += ' ';
            joined += text.substr(word.front().begin, word.back().end - word.front().begin);
        }
        word.clear();
    };
    for (const CodePoint& point : codePoints(text)) {
        if (isWhitespace(point.value))
            finishWord();
        else
            word.push_back(point);
    }
    finishWord();
    return joined;
}

bool LanguageGate::isEnglish(std::string_view text)
{
    // Text longer than INT_MAX cannot be passed as CLD2's int length.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {};
    double scores[3] = {};
    int textBytes = 0;
    bool reliable = false;
    int validBytes = 0;
    // validBytes is the length of the valid UTF-8 prefix, so requiring it to equal the whole size
    // rejects text with any invalid sequence.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints, 0, languages,
                                            percents, scores, nullptr, &textBytes, &reliable, &validBytes);
    // CLD2 answers English by default when it recognises nothing; its own finding is the first
    // of the three languages it reports, which stays unknown in that case.
    return validBytes == static_cast<int>(text.size()) && languages[0] == CLD2::ENGLISH;
}

} // namespace lirra::cleanup
