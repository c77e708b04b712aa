#include "core/ShortcutModifiers.h"

#include <array>
#include <string_view>
#include <utility>

namespace lirra {

std::string ShortcutModifiers::symbols() const
{
    static constexpr std::array<std::pair<ShortcutModifiers, std::string_view>, 4> ordered{{
        {control, "⌃"},
        {option, "⌥"},
        {shift, "⇧"},
        {command, "⌘"},
    }};
    std::string text;
    for (const auto& [member, symbol] : ordered)
        if (contains(member))
            text += symbol;
    return text;
}

} // namespace lirra
