#pragma once

namespace lirra::testing {

// Points every per-user location a test program could read at private, empty folders that live
// as long as the process: home, the XDG base directories (data, config, cache, state, runtime and
// the system-wide data and config lists), and closes the doors to the host's desktop, session bus
// and sound server. Tests that need any of these start their own (Xvfb, sway, a private bus or
// PulseAudio) and point the variables at them, so what the host has installed or running never
// changes a result.
void isolateFromHost();

} // namespace lirra::testing
