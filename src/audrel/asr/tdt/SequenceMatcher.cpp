/*
 * Finds the longest common subsequence of two token lists under a caller-supplied equality. It
 * fills a dynamic-programming table of prefix match lengths, then backtracks from the far corner
 * to collect the matched position pairs.
 */
#include "audrel/asr/tdt/SequenceMatcher.h"

#include <algorithm>

namespace audrel {

std::vector<std::pair<int, int>> SequenceMatcher::findLongestCommonSubsequence(const std::vector<IndexedToken>& left,
    const std::vector<IndexedToken>& right, const Matcher& matcher)
{
    const std::size_t rows = left.size();
    const std::size_t columns = right.size();
    if (rows == 0 || columns == 0)
        return {};
    // table[i][j]: LCS length of left[0..<i] and right[0..<j].
    std::vector<int> table((rows + 1) * (columns + 1), 0);
    // The table is stored flat in row-major order with columns + 1 entries per row. Row 0 and
    // column 0 stay zero as the empty-prefix base case.
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return table[i * (columns + 1) + j]; };
    for (std::size_t i = 1; i <= rows; ++i) {
        for (std::size_t j = 1; j <= columns; ++j) {
            if (matcher(left[i - 1], right[j - 1]))
                at(i, j) = at(i - 1, j - 1) + 1;
            else
                at(i, j) = std::max(at(i - 1, j), at(i, j - 1));
        }
    }
    std::vector<std::pair<int, int>> pairs;
    std::size_t i = rows;
    std::size_t j = columns;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            pairs.emplace_back(static_cast<int>(i - 1), static_cast<int>(j - 1));
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    // Backtracking collects pairs from the ends of both lists, so they come out in decreasing
    // order until reversed. Example: left [a, b] and right [b] give the single pair (1, 0).
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace audrel
