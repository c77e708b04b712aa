/*
 * Parses --seconds strictly, then blocks for the hold, either sleeping the given time or reading
 * standard input up to a newline.
 */
#include "cli/HoldDuration.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "cli/ExitCode.h"

namespace lirra::cli {

HoldDuration HoldDuration::from(const CommandLine& line)
{
    const std::optional<std::string> text = line.value(secondsOption);
    if (!text)
        return {};
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(*text, &used);
    } catch (const std::exception&) {
        // A parse exception counts as nothing used, so it fails the check below with the same
        // usage message.
        used = 0;
    }
    // The whole text must parse: "2.5" passes, while "2s", "inf", "0" and "4000" fail.
    if (used != text->size() || !std::isfinite(seconds) || seconds <= 0 || seconds > secondsLimit)
        throw CommandFailure(ExitCode::usage, "--seconds takes a number of seconds up to 3600");
    return { seconds };
}

void HoldDuration::wait(std::FILE* in, std::FILE* err) const
{
    if (seconds) {
        std::fprintf(err, "Recording for %g s...\n", *seconds);
        std::fflush(err);
        std::this_thread::sleep_for(std::chrono::duration<double>(*seconds));
        return;
    }
    std::fprintf(err, "Recording: press Enter to stop.\n");
    std::fflush(err);
    // Characters are discarded up to a newline or end of input, so a closed standard input ends
    // the recording at once.
    for (int c = std::fgetc(in); c != '\n' && c != EOF; c = std::fgetc(in)) {
    }
}

} // namespace lirra::cli
