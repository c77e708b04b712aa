#pragma once

#include <initializer_list>
#include <string_view>

namespace lirra::platform {

// The system paste shortcut of the focused window: Ctrl+V, and Ctrl+Shift+V in terminal
// emulators, where Ctrl+V inserts the next character literally.
struct PasteChord {
    bool withShift = false;

    friend bool operator==(const PasteChord&, const PasteChord&) = default;
};

// The chord for an application known by any of `names` (X11's WM_CLASS class and instance, a
// Wayland app id), compared without case; an unknown application gets Ctrl+V.
PasteChord pasteChordForApplication(std::initializer_list<std::string_view> names);

} // namespace lirra::platform
