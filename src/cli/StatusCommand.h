#pragma once

#include <cstdio>

namespace lirra::cli {

// Prints the saved settings and the usage totals. Returns the exit code.
int runStatus(std::FILE* out, std::FILE* err);

} // namespace lirra::cli
