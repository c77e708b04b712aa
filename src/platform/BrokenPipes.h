#pragma once

namespace lirra::platform {

// Ignores SIGPIPE in the whole process: a write to a pipe or socket whose reader has gone then
// fails with EPIPE where it is made, instead of ending the program. Called first in main.
void ignoreBrokenPipes();

} // namespace lirra::platform
