/*
 * Turns one transcription result into what the chosen output format prints, and a failed file into
 * a json error line. For srt, token timings are grouped into cues that break only where a word
 * starts: after a sentence-ending mark, or once a cue would run past 6 seconds or 84 characters. A
 * result without timings first gets made-up ones from spreadTimings, which spreads the words over
 * the recording by where they sit in the text. Each json result is one line, dumped so that
 * invalid UTF-8 is replaced instead of throwing.
 */
#include "cli/TranscriptFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

namespace lirra::cli {

namespace {

// A cue ends after a sentence, or before it grows past what reads comfortably on two lines.
constexpr double longestCueSeconds = 6.0;
constexpr std::size_t longestCueCharacters = 84;

// A cue's start and end in seconds, and its text built from tokens and trimmed of spaces at both
// ends once all tokens are in.
struct Cue {
    double start = 0;
    double end = 0;
    std::string text;
};

// Looks only at the last non-space character, so "end. " counts while "" and "   " do not.
bool endsSentence(const std::string& token)
{
    const auto last = token.find_last_not_of(' ');
    return last != std::string::npos && std::string_view(".?!").find(token[last]) != std::string_view::npos;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Cues break only where a word starts, so no word is split over two cues.
std::vector<Cue> cuesFromTimings(const std::vector<audrel::TokenTiming>& timings)
{
    std::vector<Cue> cues;
    bool closeBeforeNextWord = false;
    for (const audrel::TokenTiming& timing : timings) {
        // A token starting with a space begins a word; one without continues the word before it,
        // so " trans" then "cribe" stay together.
        const bool startsWord = !timing.token.empty() && timing.token.front() == ' ';
        // Time is measured from the cue's start to this token's end: a cue opened at 10.0 s closes
        // before a word ending after 16.0 s. Characters count the untrimmed text, leading spaces
        // included.
        const bool tooLong = !cues.empty()
            && (timing.endTime - cues.back().start > longestCueSeconds
                || cues.back().text.size() + timing.token.size() > longestCueCharacters);
        // The first token always opens a cue, even in mid-word; later tokens open one only at a
        // word start that follows a sentence end or would make the cue too long.
        if (cues.empty() || (startsWord && (closeBeforeNextWord || tooLong)))
            cues.push_back({ timing.startTime, timing.endTime, {} });
        cues.back().text += timing.token;
        // max keeps the end from moving backwards when a token ends earlier than one before it.
        cues.back().end = std::max(cues.back().end, timing.endTime);
        // Only the latest token sets the flag, so the punctuation must end the token just before
        // the next word.
        closeBeforeNextWord = endsSentence(timing.token);
    }
    for (Cue& cue : cues)
        cue.text = trimmed(cue.text);
    // Cues holding only spaces are empty after trimming and are dropped before numbering, so no
    // blank cue is printed.
    std::erase_if(cues, [](const Cue& cue) { return cue.text.empty(); });
    return cues;
}

// Without timings (the unified engine), words are spread over the recording by their length, so
// cues still end after sentences and stay short, at times near enough to follow.
std::vector<audrel::TokenTiming> spreadTimings(const std::string& text, double duration)
{
    std::vector<audrel::TokenTiming> timings;
    // For "hi there" (8 characters) over 4.0 s this gives 0.5 s per character: "hi" from 0 to 1.0
    // s, "there" from 1.5 s (index 3) to 4.0 s. Empty text gives 0, and the loop never runs
    // because find_first_not_of returns npos.
    const double perCharacter = text.empty() ? 0 : duration / static_cast<double>(text.size());
    for (std::size_t start = text.find_first_not_of(' '); start != std::string::npos;) {
        // The last word has no space after it; find returns npos and min clamps it to the text's
        // end.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        // The leading space marks every token as a word start for cuesFromTimings.
        timings.push_back({ .token = " " + text.substr(start, end - start),
            .startTime = static_cast<double>(start) * perCharacter,
            .endTime = static_cast<double>(end) * perCharacter });
        start = text.find_first_not_of(' ', end);
    }
    return timings;
}

std::string subtitles(const audrel::ASRResult& result)
{
    // An empty timings list is handled as if there were none.
    const bool timed = result.tokenTimings && !result.tokenTimings->empty();
    const std::vector<Cue> cues = cuesFromTimings(timed ? *result.tokenTimings : spreadTimings(result.text, result.duration));
    std::string out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (i > 0)
            out += "\n";
        // Each cue is its number from 1, its times and its text, with a blank line between cues.
        out += std::to_string(i + 1) + "\n" + subtitleTime(cues[i].start) + " --> " + subtitleTime(cues[i].end) + "\n"
            + cues[i].text + "\n";
    }
    return out;
}

std::string dumped(const nlohmann::json& json)
{
    // Indent -1 keeps the object on one line; replace puts a substitute character for invalid
    // UTF-8 instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string jsonLine(const std::string& file, const audrel::ASRResult& result)
{
    nlohmann::json json { { "file", file }, { "text", result.text }, { "duration", result.duration },
        { "processingTime", result.processingTime } };
    // The engine that gives no timings (unified) gives no confidence either: none beats a made-up 0.
    if (result.tokenTimings) {
        json["confidence"] = result.confidence;
        json["tokenTimings"] = *result.tokenTimings;
    }
    return dumped(json);
}

} // namespace

std::optional<TranscriptFormat> transcriptFormatNamed(std::string_view name)
{
    if (name == "text")
        return TranscriptFormat::text;
    if (name == "json")
        return TranscriptFormat::json;
    if (name == "srt")
        return TranscriptFormat::srt;
    return std::nullopt;
}

std::string subtitleTime(double seconds)
{
    // Negative times clamp to 0 and are rounded to whole milliseconds: 3723.4567 s gives 3723457
    // ms and "01:02:03,457". Hours past 99 simply print more digits.
    const long long total = std::llround(std::max(0.0, seconds) * 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", total / 3600000, total / 60000 % 60,
        total / 1000 % 60, total % 1000);
    return text;
}

std::string formatTranscript(TranscriptFormat format, const std::string& file, const audrel::ASRResult& result)
{
    switch (format) {
    case TranscriptFormat::text:
        return result.text + "\n";
    case TranscriptFormat::json:
        return jsonLine(file, result);
    case TranscriptFormat::srt:
        return subtitles(result);
    }
    // Reached only with a value that is none of the three enumerators.
    return {};
}

std::string formatFailure(TranscriptFormat format, const std::string& file, const std::string& error)
{
    if (format != TranscriptFormat::json)
        return {};
    return dumped({ { "file", file }, { "error", error } });
}

} // namespace lirra::cli
