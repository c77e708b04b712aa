#pragma once

#include "core/DictationContext.h"

namespace lirra::platform {

// The application the user dictates into, for the dictation's context: the window manager's
// active window, named by its installed .desktop entry (Name and id), else by its WM_CLASS.
// Both fields are absent when no X display or no active window can be found.
DictationContext frontmostApplication();

} // namespace lirra::platform
