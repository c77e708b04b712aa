#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "core/CleanupValidation.h"

using namespace lirra;

namespace {

std::string repeated(std::string_view text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// canProcess

struct ProcessCase {
    std::string text;
    bool processable;
};

void PrintTo(const ProcessCase& row, std::ostream* out)
{
    *out << '"' << row.text.substr(0, 40) << "\" (" << row.text.size() << " bytes)";
}

class CleanupCanProcessTest : public testing::TestWithParam<ProcessCase> {};

TEST_P(CleanupCanProcessTest, AnswersForText)
{
    EXPECT_EQ(CleanupValidation::canProcess(GetParam().text), GetParam().processable);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CleanupCanProcessTest,
                         testing::Values(ProcessCase{"", false}, ProcessCase{"hello", true},
                                         ProcessCase{std::string(4000, 'a'), true},
                                         ProcessCase{std::string(4001, 'a'), false},
                                         // 2000 two-byte characters are 4000 bytes
                                         ProcessCase{repeated("é", 2000), true},
                                         ProcessCase{repeated("é", 2000) + "a", false}));

INSTANTIATE_TEST_SUITE_P(
    Sequences, CleanupCanProcessTest,
    testing::Values(ProcessCase{"a <|im_start| b", false}, ProcessCase{"a |> b", false},
                    ProcessCase{"run ```ls``` now", false}, ProcessCase{"say \"hi\"", false},
                    ProcessCase{"say “hi", false}, ProcessCase{"hi” she said", false},
                    ProcessCase{"see https now", false}, ProcessCase{"go to www.lirra.app", false},
                    // near misses: case differs, or the sequence is incomplete
                    ProcessCase{"HTTP and WWW.example", true}, ProcessCase{"www dot example", true},
                    ProcessCase{"run ``ls`` and `pwd`", true}, ProcessCase{"it's < | > fine", true},
                    ProcessCase{"‘single’ quotes", true}));

// accepted

struct AnswerCase {
    std::string original;
    std::string cleaned;
    std::optional<std::string> answer; // absent: rejected
};

AnswerCase accepts(std::string original, std::string cleaned, std::string answer)
{
    return {std::move(original), std::move(cleaned), std::move(answer)};
}

AnswerCase accepts(std::string original, std::string cleaned)
{
    auto answer = cleaned;
    return accepts(std::move(original), std::move(cleaned), std::move(answer));
}

AnswerCase rejects(std::string original, std::string cleaned)
{
    return {std::move(original), std::move(cleaned), std::nullopt};
}

void PrintTo(const AnswerCase& row, std::ostream* out)
{
    *out << "original \"" << row.original << "\", cleaned \"" << row.cleaned << '"';
}

class CleanupAcceptedTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(CleanupAcceptedTest, AnswersOrRejects)
{
    const auto& row = GetParam();
    EXPECT_EQ(CleanupValidation::accepted(row.cleaned, row.original), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CleanupAcceptedTest,
    testing::Values(accepts("um so I think we should go", "So I think we should go."),
                    rejects("we met with NASA today", "We met with Nasa today."),
                    rejects("Is it ready", "It is ready."), rejects("is it ready?", "Is it ready."),
                    accepts("it costs 3.5 dollars", "It costs 3.5 dollars."), accepts("well, uh, yes", "Well, yes."),
                    accepts("don’t go", "Don't go."), rejects("send it - now", "Send it now."),
                    accepts("um um hello", "um hello"), rejects("hello world", "Hello world again."),
                    accepts("  hello there ", "\n Hello there!  \n", "Hello there!"),
                    accepts("one two three", "One,\ntwo\tthree!")));

// Rows that a tokeniser splitting on the wrong boundaries would answer wrongly.
INSTANTIATE_TEST_SUITE_P(
    Tokens, CleanupAcceptedTest,
    testing::Values(
        // the answer keeps its own apostrophe; only the comparison treats both alike
        accepts("don't go", "Don’t go."),
        rejects("it costs 3.5 dollars", "It costs 3 5 dollars."),
        rejects("about 1,000 people", "About 1000 people."), accepts("about 1,000 people", "About 1,000 people."),
        rejects("about 1,000 people", "About 1, 000 people."),
        // Arabic-Indic 3.5: numbers are Unicode numbers, not only ASCII digits
        rejects("٣.٥ kilo", "٣ ٥ kilo."),
        // a full stop at either end of the text, or next to a letter, is punctuation
        accepts(".5 percent", "5 percent."), accepts("version 2.", "Version 2"),
        accepts("page 5.then go", "Page 5. Then go."), accepts("a,5 b", "A 5 b"),
        // symbols are tokens that must stay
        accepts("note: buy milk", "Note: buy milk."), rejects("note: buy milk", "Note buy milk."),
        rejects("ok (maybe)", "OK maybe."),
        // an emoji with a skin tone and a letter with a combining accent are one character each
        accepts("nice 👍🏽", "Nice 👍🏽!"), rejects("nice 👍🏽", "Nice 👍 🏽"),
        rejects("the cafe\u0301s are open", "The cafe\u0301 s are open."),
        accepts("Grüße aus Köln", "Grüße aus Köln.")));

INSTANTIATE_TEST_SUITE_P(
    LetterCase, CleanupAcceptedTest,
    testing::Values(rejects("the API works", "The api works."), rejects("print in 3D", "Print in 3d."),
                    accepts("we met nasa", "We met NASA."), accepts("so I went", "So i went."),
                    // one character (E plus a combining accent) is no all-capitals word
                    accepts("E\u0301 isso", "e\u0301 isso."),
                    // full case mapping: GROß upper-cases to GROSS, so it is no all-capitals word
                    accepts("GROß", "Groß."), accepts("Um, UH, hello", "Hello."), accepts("UMM yes", "Yes.")));

INSTANTIATE_TEST_SUITE_P(
    Words, CleanupAcceptedTest,
    testing::Values(rejects("hello big world", "Hello world."), rejects("their going", "They're going."),
                    rejects("hello", "Um, hello."), rejects("um hello", "Hello um."),
                    accepts("uh hello uh", "uh hello"), accepts("erm, well, umm", "Well."),
                    rejects("hello", "Hello hello."), rejects("go now", "Now go.")));

INSTANTIATE_TEST_SUITE_P(
    Limits, CleanupAcceptedTest,
    testing::Values(rejects("", "Hello."), rejects("say \"hi\" now", "Say hi now."), rejects("hello", " \n\t "),
                    // no tokens at all
                    rejects("...", "...!"), rejects("um", "."),
                    accepts("is it ready?", "Is it ready?"), rejects("really? yes", "Really? Yes?"),
                    rejects("what?? ok", "What? OK."), accepts("wow it works", "Wow! It works!"),
                    rejects("the tag < think > is here", "The tag <think> is here."),
                    rejects("a < | b", "A <| b."),
                    // growth: 7-byte original, the answer may be at most 87 bytes
                    accepts("one two", "One" + std::string(81, ' ') + "two"),
                    rejects("one two", "One" + std::string(82, ' ') + "two"),
                    // 28 ideographic spaces are 84 bytes though only 28 characters
                    rejects("one two", "One" + repeated("\u3000", 28) + "two")));

} // namespace
