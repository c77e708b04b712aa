/*
 * For each speech model, names where its NeMo checkpoint is published and how large the download
 * and its import are, and checks that there is room for both. It then downloads the checkpoint as
 * a hidden file beside the model folders, imports it into the model's folder and deletes it.
 * Progress goes from an unknown download fraction to the download's own fraction, then to import
 * fractions.
 */
#include "speech/AuthorsCheckpoint.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <sys/statvfs.h>

#include "audrel/download/DownloadUtils.h"
#include "importer/ImportError.h"
#include "importer/NemoImporter.h"

namespace lirra::speech {

namespace {

namespace fs = std::filesystem;

// Room for the metadata and rounding of the figures above.
constexpr std::uint64_t margin = 200'000'000;

std::string gigabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// Walks up to the nearest existing folder so statvfs has a real path to ask about. A relative path
// that runs out gives ".", and at a root the loop stops because its parent is itself.
fs::path existingAncestor(fs::path folder)
{
    std::error_code error;
    while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path())
        folder = folder.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

} // namespace

AuthorsCheckpoint AuthorsCheckpoint::of(SpeechModel model)
{
    // Float32 weights: about four bytes per parameter (618 M for v2, 627 M for v3, about 0.6 B
    // for the unified model); the imported folder holds a Q8_0 encoder and float32 small networks.
    switch (model) {
    case SpeechModel::parakeetV2:
        return AuthorsCheckpoint { "nvidia/parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v2.nemo", 2'480'000'000, 710'000'000 };
    case SpeechModel::parakeetV3:
        return AuthorsCheckpoint { "nvidia/parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3.nemo", 2'520'000'000, 730'000'000 };
    case SpeechModel::unified:
        return AuthorsCheckpoint { "nvidia/parakeet-unified-en-0.6b", "parakeet-unified-en-0.6b.nemo", 2'480'000'000, 700'000'000 };
    }
    // Reached only for a value outside the enum's named cases.
    throw std::invalid_argument("unknown speech model");
}

importer::ImportFlavour importFlavour(SpeechModel model)
{
    switch (model) {
    case SpeechModel::parakeetV2: return importer::ImportFlavour::tdtV2;
    case SpeechModel::parakeetV3: return importer::ImportFlavour::tdtV3;
    case SpeechModel::unified: return importer::ImportFlavour::unified;
    }
    throw std::invalid_argument("unknown speech model");
}

InsufficientDiskSpace::InsufficientDiskSpace(fs::path folder, std::uint64_t needed, std::uint64_t available)
    : folder_(std::move(folder)), needed_(needed), available_(available)
{
}

std::string InsufficientDiskSpace::description() const
{
    return "Not enough free disk space for the speech model: it needs about " + gigabytes(needed_) + " in "
        + folder_.string() + ", and " + gigabytes(available_) + " is free.";
}

void requireFreeSpace(const fs::path& folder, std::uint64_t needed)
{
    struct statvfs status {};
    const fs::path probe = existingAncestor(folder);
    if (statvfs(probe.c_str(), &status) != 0)
        return; // unknown: the download itself will tell
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    const std::uint64_t available = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    if (available < needed)
        throw InsufficientDiskSpace(folder, needed, available);
}

asio::awaitable<void> importAuthorsCheckpoint(SpeechModel model, fs::path modelFolder,
    SpeechRecognizing::ProgressCallback progress)
{
    const AuthorsCheckpoint source = AuthorsCheckpoint::of(model);
    const fs::path modelsFolder = modelFolder.parent_path();
    // The leading dot keeps the download hidden among the model folders, and the same name lets a
    // later attempt find a checkpoint that is already there.
    const fs::path checkpoint = modelsFolder / ("." + source.file);
    std::error_code error;
    const bool downloaded = fs::is_regular_file(checkpoint, error);
    // A checkpoint already on disk needs no room of its own. For example, v3 with nothing
    // downloaded asks for 2.52 + 0.73 + 0.2 = 3.45 GB, but only 0.93 GB once the checkpoint is
    // present.
    requireFreeSpace(modelsFolder, (downloaded ? 0 : source.checkpointBytes) + source.importedBytes + margin);

    progress(ModelPreparationProgress::downloading(std::nullopt));
    co_await audrel::DownloadUtils::downloadFile(source.repository, source.file, checkpoint,
        [progress](const audrel::DownloadUtils::DownloadProgress& sdk) {
            progress(ModelPreparationProgress::downloading(sdk.downloadFraction()));
        });

    progress(ModelPreparationProgress::importing(0.0));
    try {
        importer::importCheckpoint(checkpoint, [&](importer::ImportFlavour) { return modelFolder; },
            { .flavour = importFlavour(model) },
            [&progress](double fraction) { progress(ModelPreparationProgress::importing(fraction)); });
    } catch (const importer::ImportError&) {
        // Only an import failure deletes the checkpoint; other exceptions leave it on disk.
        fs::remove(checkpoint, error);
        throw;
    }
    // The error_code overload keeps a failed removal from throwing after a successful import.
    fs::remove(checkpoint, error);
}

} // namespace lirra::speech
