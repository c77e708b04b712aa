/*
 * Loads a JSON object of key strings to pieces into two maps: every key as read, and, indexed by
 * integer id, the keys that parse as signed decimals. decode concatenates the pieces of known ids,
 * turns word-boundary marks into spaces and trims both ends; piece and rawToken both look up one
 * id.
 */
#include "audrel/asr/unified/Tokenizer.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "audrel/asr/ASRError.h"
#include "audrel/shared/ASRConstants.h"
#include "audrel/shared/SignedDecimal.h"

namespace audrel {

namespace {

std::string readWholeFile(const std::filesystem::path& path)
{
    // The file is opened in binary so its bytes are read unchanged; open and read failures both
    // throw std::system_error carrying errno.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Could not read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw std::system_error(errno, std::generic_category(), "Could not read " + path.string());
    return text.str();
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement containing `from` is not
    // rescanned and cannot loop.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath)
{
    // In file order, so that of two keys naming one id ("7" and "+7") the later one wins.
    // nlohmann's own parse error names no file; say which file it is.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(readWholeFile(vocabPath), nullptr, false);
    if (document.is_discarded())
        throw ASRError::processingFailed("Unified vocabulary is not valid JSON: " + vocabPath.string());
    if (!document.is_object())
        throw ASRError::processingFailed("Unified vocabulary is not a JSON object: " + vocabPath.string());
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string())
            throw ASRError::processingFailed("Unified vocabulary entry " + key + " is not a string: " + vocabPath.string());
        // Every key goes into vocab_, including keys that are not integers; only integer keys
        // reach idToToken_.
        vocab_.insert_or_assign(key, value.get<std::string>());
        if (const std::optional<int> id = parseSignedDecimal(key))
            idToToken_.insert_or_assign(*id, value.get<std::string>());
    }
    // Without a single token every recording would decode to nothing and look silent.
    if (vocab_.empty())
        throw ASRError::processingFailed("Unified vocabulary holds no tokens: " + vocabPath.string());
}

std::optional<std::string> Tokenizer::piece(int forId) const
{
    const auto found = idToToken_.find(forId);
    if (found == idToToken_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> Tokenizer::rawToken(int forId) const { return piece(forId); }

std::string Tokenizer::decode(const std::vector<int>& ids) const
{
    std::string text;
    for (const int id : ids) {
        // Unknown ids contribute nothing to the text.
        if (const auto found = idToToken_.find(id); found != idToToken_.end())
            text += found->second;
    }
    replaceAll(text, ASRConstants::sentencePieceWordBoundary, " ");
    // Example: pieces "▁Hello" and "▁world" give " Hello world", which is trimmed to "Hello
    // world"; a result made only of spaces and tabs gives an empty string.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace audrel
