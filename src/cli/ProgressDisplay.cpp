/*
 * Draws preparation progress either as one terminal line rewritten in place or as sparse log
 * lines; update() picks the form, and finish(), also run by the destructor, ends an open terminal
 * line. One mutex guards both paths and the state they keep between calls.
 */
#include "cli/ProgressDisplay.h"

#include <algorithm>
#include <cmath>

namespace lirra::cli {

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal, std::string subject)
    : out_(out)
    , terminal_(terminal)
    , subject_(std::move(subject))
{
}

ProgressDisplay::~ProgressDisplay() { finish(); }

std::string ProgressDisplay::bar(double fraction, int width)
{
    // For fraction 0.52 and width 30: 15 '=' signs, then '>', then 14 spaces, then "]  52%"; at
    // 1.0 the bar is 30 '=' with no '>' and "100%".
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const int filled = static_cast<int>(std::floor(clamped * width));
    std::string text = "[" + std::string(static_cast<std::size_t>(filled), '=');
    if (filled < width)
        text += ">" + std::string(static_cast<std::size_t>(width - filled - 1), ' ');
    char percent[8];
    std::snprintf(percent, sizeof percent, "%4d%%", static_cast<int>(std::floor(clamped * 100)));
    return text + "]" + percent;
}

void ProgressDisplay::update(ModelPreparationProgress progress)
{
    std::lock_guard lock(mutex_);
    if (terminal_)
        draw(progress);
    else
        printLine(progress);
}

void ProgressDisplay::finish()
{
    std::lock_guard lock(mutex_);
    if (lineOpen_) {
        std::fputs("\n", out_);
        std::fflush(out_);
        lineOpen_ = false;
    }
}

void ProgressDisplay::draw(const ModelPreparationProgress& progress)
{
    std::string line = subject_ + ": " + std::string(progress.label());
    if (const std::optional<double> fraction = progress.fraction())
        line += " " + bar(*fraction);
    // Clear to the end of the line: a shorter text must not leave the old one's tail.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

void ProgressDisplay::printLine(const ModelPreparationProgress& progress)
{
    const std::optional<double> fraction = progress.fraction();
    // Only whole tenths matter: 0.57 gives tenth 5 and prints 50%; a phase with no fraction uses
    // -1, so it prints once per change of kind.
    const int tenth = fraction ? static_cast<int>(std::floor(*fraction * 10)) : -1;
    // A line is skipped unless the kind changed or the tenth rose, so a repeated or smaller
    // fraction in the same phase prints nothing.
    if (lastKind_ == progress.kind() && tenth <= lastTenth_)
        return;
    lastKind_ = progress.kind();
    lastTenth_ = tenth;
    if (fraction)
        std::fprintf(out_, "%s: %s %d%%\n", subject_.c_str(), std::string(progress.label()).c_str(), tenth * 10);
    else
        std::fprintf(out_, "%s: %s\n", subject_.c_str(), std::string(progress.label()).c_str());
    std::fflush(out_);
}

} // namespace lirra::cli
