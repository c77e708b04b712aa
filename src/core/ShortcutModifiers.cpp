/*
 * Lists the set's modifier names in a fixed order. Bits outside the four members are skipped. For
 * example, shift|control gives "Ctrl+Shift", and an empty set gives "".
 */
#include "core/ShortcutModifiers.h"

#include <array>
#include <string_view>
#include <utility>

namespace lirra {

std::string ShortcutModifiers::names() const
{
    static constexpr std::array<std::pair<ShortcutModifiers, std::string_view>, 4> ordered{{
        {control, "Ctrl"},
        {option, "Alt"},
        {shift, "Shift"},
        {command, "Super"},
    }};
    std::string text;
    for (const auto& [member, name] : ordered) {
        if (!contains(member))
            continue;
        if (!text.empty())
            text += "+";
        text += name;
    }
    return text;
}

} // namespace lirra
