// Guessing the answer's next tokens from the dictation's tokens (small numbers stand for tokens).
#include <gtest/gtest.h>

#include "cleanup/PromptLookup.h"

namespace lirra::cleanup {
namespace {

using Tokens = std::vector<llama_token>;

TEST(PromptLookupTest, ProposesWhatFollowedTheLongestEndOfTheAnswer)
{
    struct Case {
        const char* name;
        PromptLookup::Rules rules;
        Tokens answer;
        int room;
        Tokens draft;
    };
    const Tokens dictation{1, 2, 3, 4, 9, 2, 3, 5, 6, 7};
    const Case cases[] = {
        {"one token found", {4, 3, 1}, {8, 4}, 10, {9, 2, 3, 5}},
        {"the longer end decides between two places", {4, 3, 1}, {9, 2, 3}, 10, {5, 6, 7}},
        {"the first place when the end is short", {4, 3, 1}, {3}, 10, {4, 9, 2, 3}},
        {"ends with the dictation", {8, 3, 1}, {5}, 10, {6, 7}},
        {"no more than the room", {4, 3, 1}, {5}, 1, {6}},
        {"no room", {4, 3, 1}, {5}, 0, {}},
        {"the last token has nothing after it", {4, 3, 1}, {7}, 10, {}},
        {"not found", {4, 3, 1}, {8}, 10, {}},
        {"a single token is not enough", {4, 3, 2}, {8, 4}, 10, {}},
        {"two tokens in a row are", {4, 3, 2}, {3, 4}, 10, {9, 2, 3, 5}},
        {"plain decoding proposes nothing", {0, 3, 1}, {1, 2}, 10, {}},
        {"an empty answer", {4, 3, 1}, {}, 10, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PromptLookup lookup(dictation, test.rules);
        EXPECT_EQ(lookup.draft(test.answer, test.room), test.draft);
    }
}

TEST(PromptLookupTest, ARepeatedPhraseIsCopiedFromItsNextRepetition)
{
    // "we need to um we need to go": the answer copies the first "we need to", then the second.
    const Tokens dictation{1, 2, 3, 1, 2, 3, 4};
    PromptLookup lookup(dictation, {4, 3, 1});
    EXPECT_EQ(lookup.draft(Tokens{1}, 10), (Tokens{2, 3, 1, 2}));
    EXPECT_EQ(lookup.draft(Tokens{1, 2, 3, 0, 1}, 10), (Tokens{2, 3, 4}));
    // Back to the start when the answer goes back to a place before the last one.
    EXPECT_EQ(lookup.draft(Tokens{1, 2, 3, 0, 1, 2, 3, 4, 0, 1}, 10), (Tokens{2, 3, 1, 2}));
}

TEST(PromptLookupTest, AProposalMostlyLeftAsksForALongerEndUntilOneIsTaken)
{
    PromptLookup lookup(Tokens{1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 1});
    EXPECT_EQ(lookup.draft(Tokens{1}, 10), (Tokens{2, 3, 4, 5}));
    // None of it taken: one token is no longer enough.
    EXPECT_EQ(lookup.draft(Tokens{1, 9, 3}, 10), Tokens{});
    EXPECT_EQ(lookup.draft(Tokens{1, 9, 3, 4}, 10), (Tokens{5, 6, 7, 8}));
    // Half of it taken: one token is enough again.
    EXPECT_EQ(lookup.draft(Tokens{1, 9, 3, 4, 5, 6, 9, 7}, 10), Tokens{8});
}

} // namespace
} // namespace lirra::cleanup
