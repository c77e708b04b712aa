#pragma once

#include "core/DictationState.h"

namespace lirra::app {

// The floating window that shows a dictation in progress.
class RecordingIndicator {
public:
    virtual ~RecordingIndicator() = default;
    virtual void update(const DictationSnapshot& snapshot, bool showsLiveText) = 0;
};

} // namespace lirra::app
