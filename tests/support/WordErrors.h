#pragma once

// Word errors between a recognized text and what was said: the words (letters, digits and
// apostrophes, lower-cased) and the edit distance between two word lists.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace lirra::testing {

inline std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

inline std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Edit distance over the words said.
inline double wordErrorRate(const std::string& recognized, const std::string& said)
{
    const std::vector<std::string> reference = wordsOf(said);
    return static_cast<double>(editDistance(wordsOf(recognized), reference)) / static_cast<double>(std::max<std::size_t>(1, reference.size()));
}

} // namespace lirra::testing
