#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// Prints the saved settings and the usage totals. Returns the exit code.
// Any word after the command is a usage CommandFailure.
int runStatus(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
