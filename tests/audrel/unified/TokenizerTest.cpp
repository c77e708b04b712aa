/*
 * Tests a vocabulary loader that reads a JSON object of string pieces into two tables: a raw key
 * table and an integer id table. It also decodes lists of ids into text. Each test writes
 * vocab.json into the fixture's temporary folder through load and builds a Tokenizer from that
 * path, so each call replaces the file the previous call wrote. The tests fix which keys count as
 * ids, how word marks, unknown ids and outer whitespace decode, and which errors malformed or
 * missing files raise.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <system_error>

#include "DownloadTestSupport.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/unified/Tokenizer.h"

namespace audrel {
namespace {

using testing::TemporaryFolder;

class TokenizerTest : public ::testing::Test {
protected:
    // Writes the text as vocab.json, then constructs from the path, so construction sees exactly
    // this content.
    Tokenizer load(const std::string& json)
    {
        testing::writeFile(folder / "vocab.json", json);
        return Tokenizer(folder / "vocab.json");
    }

    TemporaryFolder folder;
};

TEST_F(TokenizerTest, ReadsIntegerKeysIntoTheIdTableAndKeepsEveryEntry)
{
    const Tokenizer tokenizer = load(R"({"0":"<unk>","1":"▁Hel","2":"lo","3":"▁world","x":"ignored","+7":"seven","-2":"minus",
        "07":"leading zero","5x":"bad","":"empty"," 4":"space","99999999999":"too large"})");

    // vocab() keeps all twelve raw keys, including the ones that are not ids, while vocabulary()
    // keeps only the six that parse.
    EXPECT_EQ(tokenizer.vocab().size(), 12u);
    EXPECT_EQ(tokenizer.vocab().at("x"), "ignored");
    EXPECT_EQ(tokenizer.vocabulary(),
        (Vocabulary {{0, "<unk>"}, {1, "▁Hel"}, {2, "lo"}, {3, "▁world"}, {7, "leading zero"}, {-2, "minus"}}))
        << "\"+7\" and \"07\" both name id 7; the later key in the file's order wins";
    EXPECT_EQ(tokenizer.piece(1), "▁Hel");
    EXPECT_EQ(tokenizer.rawToken(3), "▁world");
    // An id with no entry yields nullopt rather than a placeholder piece.
    EXPECT_EQ(tokenizer.piece(1024), std::nullopt);
}

TEST_F(TokenizerTest, KeysAreBaseTenIntegersWithAnOptionalSign)
{
    // Ids must fit an int: 2147483648 is one past the int maximum and is rejected. Leading zeros
    // and a single leading sign are accepted.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"0", 0}, {"1023", 1023}, {"+5", 5}, {"-5", -5}, {"007", 7}, {"x", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"-", std::nullopt}, {"+-5", std::nullopt}, {"++5", std::nullopt}, {"--5", std::nullopt},
        {"5 ", std::nullopt}, {" 5", std::nullopt}, {"0x1A", std::nullopt}, {"1e3", std::nullopt},
        {"2147483648", std::nullopt},
    };
    for (const auto& [key, id] : rows) {
        const Tokenizer tokenizer = load(nlohmann::json {{key, "piece"}}.dump());
        // Every row, valid or not, still lands in the raw table.
        EXPECT_EQ(tokenizer.vocab().size(), 1u) << '"' << key << '"';
        if (id)
            EXPECT_EQ(tokenizer.vocabulary(), (Vocabulary {{*id, "piece"}})) << '"' << key << '"';
        else
            EXPECT_TRUE(tokenizer.vocabulary().empty()) << '"' << key << '"';
    }
}

struct DecodeRow {
    const char* label;
    std::vector<int> ids;
    std::string text;
};

TEST_F(TokenizerTest, DecodesPiecesToTrimmedText)
{
    const Tokenizer tokenizer = load(R"({"0":"<unk>","1":"▁Hel","2":"lo","3":"▁world","4":"▁","5":"▁a","6":"é","7":"▁ça",
        "8":"\t","9":"\n","10":".","11":"a▁b","12":"<0x41>","13":"▁▁"})");
    // Trace of the tab row: the pieces join to tab, newline, word mark, "a", newline, tab. The
    // mark becomes a space and the outer tabs are trimmed, but trimming stops at the newlines. In
    // the word-marks row, four marks become four spaces that trim to nothing.
    const DecodeRow rows[] = {
        {"word pieces", {1, 2, 3}, "Hello world"},
        {"empty list", {}, ""},
        {"only unknown ids", {1024, 99, -1}, ""},
        {"unknown ids are skipped", {1, 1024, 2}, "Hello"},
        {"leading spaces trimmed", {4, 5}, "a"},
        {"only word marks", {4, 13, 4}, ""},
        {"multi-byte pieces", {7, 6, 10}, "çaé."},
        {"tabs trimmed, line breaks kept", {8, 9, 5, 9, 8}, "\n a\n"},
        {"mark inside a piece", {5, 11}, "aa b"},
        {"special pieces stay as they are", {0, 12, 3}, "<unk><0x41> world"},
        {"inner spaces kept", {3, 13, 3}, "world   world"},
    };
    for (const DecodeRow& row : rows)
        EXPECT_EQ(tokenizer.decode(row.ids), row.text) << row.label;
}

TEST_F(TokenizerTest, RejectsFilesThatAreNotANonEmptyObjectOfStrings)
{
    // Truncated, empty, non-object, non-string-valued and empty-object inputs all map to
    // processingFailed.
    for (const char* json : {"{}", R"({"1":"a")", "", R"(["a","b"])", R"({"1":2})", R"({"1":{"piece":"a"}})", R"({"1":null})", R"("text")"}) {
        SCOPED_TRACE(json);
        try {
            load(json);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        }
    }
    // A missing file raises std::system_error instead of an ASRError.
    EXPECT_THROW(Tokenizer(folder / "missing.json"), std::system_error);
}

} // namespace
} // namespace audrel
