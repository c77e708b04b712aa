#pragma once

namespace lirra::compute {

// Sends ggml's own messages to the journal from now on: its warnings and errors as such, its
// chatter (which backend loaded, every repacked matrix) at debug level, never onto a command's
// stderr. Call before the first ggml or gguf call that may log; later calls do nothing.
void routeGgmlLogToJournal();

} // namespace lirra::compute
