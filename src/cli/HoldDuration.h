#pragma once

#include <cstdio>
#include <optional>

#include "cli/CommandLine.h"

namespace lirra::cli {

// How long a command keeps recording, as if the shortcut were held: --seconds N, or until
// Enter is pressed (or standard input ends).
struct HoldDuration {
    std::optional<double> seconds;

    static constexpr const char* secondsOption = "seconds";
    // Longest recording a command takes.
    static constexpr double secondsLimit = 3600;

    // A --seconds value that is not a number in (0, secondsLimit] is a usage CommandFailure.
    static HoldDuration from(const CommandLine& line);

    // Returns when the time is up or Enter was pressed; says which on `err`.
    void wait(std::FILE* in, std::FILE* err) const;
};

} // namespace lirra::cli
