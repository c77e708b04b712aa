#include "speech/ModelFolder.h"

#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "audrel/download/Repo.h"
#include "modelformat/ModelFolderLayout.h"

namespace lirra::speech {

namespace {

namespace fs = std::filesystem;
namespace Unified = modelformat::unified;
namespace Tdt = modelformat::tdt;

// The names of `names` the folder lacks, comma-separated; empty when it has them all.
std::string missingOf(const fs::path& folder, std::initializer_list<std::string_view> names)
{
    std::string missing;
    for (std::string_view name : names) {
        if (!fs::is_regular_file(folder / name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    return missing;
}

bool anyExists(const fs::path& folder, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names) {
        if (fs::exists(folder / name))
            return true;
    }
    return false;
}

// A folder with some of a set's files is that set with files missing, said by name.
void requireAll(const fs::path& folder, std::initializer_list<std::string_view> names)
{
    if (const std::string missing = missingOf(folder, names); !missing.empty())
        throw ModelFolderError("The model folder " + folder.string() + " lacks " + missing + ".");
}

// What metadata.json may say. The bounds are far beyond any real model and keep every size
// derived from them (decoder state, windows, buffers) small and free of overflow.
struct MetadataNumber {
    const char* key;
    int lowest;
    int highest;
};
constexpr MetadataNumber leftContextFrames { modelformat::metadataKey::leftContextFrames, 0, 100000 };
constexpr MetadataNumber chunkFrames { modelformat::metadataKey::chunkFrames, 1, 100000 };
constexpr MetadataNumber rightContextFrames { modelformat::metadataKey::rightContextFrames, 0, 100000 };
constexpr MetadataNumber sampleRate { modelformat::metadataKey::sampleRate, 1000, 192000 };
constexpr MetadataNumber melFeatures { modelformat::metadataKey::melFeatures, 1, 1024 };
constexpr MetadataNumber decoderLayers { modelformat::metadataKey::decoderLayers, 1, 64 };
constexpr MetadataNumber decoderHidden { modelformat::metadataKey::decoderHidden, 1, 8192 };
constexpr MetadataNumber blankId { modelformat::metadataKey::blankId, 0, 1 << 24 };
constexpr MetadataNumber maxSymbolsPerFrame { modelformat::metadataKey::maxSymbolsPerFrame, 0, 100 };

// A value for a message: a scalar as written (at most 40 characters), or its kind.
std::string shown(const nlohmann::json& value)
{
    if (value.is_structured())
        return std::string("an ") + value.type_name();
    const std::string written = value.dump();
    return written.size() > 40 ? written.substr(0, 40) + "..." : written;
}

// The exact whole number at `number.key`, within its bounds; anything else names the key.
int readNumber(const nlohmann::json& metadata, const MetadataNumber& number, const std::string& file)
{
    const auto found = metadata.find(number.key);
    const std::string key = std::string("\"") + number.key + "\"";
    if (found == metadata.end())
        throw ModelFolderError(file + " has no " + key + ".");
    // Read as a signed 64-bit value only when it is one: a larger one is out of range as it stands.
    const bool whole = found->is_number_integer()
        && !(found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
    if (!whole || found->get<std::int64_t>() < number.lowest || found->get<std::int64_t>() > number.highest)
        throw ModelFolderError(file + ": " + key + " must be a whole number from " + std::to_string(number.lowest)
            + " to " + std::to_string(number.highest) + ", not " + shown(*found) + ".");
    return found->get<int>();
}

audrel::UnifiedConfig configFromMetadata(const fs::path& folder)
{
    const fs::path path = folder / modelformat::unified::metadataFile;
    std::ifstream in(path);
    if (!in)
        throw ModelFolderError("The model folder " + folder.string() + " has no metadata.json.");
    const std::string file = path.string();
    nlohmann::json metadata;
    try {
        metadata = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& error) {
        // Bad syntax, or a number past the double range. The parser's own words without its
        // "[json.exception.parse_error.101] " tag.
        const std::string reason = error.what();
        const std::size_t tagEnd = reason.find("] ");
        throw ModelFolderError(file + " is not valid JSON: " + (tagEnd == std::string::npos ? reason : reason.substr(tagEnd + 2)));
    }
    if (!metadata.is_object())
        throw ModelFolderError(file + " does not hold a JSON object.");
    const auto number = [&](const MetadataNumber& bounds) { return readNumber(metadata, bounds, file); };
    const int rate = number(sampleRate);
    // One encoder frame lasts at most a second: a window holds many frames.
    const int frameSamples = readNumber(metadata, { modelformat::metadataKey::frameSamples, 1, rate }, file);
    return audrel::UnifiedConfig(number(leftContextFrames), number(chunkFrames), number(rightContextFrames), rate,
        frameSamples, number(melFeatures), number(decoderLayers), number(decoderHidden), number(blankId),
        number(maxSymbolsPerFrame));
}

ModelFolder inspectTdt(const fs::path& path, audrel::AsrModelVersion version)
{
    const audrel::Repo repo = version == audrel::AsrModelVersion::v3 ? audrel::Repo::parakeetV3 : audrel::Repo::parakeetV2;
    if (path.filename() != audrel::folderName(repo)) {
        throw ModelFolderError("A TDT model folder must be named " + audrel::folderName(repo) + ": "
            + path.string());
    }
    return { .path = path, .kind = ModelFolder::Kind::tdt, .version = version };
}

} // namespace

ModelFolder ModelFolder::inspect(const fs::path& given)
{
    fs::path path = fs::absolute(given).lexically_normal();
    if (!path.has_filename()) // "folder/" names the folder itself
        path = path.parent_path();
    if (!fs::is_directory(path))
        throw ModelFolderError("No model folder at " + given.string() + ".");

    if (anyExists(path, { Unified::preprocessorFile, Unified::decoderFile, Unified::jointDecisionFile, Unified::vocabularyFile,
            Unified::metadataFile, Unified::offlineEncoderInt8File, Unified::offlineEncoderFp16File })) {
        requireAll(path, { Unified::preprocessorFile, Unified::decoderFile, Unified::jointDecisionFile, Unified::vocabularyFile });
        ModelFolder folder { .path = path, .kind = Kind::unified };
        if (fs::is_regular_file(path / Unified::offlineEncoderInt8File))
            folder.unifiedPrecision = audrel::UnifiedEncoderPrecision::int8;
        else if (fs::is_regular_file(path / Unified::offlineEncoderFp16File))
            folder.unifiedPrecision = audrel::UnifiedEncoderPrecision::fp16;
        else
            throw ModelFolderError("The model folder " + path.string() + " has no encoder.");
        folder.unifiedConfig = configFromMetadata(path);
        return folder;
    }
    if (anyExists(path, { Tdt::preprocessorFile, Tdt::decoderFile, Tdt::jointFile, Tdt::jointV3File,
            Tdt::vocabularyFile })) {
        const bool v3 = fs::exists(path / Tdt::jointV3File) || !fs::exists(path / Tdt::jointFile);
        requireAll(path, { Tdt::preprocessorFile, Tdt::decoderFile, v3 ? Tdt::jointV3File : Tdt::jointFile,
            Tdt::vocabularyFile });
        return inspectTdt(path, v3 ? audrel::AsrModelVersion::v3 : audrel::AsrModelVersion::v2);
    }
    throw ModelFolderError("The folder " + path.string() + " holds no speech model.");
}

} // namespace lirra::speech
