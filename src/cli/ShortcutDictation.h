#pragma once

#include <cstdio>

#include <asio/thread_pool.hpp>

#include "core/DictationSession.h"
#include "platform/DesktopBackend.h"

namespace lirra::cli {

// lirra-cli dictate --shortcut: waits for the shortcut from Lirra's settings, records while it
// is held (or from one press to the next in toggle mode), pastes the text into the focused
// window, and starts over until interrupted (Ctrl+C or SIGTERM end it cleanly). Each
// dictation's text also goes to `out`, one line each. Call requireDesktopAccess() first.
// Fails with the plain reason when this desktop lets no program watch keys or type (no X display,
// a Wayland desktop without a shortcut service or virtual keyboard), before anything slow happens.
void requireDesktopAccess(platform::DesktopBackend& desktop);
int runShortcutDictation(asio::thread_pool& pool, DictationSession& session, platform::DesktopBackend& desktop, std::FILE* out,
                         std::FILE* err);

} // namespace lirra::cli
