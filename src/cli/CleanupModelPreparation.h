#pragma once

#include <cstdio>
#include <optional>

#include "cleanup/CleanupModelError.h"
#include "cli/ExitCode.h"
#include "transfer/NetworkPolicy.h"

namespace lirra::cli {

// The exit status of a cleanup model that cannot be used; none for failures of the cleanup
// itself, which keep the original text.
std::optional<ExitCode> exitCodeFor(cleanup::CleanupModelError::Kind kind);

// `models prepare cleanup`: checks the cleanup model on disk and downloads it when it is missing
// or fails its check (unless `network` is offline), with progress on `err`; prints the file's path
// on `out`.
void prepareCleanupModel(const transfer::NetworkPolicy& network, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
