#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// lirra-cli dictate [--audio FILE | --seconds N] [--shortcut] [--model M | --model-folder DIR] [--offline]
// One whole dictation through Lirra's dictation session, headless: the session prepares the
// model, the shortcut is held while the microphone records (until Enter, or N seconds) or the
// file plays in real time (with the live preview), then released; the delivered text is
// printed on stdout, every phase change on stderr.
// With --shortcut the shortcut from Lirra's settings drives the recordings instead, and each
// text is pasted into the focused window (ShortcutDictation.h).
int runDictate(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
