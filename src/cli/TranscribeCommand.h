#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// lirra-cli transcribe FILE... [--model M | --model-folder DIR] [--format text|json|srt] [--offline]
// Every file is read first (WAV, FLAC, Ogg; any rate and channel count), then one model is
// prepared and transcribes them in turn. With several files, text lines start with "FILE: ".
int runTranscribe(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
