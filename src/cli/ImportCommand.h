#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace lirra::cli {

// lirra-cli models import FILE.nemo [--model MODEL] [--output DIR] [--encoder-precision LIST]
//     [--top-k N] [--name NAME] [--nemo-version V]
// Converts an authors' checkpoint into the model's folder in the models folder (or DIR), with
// progress on `err`; prints the folder.
void runImport(const CommandLine& line, std::FILE* out, std::FILE* err);

// The options `models` accepts for import.
inline constexpr const char* importOptions[] = { "output", "encoder-precision", "top-k", "name", "nemo-version" };

} // namespace lirra::cli
