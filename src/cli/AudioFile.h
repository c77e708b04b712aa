#pragma once

#include <string>

#include "core/CapturedAudio.h"

namespace lirra::cli {

// A WAV, FLAC or Ogg file as 16 kHz mono samples. A missing, unreadable or non-audio file is an
// unreadableAudio CommandFailure naming the file.
CapturedAudio readAudioFile(const std::string& path);

} // namespace lirra::cli
