/*
 * Picks a replacement token from a joint step's top-K candidates by script. Each candidate's
 * vocabulary text has its word-boundary marks removed and is then decoded from UTF-8 scalar by
 * scalar and checked against per-script code-point ranges. bestInScript is the shared search:
 * filterTopK calls it with every candidate eligible, and applyEnglishBlocklist calls it with the
 * blank id and a fixed id list excluded and Latin required. The chosen candidate's probability is
 * a softmax over all K logits, eligible or not.
 */
#include "audrel/asr/tdt/decoder/TokenLanguageFilter.h"

#include <algorithm>
#include <cmath>

#include "audrel/shared/ASRConstants.h"

namespace audrel {

namespace {

// This value lies outside every range isAllowed accepts, so one malformed sequence makes a text
// fail any script.
constexpr char32_t invalidScalar = 0xFFFFFFFF;

// Decodes the next UTF-8 scalar; invalidScalar for malformed input.
char32_t nextScalar(std::string_view text, std::size_t& position)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(position);
    std::size_t length = 0;
    char32_t scalar = 0;
    // The lead-byte pattern sets the sequence length and keeps the payload bits. Example: "é" is
    // C3 A9; C3 gives length 2 and payload 0x03, then (0x03 << 6) | 0x29 is 0xE9.
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        ++position;
        return invalidScalar;
    }
    // A sequence cut off by the end of the text consumes the rest, so the caller's loop ends.
    if (position + length > text.size()) {
        position = text.size();
        return invalidScalar;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(position + i);
        // A bad continuation byte is not consumed: decoding resumes at it as a new lead byte.
        if ((next & 0xC0) != 0x80) {
            position += i;
            return invalidScalar;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    position += length;
    return scalar;
}

bool inRange(char32_t scalar, char32_t low, char32_t high) { return scalar >= low && scalar <= high; }

std::optional<std::string_view> textOf(const Vocabulary& vocabulary, int token)
{
    const auto found = vocabulary.find(token);
    if (found == vocabulary.end())
        return std::nullopt;
    return std::string_view(found->second);
}

// The highest-logit candidate (the first on equal logits) that `eligible` lets through and whose
// text, without "▁", is non-empty and made only of the script's scalars.
template <typename Eligible>
std::optional<TokenLanguageFilter::Choice> bestInScript(const std::vector<int>& topKIds,
    const std::vector<float>& topKLogits, const Vocabulary& vocabulary, Script script, Eligible eligible)
{
    // Only positions present in both lists are considered.
    const std::size_t count = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        if (!eligible(topKIds[i]))
            continue;
        const auto text = textOf(vocabulary, topKIds[i]);
        if (!text || TokenLanguageFilter::withoutWordBoundary(*text).empty()
            || !TokenLanguageFilter::isMadeOfScript(*text, script))
            continue;
        // NaN logits are skipped because a NaN chosen as best could never be displaced, since
        // every comparison with it is false.
        if (std::isnan(topKLogits[i]))
            continue;
        // Strict greater-than keeps the earlier candidate on a tie.
        if (!best || topKLogits[i] > topKLogits[*best])
            best = i;
    }
    if (!best)
        return std::nullopt;
    // The probability uses the whole logits list, so ineligible candidates still take part of the
    // mass.
    return TokenLanguageFilter::Choice {topKIds[*best], TokenLanguageFilter::softmaxProbability(topKLogits, *best)};
}

} // namespace

const std::array<int, 44> TokenLanguageFilter::englishBlocklistIds {506, 1502, 575, 1976, 2530, 1180, 3247, 1868, 1050,
    7603, 1974, 5831, 1647, 3109, 924, 4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980,
    1491, 3592, 2681, 1960, 547, 2336, 750, 1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};

