/*
 * Tests how a recognition result is formatted as plain text, as a one-line JSON record or as SRT
 * subtitles, and what is written for a file that failed. It also covers the subtitle timestamp
 * format and looking up a format by name. The helpers build results from token timings whose
 * tokens carry their own leading spaces. The subtitle tests cover cue breaks at sentence ends, the
 * cutting of long speech, and a fallback that uses only the text and the duration when there are
 * no timings.
 */
#include "cli/TranscriptFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using lirra::cli::formatTranscript;
using lirra::cli::TranscriptFormat;

namespace {

// Only the text and the times vary between tests; the other two fields are fixed.
audrel::TokenTiming token(std::string text, double start, double end)
{
    return { std::move(text), 7, start, end, 0.9f };
}

// The text is the tokens joined, with the leading spaces stripped, and the duration is the end of
// the last token. Example: " hel" and "lo" ending at 0.4 give "hello" with a duration of 0.4.
audrel::ASRResult timedResult(std::vector<audrel::TokenTiming> timings)
{
    audrel::ASRResult result;
    for (const audrel::TokenTiming& timing : timings)
        result.text += timing.token;
    // On all-space text find_first_not_of returns npos, and erase(0, npos) empties the string.
    result.text.erase(0, result.text.find_first_not_of(' '));
    result.confidence = 0.9f;
    result.duration = timings.empty() ? 0 : timings.back().endTime;
    result.tokenTimings = std::move(timings);
    return result;
}

} // namespace

TEST(SubtitleTimeTest, WritesHoursMinutesSecondsAndMilliseconds)
{
    // 1.2345 rounds to 235 ms; 3723.004 is 1 h 2 min 3 s 4 ms; a negative time clamps to zero.
    const std::pair<double, const char*> cases[] = { { 0, "00:00:00,000" }, { 1.2345, "00:00:01,235" },
        { 61.5, "00:01:01,500" }, { 3723.004, "01:02:03,004" }, { -1, "00:00:00,000" } };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(lirra::cli::subtitleTime(seconds), expected) << seconds;
}

TEST(TranscriptFormatTest, TextIsTheTextAloneOnOneLine)
{
    EXPECT_EQ(formatTranscript(TranscriptFormat::text, "a.wav", timedResult({ token(" hello", 0, 0.5) })), "hello\n");
}

TEST(TranscriptFormatTest, JsonIsOneLineWithTheFileAndTheTimings)
{
    // The quotes in the file name check that the JSON output escapes them.
    const std::string line = formatTranscript(TranscriptFormat::json, "dir/a \"b\".wav",
        timedResult({ token(" hel", 0.08, 0.16), token("lo", 0.16, 0.4) }));
    ASSERT_EQ(line.back(), '\n');
    // The only newline is the final one, so each transcript is exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json.at("file"), "dir/a \"b\".wav");
    EXPECT_EQ(json.at("text"), "hello");
    EXPECT_DOUBLE_EQ(json.at("duration").get<double>(), 0.4);
    EXPECT_FLOAT_EQ(json.at("confidence").get<float>(), 0.9f);
    ASSERT_EQ(json.at("tokenTimings").size(), 2u);
    EXPECT_EQ(json.at("tokenTimings")[1].at("token"), "lo");
    EXPECT_DOUBLE_EQ(json.at("tokenTimings")[0].at("startTime").get<double>(), 0.08);
}

TEST(TranscriptFormatTest, JsonLeavesOutTimingsAndConfidenceTheEngineDidNotGive)
{
    audrel::ASRResult result;
    result.text = "hello";
    const nlohmann::json json = nlohmann::json::parse(formatTranscript(TranscriptFormat::json, "a.wav", result));
    EXPECT_FALSE(json.contains("tokenTimings"));
    EXPECT_FALSE(json.contains("confidence"));
}

