/*
 * Tests three string helpers: conversion of UTF-8 to Latin-1 bytes, equality that folds only ASCII
 * case, and removal of control characters from UTF-8 text.
 */
#include <gtest/gtest.h>

#include "core/Text.h"

using namespace lirra;

TEST(TextTest, Latin1KeepsWhatItCanHoldAndMarksTheRest)
{
    // Characters inside the Latin-1 range become one byte each, so a two-byte UTF-8 sequence
    // shrinks to a single byte.
    EXPECT_EQ(text::latin1("Grüße, café"), "Gr\xFC\xDF" "e, caf\xE9");
    // Each character outside Latin-1 becomes exactly one '?', whatever its UTF-8 length.
    EXPECT_EQ(text::latin1("42 € — ok"), "42 ? ? ok");
    EXPECT_EQ(text::latin1("emoji 🙂"), "emoji ?");
    // A lead byte with no continuation after it is also replaced, not dropped.
    EXPECT_EQ(text::latin1("broken \xC3"), "broken ?");
    EXPECT_EQ(text::latin1(""), "");
}

TEST(TextTest, AsciiCaseIsFoldedAndNothingElse)
{
    EXPECT_TRUE(text::equalsIgnoringAsciiCase("XTerm", "xterm"));
    EXPECT_TRUE(text::equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(text::equalsIgnoringAsciiCase("xterm", "xterm2"));
    // Non-ASCII letters are compared byte for byte, so their upper and lower forms differ.
    EXPECT_FALSE(text::equalsIgnoringAsciiCase("Ä", "ä"));
}

TEST(TextTest, ControlCharactersAreRemovedAndEverythingElseKept)
{
    // Multi-byte UTF-8 stays untouched, C1 controls encoded as UTF-8 are removed, and an
    // unfinished sequence passes through unchanged.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        { "plain words, 42 € — Grüße", "plain words, 42 € — Grüße" },
        { "rm -rf ~\n", "rm -rf ~" },
        { "\x1b]0;title\x07" "colour\x1b[31m", "]0;titlecolour[31m" },
        { "tab\tand\r\ncarriage", "tabandcarriage" },
        { "del\x7f and C1 \xc2\x9b" "1m", "del and C1 1m" },
        { "broken \xc3 stays for the next step", "broken \xc3 stays for the next step" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::withoutControlCharacters(c.text), c.expected) << c.text;
    // The explicit length of 10 keeps the embedded NUL inside the view, so it is treated as a
    // control character rather than ending the string.
    EXPECT_EQ(text::withoutControlCharacters(std::string_view("nul\0inside", 10)), "nulinside");
}