bool TokenLanguageFilter::isAllowed(char32_t scalar, Script script)
{
    switch (script) {
    case Script::latin:
        // Latin accepts printable ASCII plus 0x7F, Latin-1 Supplement, Latin Extended-A and -B,
        // combining diacritics and Latin Extended Additional; control characters below 0x20 fail
        // every script.
        return inRange(scalar, 0x20, 0x7F) || inRange(scalar, 0xA0, 0xFF) || inRange(scalar, 0x100, 0x24F)
            || inRange(scalar, 0x300, 0x36F) || inRange(scalar, 0x1E00, 0x1EFF);
    case Script::cyrillic:
        // Cyrillic and Greek accept the ASCII space, digits and punctuation but not the ASCII
        // letters 0x41–0x5A and 0x61–0x7A. Example: "hello" fails Cyrillic at 'h' (0x68).
        return inRange(scalar, 0x20, 0x40) || inRange(scalar, 0x5B, 0x60) || inRange(scalar, 0x7B, 0x7F)
            || inRange(scalar, 0x400, 0x4FF);
    case Script::greek:
        // Greek adds 0x300–0x3FF, which covers combining diacritics and the Greek block, and Greek
        // Extended.
        return inRange(scalar, 0x20, 0x40) || inRange(scalar, 0x5B, 0x60) || inRange(scalar, 0x7B, 0x7F)
            || inRange(scalar, 0x300, 0x3FF) || inRange(scalar, 0x1F00, 0x1FFF);
    }
    return false;
}

std::string TokenLanguageFilter::withoutWordBoundary(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::size_t position = 0;
    while (position < text.size()) {
        // The mark is matched as a whole byte sequence, so only full occurrences are removed,
        // wherever they stand in the text.
        if (text.substr(position, mark.size()) == mark) {
            position += mark.size();
            continue;
        }
        result += text[position++];
    }
    return result;
}

bool TokenLanguageFilter::isMadeOfScript(std::string_view text, Script script)
{
    // A text that is empty after stripping passes here; bestInScript rejects that case separately.
    const std::string stripped = withoutWordBoundary(text);
    std::size_t position = 0;
    while (position < stripped.size()) {
        if (!isAllowed(nextScalar(stripped, position), script))
            return false;
    }
    return true;
}

float TokenLanguageFilter::softmaxProbability(const std::vector<float>& logits, std::size_t index)
{
    if (index >= logits.size())
        return 0;
    // Subtracting the largest logit keeps exp from overflowing without changing the ratio.
    float largest = -INFINITY;
    for (float logit : logits)
        largest = std::max(largest, logit);
    // When every logit is -infinity, or the maximum is +infinity, the ratio is undefined, so 0 is
    // returned.
    if (!std::isfinite(largest))
        return 0;
    double sum = 0;
    for (float logit : logits)
        sum += std::exp(static_cast<double>(logit) - largest);
    // Example: logits [2, 1, 0] with index 0 give exp(0) / (1 + e^-1 + e^-2) = 1 / 1.503 ≈ 0.665.
    const double probability = std::exp(static_cast<double>(logits[index]) - largest) / sum;
    return static_cast<float>(probability);
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(const std::vector<int>& topKIds,
    const std::vector<float>& topKLogits, const Vocabulary& vocabulary, Script preferredScript)
{
    return bestInScript(topKIds, topKLogits, vocabulary, preferredScript, [](int) { return true; });
}

bool TokenLanguageFilter::isEnglishBlocklisted(int token)
{
    // Linear search over the fixed 44-entry list.
    return std::find(englishBlocklistIds.begin(), englishBlocklistIds.end(), token) != englishBlocklistIds.end();
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::applyEnglishBlocklist(const std::vector<int>& topKIds,
    const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId)
{
    // Blank is excluded here, so a blank top candidate is also replaced by the best Latin token
    // that is not blocklisted; nullopt means no candidate qualified.
    return bestInScript(topKIds, topKLogits, vocabulary, Script::latin,
        [blankId](int candidate) { return candidate != blankId && !isEnglishBlocklisted(candidate); });
}

} // namespace audrel
