#pragma once

#include <string>
#include <string_view>

#include "core/DictationState.h"

namespace lirra {

// What the floating recording indicator shows.
struct RecordingIndicatorState {
    DictationPhase phase;
    std::string text; // the live transcript, only while recording and when live text is shown

    RecordingIndicatorState(const DictationSnapshot& snapshot, bool showsLiveText);

    bool isVisible() const;
    std::string_view label() const;

    friend bool operator==(const RecordingIndicatorState&, const RecordingIndicatorState&) = default;
};

} // namespace lirra
