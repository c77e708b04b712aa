#pragma once

#include "platform/AccessibilityStatus.h"

namespace lirra::platform {

// On X11: XTEST and XInput 2 on a reachable display. Reads the session type from the environment and asks the display; logs what it finds when
// that changes.
AccessibilityStatus probeAccessibility();

} // namespace lirra::platform
