#pragma once

#include <optional>

#include "platform/PasteChord.h"
#include "platform/x11/WindowClass.h"

namespace lirra::platform {

// The chord for a window known by its WM_CLASS, or Ctrl+V for an unknown window.
PasteChord pasteChordFor(const std::optional<WindowClass>& focused);

} // namespace lirra::platform
