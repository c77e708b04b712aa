/*
 * Prints a status report in three parts: saved settings, a desktop summary, and the activity
 * totals with recent dictations. Settings and the desktop summary are printed before activity is
 * read; only a failure to load activity is caught, reported on `err` and turned into exit code 1.
 */
#include "cli/StatusCommand.h"

#include <cmath>
#include <string>

#include "cli/DesktopSummary.h"
#include "cli/ExitCode.h"
#include "core/Error.h"
#include "core/RecordingMode.h"
#include "core/SpeechModel.h"
#include "platform/DictationActivityStore.h"
#include "platform/PreferencesStore.h"

namespace lirra::cli {

namespace {

const char* onOff(bool value)
{
    return value ? "on" : "off";
}

// Rounds to whole seconds, then picks a unit: 59.6 s reads "1 min 0 s" and 3725 s reads "1 h 2
// min", dropping the seconds once an hour is reached.
std::string duration(double seconds)
{
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 60)
        return std::to_string(whole) + " s";
    if (whole < 3600)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

void printSettings(std::FILE* out)
{
    const platform::PreferencesStore store;
    const auto preferences = store.load();
    std::fprintf(out, "Settings (%s)\n", store.file().c_str());
    std::fprintf(out, "  Shortcut:        %s (%s)\n", preferences.shortcut.displayName().c_str(),
                 std::string(rawValue(preferences.recordingMode)).c_str());
    std::fprintf(out, "  Speech model:    %s\n", std::string(name(preferences.speechModel)).c_str());
    std::fprintf(out, "  Cleanup:         %s\n", onOff(preferences.cleanupEnabled));
    std::fprintf(out, "  Live preview:    %s\n", onOff(preferences.liveTranscriptionEnabled));
    std::fprintf(out, "  History:         %s\n", onOff(preferences.historyEnabled));
    // An unfinished setup names the onboarding step it will resume at.
    if (store.setupCompleted())
        std::fprintf(out, "  Setup:           complete\n");
    else
        std::fprintf(out, "  Setup:           not complete (resumes at \"%s\")\n",
                     std::string(store.onboardingStep().title()).c_str());
}

bool printActivity(std::FILE* out, std::FILE* err)
{
    const platform::DictationActivityStore store;
    std::fprintf(out, "Activity (%s)\n", store.url().c_str());
    // Only the load and the lines after it are guarded, so the header with the store's path is
    // printed even when the activity cannot be read.
    try {
        const auto activity = store.load();
        std::fprintf(out, "  Words dictated:  %lld\n", static_cast<long long>(activity.totalWords));
        std::fprintf(out, "  Dictations:      %lld\n", static_cast<long long>(activity.totalDictations));
        std::fprintf(out, "  Recording time:  %s\n", duration(activity.totalRecordingSeconds).c_str());
        std::fprintf(out, "  Typing saved:    %s\n", duration(activity.estimatedSecondsSaved()).c_str());
        for (const auto& dictation : activity.recent)
            std::fprintf(out, "  - %s\n", dictation.text.c_str());
        return true;
    } catch (const std::exception& error) {
        std::fprintf(err, "lirra-cli: %s\n", describe(error).c_str());
        return false;
    }
}

} // namespace

int runStatus(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    if (!words.empty())
        throw CommandFailure(ExitCode::usage, "status takes no arguments");
    printSettings(out);
    printDesktopSummary(out);
    // The activity section comes last, so a load failure still leaves the settings and desktop
    // summary on `out`.
    return printActivity(out, err) ? 0 : 1;
}

} // namespace lirra::cli
