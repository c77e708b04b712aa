#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "audrel/asr/tdt/TimedToken.h"

namespace audrel {

struct SequenceMatcher {
    using Matcher = std::function<bool(const IndexedToken&, const IndexedToken&)>;

    // The longest common subsequence under `matcher` as (left position, right position) pairs
    // in increasing order. Backtracking takes a pair when the two tokens match, otherwise
    // steps back in `left` when the value above is strictly greater than the one to the left,
    // else in `right`.
    static std::vector<std::pair<int, int>> findLongestCommonSubsequence(const std::vector<IndexedToken>& left,
        const std::vector<IndexedToken>& right, const Matcher& matcher);
};

} // namespace audrel
