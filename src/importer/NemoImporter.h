#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "importer/CheckpointInfo.h"
#include "importer/NetworkFiles.h"

namespace lirra::importer {

// Which repository layout a checkpoint becomes: the TDT models v2 (1024 tokens) and v3, or the
// unified RNN-T model's offline files.
enum class ImportFlavour { tdtV2, tdtV3, unified };

std::string flavourName(ImportFlavour flavour);
std::optional<ImportFlavour> flavourNamed(const std::string& name);
// The released model's name ("parakeet-tdt-0.6b-v3", ...), also its folder in the models folder.
std::string defaultModelName(ImportFlavour flavour);
std::optional<EncoderPrecision> precisionNamed(const std::string& name);

struct ImportOptions {
    std::optional<ImportFlavour> flavour; // default: read from the checkpoint
    std::vector<EncoderPrecision> precisions { EncoderPrecision::q8_0 };
    std::optional<int> topK;              // default: 64 for tdt-v3, else 0
    std::optional<std::string> name;      // general.name prefix; default: the released model's name
    std::optional<std::string> nemoVersion; // overrides the checkpoint's (selects the mel recipe)
};

struct ImportResult {
    ImportFlavour flavour;
    std::filesystem::path folder;
    CheckpointInfo info;
    std::map<std::string, std::string> encoders; // file name -> precision name
    std::vector<std::string> warnings;
};

// Fraction of the work done, 0 to 1.
using ImportProgress = std::function<void(double)>;

// The flavour a checkpoint's geometry calls for.
ImportFlavour detectFlavour(const CheckpointInfo& info);

// The repository folder to write for the checkpoint's flavour.
using FolderChoice = std::function<std::filesystem::path(ImportFlavour)>;

// Converts a .nemo checkpoint into a repository folder (its network files as GGUF, the
// vocabulary JSON and, for the unified model, metadata.json). The files are written into a
// hidden folder beside it that replaces the folder in one rename at the end, so the folder is
// never half written; on failure nothing new is left.
ImportResult importCheckpoint(const std::filesystem::path& nemo, const FolderChoice& folderFor,
    const ImportOptions& options, const ImportProgress& progress = {});

} // namespace lirra::importer
