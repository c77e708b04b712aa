/*
 * Proposes draft tokens by finding the answer's trailing tokens in the dictation and copying what
 * followed. The previous proposal is judged at the next call, and misses in a row raise the number
 * of tokens a match needs.
 */
#include "cleanup/PromptLookup.h"

#include <algorithm>
#include <utility>

namespace lirra::cleanup {

PromptLookup::PromptLookup(std::vector<llama_token> dictation, Rules rules)
    : dictation_(std::move(dictation)), rules_(rules)
{
}

std::vector<llama_token> PromptLookup::draft(std::span<const llama_token> answer, int room)
{
    const int length = std::min(rules_.draftLength, room);
    // With no room the pending judgement stays for a later call.
    if (length <= 0)
        return {};
    if (proposedAt_ > 0) {
        // With 4 tokens proposed, taking 2 resets missed_ (4 >= 4); taking 1 adds one miss.
        missed_ = 2 * taken(answer) >= proposed_ ? 0 : missed_ + 1;
        proposedAt_ = 0;
    }
    // Each miss lengthens the shortest end: shortestMatch 2 after 3 misses needs 5 tokens.
    const int shortest = std::max(rules_.shortestMatch, 1) + missed_;
    // When the answer is shorter than the shortest end, the loop does not run and nothing is
    // proposed.
    const int longest = std::min(std::max(rules_.longestMatch, shortest), static_cast<int>(answer.size()));
    for (int matched = longest; matched >= shortest; --matched) {
        const int start = continuation(answer.last(static_cast<std::size_t>(matched)), cursor_);
        if (start < 0)
            continue;
        cursor_ = start;
        proposedAt_ = answer.size();
        // continuation returns a start below the dictation's size, so the clipped proposal is
        // never empty.
        const int end = std::min(start + length, static_cast<int>(dictation_.size()));
        proposed_ = end - start;
        return {dictation_.begin() + start, dictation_.begin() + end};
    }
    return {};
}

int PromptLookup::taken(std::span<const llama_token> answer) const
{
    int count = 0;
    // Counts the leading tokens of the proposal the answer repeated, stopping at the first
    // mismatch or at the answer's end.
    while (count < proposed_ && proposedAt_ + static_cast<std::size_t>(count) < answer.size()
           && answer[proposedAt_ + static_cast<std::size_t>(count)] == dictation_[static_cast<std::size_t>(cursor_ + count)])
        ++count;
    return count;
}

int PromptLookup::continuation(std::span<const llama_token> end, int from) const
{
    const auto size = static_cast<int>(dictation_.size());
    const auto matched = static_cast<int>(end.size());
    int first = -1;
    // Starting at matched keeps the window inside the dictation; start < size guarantees a token
    // follows the match.
    for (int start = matched; start < size; ++start) {
        if (!std::equal(end.begin(), end.end(), dictation_.begin() + (start - matched)))
            continue;
        if (start > from)
            return start;
        if (first < 0)
            first = start;
    }
    return first;
}

} // namespace lirra::cleanup
