#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/DictationPreferences.h"
#include "core/OnboardingStep.h"

namespace lirra::platform {

// The user's settings and first-run progress, kept in one small per-user key-value file:
// a JSON object whose entries keep their types ("dictation.preferences.v1" holds the
// preferences' JSON text as a string, "setup.completed.v1" a boolean, "setup.step.v1" an
// integer). Entries this version does not know are kept on every save. Nothing here ever
// fails: a missing or damaged entry reads as its default, and a failed save keeps what was
// stored before.
class PreferencesStore {
public:
    static constexpr const char* key = "dictation.preferences.v1";
    static constexpr const char* setupCompletedKey = "setup.completed.v1";
    static constexpr const char* onboardingStepKey = "setup.step.v1";
    static constexpr const char* cleanupModelFileKey = "cleanup.modelFile.v1";

    // $XDG_CONFIG_HOME/lirra/settings.json
    static std::filesystem::path defaultLocation();

    explicit PreferencesStore(std::filesystem::path file = defaultLocation());

    const std::filesystem::path& file() const { return file_; }

    // Defaults when the entry is missing or cannot be decoded (the entry stays as it is until
    // the next save); a stored shortcut that is not valid becomes the default shortcut while
    // the other settings are kept.
    DictationPreferences load() const;
    void save(const DictationPreferences& preferences) const;

    bool setupCompleted() const;
    // There is no way back: once set up, always set up.
    void completeSetup() const;

    // Where onboarding resumes, decided from the step last saved (welcome when none was).
    OnboardingStep onboardingStep() const;
    // Keeps the step's raw value as it is; the mapping happens when it is read.
    void saveOnboardingStep(OnboardingStep step) const;

    // The cleanup model the user chose on their own disk, in place of the published one.
    std::optional<std::filesystem::path> cleanupModelFile() const;
    void saveCleanupModelFile(const std::optional<std::filesystem::path>& file) const;

private:
    nlohmann::json entries() const;
    void store(const char* entryKey, nlohmann::json value) const;

    std::filesystem::path file_;
};

} // namespace lirra::platform
