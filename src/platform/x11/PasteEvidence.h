#pragma once

#include <optional>

#include "platform/x11/WindowClass.h"

namespace lirra::platform {

// Whether a paste keystroke was answered: the focused application asked for the clipboard in
// time. Text that never arrives leaves no other trace.
struct PasteEvidence {
    bool requested = false;
    // Where the keystroke went.
    std::optional<WindowClass> focused;
    // Who asked for the clipboard, when someone did.
    std::optional<WindowClass> requestor;
};

} // namespace lirra::platform
