#include <gtest/gtest.h>

#include "core/Text.h"

using namespace lirra;

TEST(TextTest, Latin1KeepsWhatItCanHoldAndMarksTheRest)
{
    EXPECT_EQ(text::latin1("Grüße, café"), "Gr\xFC\xDF" "e, caf\xE9");
    EXPECT_EQ(text::latin1("42 € — ok"), "42 ? ? ok");
    EXPECT_EQ(text::latin1("emoji 🙂"), "emoji ?");
    EXPECT_EQ(text::latin1("broken \xC3"), "broken ?");
    EXPECT_EQ(text::latin1(""), "");
}

TEST(TextTest, AsciiCaseIsFoldedAndNothingElse)
{
    EXPECT_TRUE(text::equalsIgnoringAsciiCase("XTerm", "xterm"));
    EXPECT_TRUE(text::equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(text::equalsIgnoringAsciiCase("xterm", "xterm2"));
    EXPECT_FALSE(text::equalsIgnoringAsciiCase("Ä", "ä"));
}
