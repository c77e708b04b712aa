#pragma once

#include <optional>
#include <string>

namespace lirra {

// Where a dictation happens, captured when the shortcut is pressed.
struct DictationContext {
    std::optional<std::string> appName;
    std::optional<std::string> bundleIdentifier;
    bool isPractice = false;

    friend bool operator==(const DictationContext&, const DictationContext&) = default;
};

} // namespace lirra
