/*
 * Decides whether the focused application is a terminal emulator, which is what makes the paste
 * chord add Shift.
 */
#include "platform/PasteChord.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/Text.h"

namespace lirra::platform {

namespace {

// Terminal emulators by WM_CLASS class or instance and by Wayland app id, compared without case.
constexpr std::array<std::string_view, 41> terminalClasses {
    "alacritty", "blackbox", "com.mitchellh.ghostty", "com.raggesilver.blackbox", "cool-retro-term", "deepin-terminal", "eterm",
    "foot", "footclient", "ghostty", "gnome-terminal", "gnome-terminal-server", "guake", "kgx", "kitty", "konsole",
    "lxterminal", "mate-terminal", "org.gnome.console", "org.gnome.ptyxis", "org.gnome.terminal", "org.kde.konsole",
    "org.wezfurlong.wezterm", "ptyxis", "qterminal", "roxterm", "rxvt", "sakura", "st", "st-256color",
    "terminator", "terminology", "tilda", "tilix", "urxvt", "uxterm", "wezterm", "x-terminal-emulator",
    "xfce4-terminal", "xterm", "yakuake",
};

// Matches the whole name, ignoring ASCII case: "XTerm" matches xterm, but "xterm-256color" matches
// nothing.
bool isTerminal(std::string_view name)
{
    return std::ranges::any_of(terminalClasses,
        [name](std::string_view terminal) { return text::equalsIgnoringAsciiCase(terminal, name); });
}

} // namespace

PasteChord pasteChordForApplication(std::initializer_list<std::string_view> names)
{
    // One terminal name among the given names is enough: class "Gnome-terminal" gives Shift
    // whatever the instance is.
    return { .withShift = std::ranges::any_of(names, isTerminal) };
}

} // namespace lirra::platform
