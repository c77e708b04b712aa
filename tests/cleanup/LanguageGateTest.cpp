/*
 * Tests LanguageGate's two static functions. withoutFillers drops hesitation words whatever their
 * case and attached punctuation, and collapses any whitespace, including no-break and em spaces,
 * to single spaces. isEnglish accepts only text recognised as English. The last test chains the
 * two functions.
 */
#include <gtest/gtest.h>

#include "cleanup/LanguageGate.h"

namespace lirra::cleanup {
namespace {

TEST(LanguageGateTest, HesitationWordsAreLeftOutWhateverTheirCaseAndPunctuation)
{
    // "humming and umbrella" checks that only whole words are removed, not words that merely start
    // like a filler.
    const std::pair<const char*, const char*> cases[] = {
        {"um so I think we should go", "so I think we should go"},
        {"Um, je pense que nous devrions partir", "je pense que nous devrions partir"},
        {"well, UH... yes ERM!", "well, yes"},
        {"umm uhh  \t erm\num", ""},
        {"  spaced\u00A0out\u2003words ", "spaced out words"},
        {"humming and umbrella", "humming and umbrella"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LanguageGate::withoutFillers(text), expected) << text;
}

TEST(LanguageGateTest, OnlyTextRecognisedAsEnglishPasses)
{
    // Empty text and invalid UTF-8 both count as not English.
    const std::pair<const char*, bool> cases[] = {
        {"so I think we should go to the meeting tomorrow", true},
        {"please send the file", true},
        {"je pense que nous devrions partir demain matin", false},
        {"Ich glaube, wir sollten morgen früh gehen", false},
        {"", false},
        {"\xff\xfe not text", false},
    };
    for (const auto& [text, english] : cases)
        EXPECT_EQ(LanguageGate::isEnglish(text), english) << text;
}

TEST(LanguageGateTest, FillersAloneLeaveNothingToRecogniseAsEnglish)
{
    // Removing the fillers leaves an empty string, which is not recognised as English.
    EXPECT_FALSE(LanguageGate::isEnglish(LanguageGate::withoutFillers("um uh")));
}

} // namespace
} // namespace lirra::cleanup
