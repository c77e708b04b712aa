#pragma once

#include <optional>

#include "platform/x11/WindowClass.h"

namespace lirra::platform {

// The system paste shortcut of the focused window: Ctrl+V, and Ctrl+Shift+V in terminal
// emulators, where Ctrl+V inserts the next character literally.
struct PasteChord {
    bool withShift = false;

    friend bool operator==(const PasteChord&, const PasteChord&) = default;
};

PasteChord pasteChordFor(const std::optional<WindowClass>& focused);

} // namespace lirra::platform
