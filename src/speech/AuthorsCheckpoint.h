#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/DictationDependencies.h"
#include "core/Error.h"
#include "core/SpeechModel.h"
#include "importer/NemoImporter.h"

namespace lirra::speech {

// Where the authors publish a model's NeMo checkpoint, for when the model's converted repository
// cannot be had: the checkpoint is downloaded, imported into the model's folder and deleted.
struct AuthorsCheckpoint {
    std::string repository;          // hub id, "nvidia/parakeet-tdt-0.6b-v3"
    std::string file;                // "parakeet-tdt-0.6b-v3.nemo"
    std::uint64_t checkpointBytes;   // about; the download
    std::uint64_t importedBytes;     // about; the model folder it becomes

    static AuthorsCheckpoint of(SpeechModel model);
};

// The importer's flavour of each model's checkpoint.
importer::ImportFlavour importFlavour(SpeechModel model);

// Too little room in the models folder for the checkpoint and the model made from it.
class InsufficientDiskSpace final : public Error {
public:
    InsufficientDiskSpace(std::filesystem::path folder, std::uint64_t needed, std::uint64_t available);
    std::string description() const override;

private:
    std::filesystem::path folder_;
    std::uint64_t needed_;
    std::uint64_t available_;
};

// Fails with InsufficientDiskSpace when `folder` (or its nearest existing parent) has fewer than
// `needed` bytes free for this user.
void requireFreeSpace(const std::filesystem::path& folder, std::uint64_t needed);

// Downloads the authors' checkpoint of `model` into the models folder (after checking the free
// space), imports it into the model's folder, then deletes it. Progress: downloading, then
// importing. A checkpoint that cannot be imported is deleted too, so the next attempt fetches it
// anew.
asio::awaitable<void> importAuthorsCheckpoint(SpeechModel model, std::filesystem::path modelFolder,
    SpeechRecognizing::ProgressCallback progress);

} // namespace lirra::speech
