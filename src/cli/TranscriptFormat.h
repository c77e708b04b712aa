#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audrel/asr/ASRResult.h"

namespace lirra::cli {

enum class TranscriptFormat { text, json, srt };

std::optional<TranscriptFormat> transcriptFormatNamed(std::string_view name);

// One transcribed file as the chosen format prints it, ending in a newline.
//   text  the text alone
//   json  one object on one line: file, text, duration, processingTime and, when the engine gave
//         them, confidence and tokenTimings (JSON Lines when several files are transcribed)
//   srt   numbered subtitle cues; without token timings, the words spread over the recording
std::string formatTranscript(TranscriptFormat format, const std::string& file, const audrel::ASRResult& result);

// A file that gave no transcript, as the chosen format prints it: in json an object with file
// and error, so every file has its line; nothing in text and srt (the error goes to stderr).
std::string formatFailure(TranscriptFormat format, const std::string& file, const std::string& error);

// "HH:MM:SS,mmm"
std::string subtitleTime(double seconds);

} // namespace lirra::cli
