#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "importer/NemoCheckpoint.h"

namespace lirra::importer {

// The id -> piece table of a checkpoint's `vocabSize` tokens: the SentencePiece model, else
// SentencePiece's piece/score list, the configuration's joint.vocabulary, then NeMo's
// vocab.txt; the first of exactly that size wins.
std::vector<std::string> tokenizerPieces(const nlohmann::ordered_json& config, const NemoCheckpoint& checkpoint, int vocabSize);

// The pieces of a serialized SentencePiece ModelProto, in id order. Only the piece list is
// read (field 1, each piece's field 1); nothing else of the model matters for id -> text.
std::vector<std::string> sentencePieceModelPieces(const std::string& proto);

} // namespace lirra::importer
