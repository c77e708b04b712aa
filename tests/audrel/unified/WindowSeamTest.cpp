// The join of overlapping windows on token lists the demo model produced for real overlapping
// windows of a long recording (recorded_window_seams.txt).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "audrel/asr/tdt/ChunkProcessor.h"
#include "audrel/asr/unified/Tokenizer.h"

namespace audrel {
namespace {

const std::string sourceDir = LIRRA_SOURCE_DIR;

// One recorded seam: the token lists of two overlapping windows and the words their join must read
// as.
struct RecordedSeam {
    std::string name;
    std::vector<TimedToken> left;
    std::vector<TimedToken> right;
    // One entry per expected word: the readings either window may give it.
    std::vector<std::vector<std::string>> words;
};

// Lets gtest name a failing parameter by its seam name instead of dumping its bytes.
void PrintTo(const RecordedSeam& seam, std::ostream* os) { *os << seam.name; }

// Each item is written "token@frame". The part before '@' becomes the token id and the part after
// it the timestamp, and the last two fields are fixed at 1.0 and 0.
std::vector<TimedToken> tokenList(std::istringstream& line)
{
    std::vector<TimedToken> tokens;
    for (std::string item; line >> item;) {
        const auto at = item.find('@');
        tokens.push_back(TimedToken {std::stoi(item.substr(0, at)), std::stoi(item.substr(at + 1)), 1.0f, 0});
    }
    return tokens;
}

// Whitespace separates words, and '|' separates the readings accepted for one word.
std::vector<std::vector<std::string>> readings(std::istringstream& line)
{
    std::vector<std::vector<std::string>> words;
    for (std::string item; line >> item;) {
        std::vector<std::string>& choices = words.emplace_back();
        std::istringstream alternatives(item);
        for (std::string word; std::getline(alternatives, word, '|');)
            choices.push_back(word);
    }
    return words;
}

// The file is read line by line. A "seam N" line opens a new entry, "left", "right" and "words"
// lines fill the latest entry, and lines of any other kind are ignored.
std::vector<RecordedSeam> recordedSeams()
{
    std::ifstream file(sourceDir + "/tests/audrel/unified/recorded_window_seams.txt");
    std::vector<RecordedSeam> seams;
    for (std::string text; std::getline(file, text);) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        if (kind == "seam") {
            std::string number;
            line >> number;
            seams.push_back(RecordedSeam {"Seam" + number, {}, {}, {}});
        } else if (kind == "left") {
            seams.back().left = tokenList(line);
        } else if (kind == "right") {
            seams.back().right = tokenList(line);
        } else if (kind == "words") {
            seams.back().words = readings(line);
        }
    }
    return seams;
}

const Tokenizer& demoTokenizer()
{
    // The static tokenizer reads the vocabulary once and shares it across every seam and both
    // tests.
    static const Tokenizer tokenizer(sourceDir + "/models/demo/vocab.json");
    return tokenizer;
}

// Lower-case words without punctuation.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) {
        std::string plain;
        // Only letters, digits and apostrophes are kept, lower-cased. A word reduced to nothing is
        // dropped, so stray punctuation does not count as a word.
        for (const char c : word) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'')
                plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!plain.empty())
            words.push_back(plain);
    }
    return words;
}

bool readAs(const std::vector<std::string>& words, const std::vector<std::vector<std::string>>& expected)
{
    // A differing word count fails at once. Otherwise each word must match one of the readings at
    // the same position.
    if (words.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (std::find(expected[i].begin(), expected[i].end(), words[i]) == expected[i].end())
            return false;
    }
    return true;
}

class RecordedWindowSeamTest : public ::testing::TestWithParam<RecordedSeam> {};

// Each spoken word once, none lost where one window heard it, and the left window's tokens all
// before the right window's: a join that keeps both windows' tokens for one stretch of audio
// lets the final sort by frame splice two words into one.
TEST_P(RecordedWindowSeamTest, JoinsTheWindowsWordForWordInTimeOrder)
{
    const RecordedSeam& seam = GetParam();
    // An empty sample source and a default config suffice because only mergeChunks is used. It
    // joins the two token lists given the tokenizer's splice-safe ids.
    const ChunkProcessor merger(std::make_shared<ArrayAudioSampleSource>(std::span<const float>()), ASRConfig {});
    const auto merged = merger.mergeChunks(
        seam.left, seam.right, ChunkProcessor::spliceSafeTokenIds(demoTokenizer().vocabulary()));

    std::vector<int> ids;
    for (const TimedToken& token : merged)
        ids.push_back(token.token);
    const std::string text = demoTokenizer().decode(ids);
    EXPECT_TRUE(readAs(wordsOf(text), seam.words)) << text;
    // Timestamps must not decrease across the merged list, so no right-window token lands before a
    // left-window one.
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end(),
        [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; }))
        << text;
}

// Each seam becomes its own test case, named after its "seam" line.
INSTANTIATE_TEST_SUITE_P(DemoModel, RecordedWindowSeamTest, ::testing::ValuesIn(recordedSeams()),
    [](const auto& info) { return info.param.name; });

TEST(RecordedWindowSeamFileTest, HoldsEverySeamWhole)
{
    const auto seams = recordedSeams();
    // The seventeen seams in the file must all parse with left tokens, right tokens and expected
    // words. A short or truncated file fails here rather than silently shrinking the parameterised
    // suite.
    ASSERT_EQ(seams.size(), 17u);
    for (const RecordedSeam& seam : seams) {
        EXPECT_FALSE(seam.left.empty()) << seam.name;
        EXPECT_FALSE(seam.right.empty()) << seam.name;
        EXPECT_FALSE(seam.words.empty()) << seam.name;
    }
}

} // namespace
} // namespace audrel
