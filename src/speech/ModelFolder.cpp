#include "speech/ModelFolder.h"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "audrel/download/Repo.h"

namespace lirra::speech {

namespace {

namespace fs = std::filesystem;
namespace Unified = audrel::ModelNames::ParakeetUnified;
namespace Tdt = audrel::ModelNames::ASR;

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

audrel::UnifiedConfig configFromMetadata(const fs::path& folder)
{
    const fs::path file = folder / "metadata.json";
    std::ifstream in(file);
    if (!in)
        throw ModelFolderError("The model folder " + folder.string() + " has no metadata.json.");
    try {
        const nlohmann::json metadata = nlohmann::json::parse(in);
        const auto number = [&](const char* key) { return metadata.at(key).get<int>(); };
        return audrel::UnifiedConfig(number("left_context_frames"), number("chunk_frames"),
            number("right_context_frames"), number("sample_rate"), number("frame_samples"), number("mel_features"),
            number("decoder_layers"), number("decoder_hidden"), number("blank_id"), number("max_symbols_per_frame"));
    } catch (const nlohmann::json::exception& error) {
        throw ModelFolderError("The metadata.json of " + folder.string() + " cannot be used: " + error.what());
    }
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

    if (anyExists(path, { Unified::preprocessorFile, Unified::decoderFile, Unified::jointDecisionFile, Unified::vocab,
            Unified::metadata, Unified::offlineEncoderInt8File, Unified::offlineEncoderFp16File })) {
        requireAll(path, { Unified::preprocessorFile, Unified::decoderFile, Unified::jointDecisionFile, Unified::vocab });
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
