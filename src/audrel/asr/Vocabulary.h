#pragma once

#include <string>
#include <unordered_map>

namespace audrel {

// Token id -> token text (SentencePiece pieces, "▁" marking a word start).
using Vocabulary = std::unordered_map<int, std::string>;

} // namespace audrel
