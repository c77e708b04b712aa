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
//   json  one object on one line: file, text, confidence, duration, processingTime and, when the
//         engine gave them, tokenTimings (JSON Lines when several files are transcribed)
//   srt   numbered subtitle cues; without token timings, one cue over the whole recording
std::string formatTranscript(TranscriptFormat format, const std::string& file, const audrel::ASRResult& result);

// "HH:MM:SS,mmm"
std::string subtitleTime(double seconds);

} // namespace lirra::cli
