#include "cleanup/PromptLookup.h"

#include <algorithm>

namespace lirra::cleanup {

PromptLookup::PromptLookup(std::vector<llama_token> dictation, Rules rules)
    : dictation_(std::move(dictation)), rules_(rules)
{
}

std::vector<llama_token> PromptLookup::draft(std::span<const llama_token> answer, int room)
{
    const int length = std::min(rules_.draftLength, room);
    if (length <= 0)
        return {};
    const int longest = std::min(rules_.longestMatch, static_cast<int>(answer.size()));
    for (int matched = longest; matched >= std::max(rules_.shortestMatch, 1); --matched) {
        const int start = continuation(answer.last(static_cast<std::size_t>(matched)), cursor_);
        if (start < 0)
            continue;
        cursor_ = start;
        const int end = std::min(start + length, static_cast<int>(dictation_.size()));
        return {dictation_.begin() + start, dictation_.begin() + end};
    }
    return {};
}

int PromptLookup::continuation(std::span<const llama_token> end, int from) const
{
    const auto size = static_cast<int>(dictation_.size());
    const auto matched = static_cast<int>(end.size());
    int first = -1;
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
