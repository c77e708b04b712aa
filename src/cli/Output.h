#pragma once

#include <cstdio>

namespace lirra::cli {

// Flushes the results written to `out`; a result that could not be written (a full disk, a
// closed pipe) is a failure CommandFailure, so a script never takes lost text for success.
void flushOutput(std::FILE* out);

} // namespace lirra::cli
