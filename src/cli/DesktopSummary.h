#pragma once

#include <cstdio>

namespace lirra::cli {

// The desktop backend Lirra chose for this session and the way it offers for the shortcut, the
// paste and the clipboard, as a few lines of the status and devices output:
//   Desktop:         Wayland
//     shortcut: the desktop portal's global shortcuts
//     ...
void printDesktopSummary(std::FILE* out);

} // namespace lirra::cli
