#pragma once

#include "core/DictationShortcut.h"

namespace lirra::platform {

// Watches the keyboard of the whole desktop for one shortcut and reports its edges.
class ShortcutListener {
public:
    virtual ~ShortcutListener() = default;
    virtual bool isRunning() const = 0;
    // Stops, then listens for `shortcut`; false when it is not valid or cannot be watched.
    virtual bool start(const DictationShortcut& shortcut) = 0;
    virtual void stop() = 0;
};

} // namespace lirra::platform