TEST(TranscriptFormatTest, AFailedFileIsAJsonLineWithItsErrorAndNothingElsewhere)
{
    // Only the JSON format writes anything for a failure; text and srt output stay empty.
    EXPECT_EQ(lirra::cli::formatFailure(TranscriptFormat::json, "a.wav", "no speech found in a.wav"),
        "{\"error\":\"no speech found in a.wav\",\"file\":\"a.wav\"}\n");
    EXPECT_EQ(lirra::cli::formatFailure(TranscriptFormat::text, "a.wav", "no speech found in a.wav"), "");
    EXPECT_EQ(lirra::cli::formatFailure(TranscriptFormat::srt, "a.wav", "no speech found in a.wav"), "");
}

TEST(TranscriptFormatTest, SubtitlesBreakAfterSentencesAndNeverInsideAWord)
{
    // "lo." ends the sentence at 0.5, so the first cue ends there and the second starts at the
    // next token, at 1.0.
    const std::string srt = formatTranscript(TranscriptFormat::srt, "a.wav",
        timedResult({ token(" Hel", 0.0, 0.2), token("lo.", 0.2, 0.5), token(" How", 1.0, 1.2), token(" are", 1.2, 1.4),
            token(" you", 1.4, 1.6), token("?", 1.6, 1.7) }));
    EXPECT_EQ(srt, "1\n00:00:00,000 --> 00:00:00,500\nHello.\n\n2\n00:00:01,000 --> 00:00:01,700\nHow are you?\n");
}

TEST(TranscriptFormatTest, LongSpeechIsCutIntoCuesOfAFewSeconds)
{
    std::vector<audrel::TokenTiming> timings;
    // Forty words 0.5 s apart end at 19.9 s; finding cue number 4 shows this span was split into
    // at least four cues.
    for (int i = 0; i < 40; ++i)
        timings.push_back(token(" word", i * 0.5, i * 0.5 + 0.4));
    const std::string srt = formatTranscript(TranscriptFormat::srt, "a.wav", timedResult(timings));
    EXPECT_NE(srt.find("\n4\n"), std::string::npos) << srt;
    // Every word ends up in exactly one cue.
    std::size_t words = 0;
    // Counting the occurrences shows that no word was dropped or repeated across cues.
    for (std::size_t at = srt.find("word"); at != std::string::npos; at = srt.find("word", at + 1))
        ++words;
    EXPECT_EQ(words, 40u);
}

TEST(TranscriptFormatTest, ShortSubtitlesWithoutTimingsAreOneCueOverTheRecording)
{
    audrel::ASRResult result;
    result.text = "hello there";
    result.duration = 2.5;
    EXPECT_EQ(formatTranscript(TranscriptFormat::srt, "a.wav", result), "1\n00:00:00,000 --> 00:00:02,500\nhello there\n");
    result.text = "";
    // Empty text yields no cue at all, not an empty one.
    EXPECT_EQ(formatTranscript(TranscriptFormat::srt, "a.wav", result), "");
}

TEST(TranscriptFormatTest, SubtitlesWithoutTimingsAreCutAfterSentencesOverTheRecording)
{
    audrel::ASRResult result;
    result.text = "One two. Three four five six seven.";
    result.duration = 7.0;
    // The expected times match spreading 7 s evenly over the 35 characters (0.2 s each): "One
    // two." ends at character 8, giving 1.6, and the next sentence starts after the space, at
    // character 9, giving 1.8.
    EXPECT_EQ(formatTranscript(TranscriptFormat::srt, "a.wav", result),
        "1\n00:00:00,000 --> 00:00:01,600\nOne two.\n\n2\n00:00:01,800 --> 00:00:07,000\nThree four five six seven.\n");
}

TEST(TranscriptFormatTest, KnowsItsThreeNames)
{
    EXPECT_EQ(lirra::cli::transcriptFormatNamed("text"), TranscriptFormat::text);
    EXPECT_EQ(lirra::cli::transcriptFormatNamed("json"), TranscriptFormat::json);
    EXPECT_EQ(lirra::cli::transcriptFormatNamed("srt"), TranscriptFormat::srt);
    // An unknown name gives nullopt rather than a default format.
    EXPECT_EQ(lirra::cli::transcriptFormatNamed("vtt"), std::nullopt);
}
