#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/DictationShortcut.h"
#include "core/RecordingCue.h"
#include "core/RecordingMode.h"
#include "core/RecordingSound.h"
#include "core/SpeechModel.h"

namespace lirra {

// The user's settings. A default-constructed value holds the defaults.
struct DictationPreferences {
    // Right Control rather than Globe: the Fn key never reaches X11 applications.
    DictationShortcut shortcut = DictationShortcut::rightControl();
    RecordingMode recordingMode = RecordingMode::hold;
    SpeechModel speechModel = SpeechModel::unified;
    bool recordingSoundsEnabled = true;
    RecordingSound recordingStartSound = RecordingSound::blow;
    RecordingSound recordingStopSound = RecordingSound::pop;
    bool historyEnabled = true;
    bool cleanupEnabled = false;
    bool liveTranscriptionEnabled = false;

    // `none` whenever the sounds are off.
    RecordingSound recordingSound(RecordingCue cue) const;

    friend bool operator==(const DictationPreferences&, const DictationPreferences&) = default;
};

// Writes all nine keys in a fixed order, hence the ordered JSON type. Reading takes the default for every missing key, so
// records of older and newer versions load; it throws on a malformed shortcut, an unknown
// mode or speech model, or a value of the wrong type. An unknown sound name reads as that
// sound's default. The shortcut is not checked with isValid(): that is the store's decision.
void to_json(nlohmann::ordered_json& json, const DictationPreferences& preferences);
void from_json(const nlohmann::json& json, DictationPreferences& preferences);

} // namespace lirra
