#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audrel/asr/Vocabulary.h"

namespace audrel {

// The unified model's "vocab.json" (decimal token id -> SentencePiece piece) and the id -> text
// decoding. Immutable after loading; may be shared.
class Tokenizer {
public:
    // Fails with the I/O or JSON parser's error, or with ASRError::processingFailed when the
    // file is not one object of strings to strings.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids in order, "▁" as a space, spaces and tabs trimmed at both ends.
    std::string decode(const std::vector<int>& ids) const;

    const Vocabulary& vocabulary() const { return idToToken_; }
    std::optional<std::string> piece(int forId) const;
    std::optional<std::string> rawToken(int forId) const;
    // The file as read, keys that are not integers included. Keys are base-10 integers with an
    // optional sign; of two keys naming one id ("7", "+7") the later in the file wins.
    const std::map<std::string, std::string>& vocab() const { return vocab_; }

private:
    std::map<std::string, std::string> vocab_;
    Vocabulary idToToken_;
};

} // namespace audrel
