#pragma once

#include <string_view>

#include "audrel/download/Repo.h"

namespace audrel {

// The TDT model families, in their declared order. The application loads v2 and v3 only.
enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

// The case name ("v2", "tdtCtc110m", ...), as log lines print it.
std::string_view caseName(AsrModelVersion version);
Repo repository(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
// Index of the blank token in the joint network's output.
int blankId(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor also runs the encoder; there is no separate encoder model.
bool hasFusedEncoder(AsrModelVersion version);

} // namespace audrel
