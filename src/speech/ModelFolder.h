#pragma once

#include <filesystem>
#include <optional>

#include <stdexcept>

#include "audrel/asr/tdt/AsrModelVersion.h"
#include "audrel/asr/unified/UnifiedConfig.h"
#include "audrel/download/ModelNames.h"

namespace lirra::speech {

// A local repository folder of speech networks, recognised by the files it holds.
struct ModelFolder {
    enum class Kind { unified, tdt };

    std::filesystem::path path;
    Kind kind = Kind::unified;
    audrel::AsrModelVersion version = audrel::AsrModelVersion::v3; // TDT folders
    std::optional<audrel::UnifiedConfig> unifiedConfig;            // unified folders, from metadata.json
    audrel::UnifiedEncoderPrecision unifiedPrecision = audrel::UnifiedEncoderPrecision::int8;

    // Fails with ModelFolderError when the folder holds neither set, lacks files of the set it
    // holds (named in the message), a unified folder's metadata.json is missing or incomplete, or
    // a TDT folder is not named after its repository (the TDT model store finds its files by that name).
    static ModelFolder inspect(const std::filesystem::path& path);
};

class ModelFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lirra::speech
