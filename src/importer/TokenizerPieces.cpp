/*
 * Builds a checkpoint's id-to-text vocabulary by trying several sources in turn and keeping the
 * first whose piece count equals the expected vocabulary size. A small protobuf wire-format reader
 * walks a serialized SentencePiece model: it reads each top-level field 1 as a nested piece
 * message, and that message's field 1 as the piece's text. The text sources are split into lines
 * by a shared helper. The accepted table is scanned for control characters before it is returned,
 * and when no source fits, the error lists every source found with its piece count.
 */
#include "importer/TokenizerPieces.h"

#include <cstdint>
#include <optional>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

using Json = nlohmann::ordered_json;

// Every malformed-protobuf case in this file throws this same error, whatever the damage was.
ImportError damagedTokenizer()
{
    return ImportError("The checkpoint's tokenizer model is damaged; it cannot be imported.");
}

// A protobuf wire-format reader over one message.
class ProtoReader {
public:
    explicit ProtoReader(std::string_view bytes) : bytes_(bytes) {}

    bool done() const { return at_ >= bytes_.size(); }

    // Decodes a base-128 varint, low seven bits first, continuing while the high bit is set; bytes
    // 0xAC 0x02 give 0x2C | 0x02 << 7 = 300. Running out of bytes, or a tenth byte still setting
    // the high bit, is damage.
    std::uint64_t varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (done())
                throw damagedTokenizer();
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        throw damagedTokenizer();
    }

    // Compared against the remaining count, so a huge length read from a varint is refused before
    // at_ moves.
    std::string_view take(std::uint64_t length)
    {
        if (length > bytes_.size() - at_)
            throw damagedTokenizer();
        const std::string_view out = bytes_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return out;
    }

    // Skips a field's value of the given wire type; a length-delimited one is returned.
    std::string_view value(std::uint64_t wireType)
    {
        // Wire types 0, 1, 2 and 5 are skipped or returned; the group types 3 and 4 and anything
        // higher are refused.
        switch (wireType) {
        case 0: varint(); return {};
        case 1: return take(8);
        case 2: return take(varint());
        case 5: return take(4);
        default: throw damagedTokenizer();
        }
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// If field 1 appears more than once the last wins; if it is absent the piece is empty, so the ids
// of later pieces do not shift.
std::string pieceOf(std::string_view message)
{
    ProtoReader reader(message);
    std::string piece;
    while (!reader.done()) {
        const std::uint64_t key = reader.varint();
        const std::string_view value = reader.value(key & 7);
        if (key >> 3 == 1 && (key & 7) == 2)
            piece = std::string(value);
    }
    return piece;
}

// The lines of a text artefact, without the empty one after a final newline.
std::optional<std::vector<std::string>> lines(const NemoCheckpoint& checkpoint, const Json& tokenizer, const char* key)
{
    // An absent, non-string or empty key means the source is not offered, so the caller moves on
    // instead of failing.
    if (!tokenizer.contains(key) || !tokenizer[key].is_string() || tokenizer[key].get<std::string>().empty())
        return std::nullopt;
    const std::optional<std::string> data = checkpoint.artefact(tokenizer[key].get<std::string>());
    if (!data)
        return std::nullopt;
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = data->find('\n', start);
        out.push_back(data->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // "a\nb\n" splits into "a", "b", "" and loses the last; empty data yields one empty line,
    // dropped too, giving none.
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// A piece is typed into the focused application as it stands: a line break or an escape
// sequence there could run a command in a terminal. No tokenizer of speech has them.
void refuseControlCharacters(const std::vector<std::string>& pieces)
{
    for (std::size_t id = 0; id < pieces.size(); ++id) {
        const std::string& piece = pieces[id];
        for (std::size_t at = 0; at < piece.size(); ++at) {
            const auto byte = static_cast<unsigned char>(piece[at]);
            // C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 then 0x80 to 0x9F, so they
            // are caught as that byte pair.
            const bool c1 = byte == 0xc2 && at + 1 < piece.size() && static_cast<unsigned char>(piece[at + 1]) >= 0x80
                && static_cast<unsigned char>(piece[at + 1]) <= 0x9f;
            if (byte < 0x20 || byte == 0x7f || c1)
                throw ImportError("Cannot import this checkpoint: vocabulary piece " + std::to_string(id)
                    + " holds a control character, which dictation would type.");
        }
    }
}

} // namespace

std::vector<std::string> sentencePieceModelPieces(const std::string& proto)
{
    ProtoReader reader(proto);
    std::vector<std::string> pieces;
    while (!reader.done()) {
        const std::uint64_t key = reader.varint();
        const std::string_view value = reader.value(key & 7);
        // A key packs the field number above three bits of wire type: key 0x0A is field 1, wire
        // type 2; every other field is skipped through value().
        if (key >> 3 == 1 && (key & 7) == 2)
            pieces.push_back(pieceOf(value));
    }
    return pieces;
}

std::vector<std::string> tokenizerPieces(const Json& config, const NemoCheckpoint& checkpoint, int vocabSize)
{
    const Json tokenizer = config.contains("tokenizer") && config["tokenizer"].is_object() ? config["tokenizer"] : Json::object();
    const auto size = static_cast<std::size_t>(vocabSize);
    std::vector<std::string> tried;
    // A source of the wrong size is only noted for the final error, and the search goes on; a
    // source of the right size with a control character throws at once rather than falling
    // through.
    const auto attempt = [&](const std::string& source, std::vector<std::string> pieces) -> std::optional<std::vector<std::string>> {
        if (pieces.size() == size) {
            refuseControlCharacters(pieces);
            return pieces;
        }
        tried.push_back(source + " (" + std::to_string(pieces.size()) + " pieces)");
        return std::nullopt;
    };

    if (tokenizer.contains("model_path") && tokenizer["model_path"].is_string() && !tokenizer["model_path"].get<std::string>().empty()) {
        if (const std::optional<std::string> model = checkpoint.artefact(tokenizer["model_path"].get<std::string>())) {
            if (auto found = attempt("tokenizer model", sentencePieceModelPieces(*model)))
                return *found;
        }
    }
    if (const auto spe = lines(checkpoint, tokenizer, "spe_tokenizer_vocab")) {
        std::vector<std::string> pieces;
        for (const std::string& line : *spe)
            pieces.push_back(line.substr(0, line.find('\t')));
        if (auto found = attempt("spe_tokenizer_vocab", std::move(pieces)))
            return *found;
    }
    const Json vocabulary = config.contains("joint") && config["joint"].is_object() && config["joint"].contains("vocabulary")
        ? config["joint"]["vocabulary"] : Json();
    if (vocabulary.is_array()) {
        std::vector<std::string> pieces;
        for (const Json& piece : vocabulary)
            pieces.push_back(piece.is_string() ? piece.get<std::string>() : piece.dump(-1, ' ', false, Json::error_handler_t::replace));
        if (auto found = attempt("joint.vocabulary", std::move(pieces)))
            return *found;
    }
    if (const auto plain = lines(checkpoint, tokenizer, "vocab_path")) {
        if (auto found = attempt("vocab_path", *plain))
            return *found;
    }
    std::string list;
    for (const std::string& entry : tried)
        list += (list.empty() ? "" : ", ") + entry;
    throw ImportError("Cannot import this checkpoint: no vocabulary of " + std::to_string(vocabSize)
        + " pieces in the checkpoint; found: " + (list.empty() ? "none" : list) + ".");
}

} // namespace lirra::importer
