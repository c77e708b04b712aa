#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// lirra-cli record [--seconds N] FILE.wav
// Records from the microphone Lirra would use, for N seconds or until Enter, and writes the
// 16 kHz mono recording as a 16-bit WAV file (readable only by you).
int runRecord(const std::vector<std::string>& words, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
