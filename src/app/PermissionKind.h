#pragma once

#include <string_view>

namespace lirra::app {

// The two grants dictation needs from the system.
enum class PermissionKind { microphone, accessibility };

// The case name ("microphone", "accessibility"), for the screens and the log.
std::string_view name(PermissionKind kind);

} // namespace lirra::app
