#pragma once

#include <spawn.h>

namespace lirra::platform {

// Ignores SIGPIPE in the whole process: a write to a pipe or socket whose reader has gone then
// fails with EPIPE where it is made, instead of ending the program. Called first in main.
void ignoreBrokenPipes();

// Gives a program started with these attributes the default SIGPIPE back: an ignored signal is
// inherited across exec, and other programs (a shell pipeline, a browser) rely on being ended by it.
void restoreBrokenPipes(posix_spawnattr_t& attributes);

} // namespace lirra::platform
