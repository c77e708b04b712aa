#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// `clean [--model FILE] [TEXT...]`: runs the cleanup step on TEXT (or on standard input) as a
// dictation would, with the validation that decides between the model's answer and the
// original, and prints the text that would be delivered. A model failing on the text only means
// that the original is delivered (with a note on stderr). Without --model the verified
// downloaded model is used.
int runClean(const std::vector<std::string>& words, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
