#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>

namespace lirra::platform {

using X11Connection = std::unique_ptr<Display, int (*)(Display*)>;

// A connection to $DISPLAY (null when no X server can be reached). Xlib reports protocol errors
// through one process-wide handler, which by default ends the process; ours, installed here,
// logs them and remembers the last one per thread, so a caller can check a request it has synced.
X11Connection connectToDisplay();

// The error code of the last failed request on this thread since the previous call, if any.
std::optional<int> takeLastX11Error();

} // namespace lirra::platform
