#pragma once

#include <string_view>

namespace lirra {

// An edge of the dictation shortcut.
enum class ShortcutEvent { pressed, released };

constexpr std::string_view toString(ShortcutEvent event)
{
    return event == ShortcutEvent::pressed ? "pressed" : "released";
}

} // namespace lirra
