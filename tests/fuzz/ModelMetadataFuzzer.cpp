// A unified model folder's metadata.json: what it says must be refused, with the key named, or
// give a geometry whose derived sizes and windows can be computed and held.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "FuzzInput.h"
#include "audrel/asr/unified/UnifiedBatchLayout.h"
#include "speech/ModelFolder.h"

namespace {

// The network files are only looked for, never opened, when the folder is inspected.
const std::filesystem::path& modelFolder()
{
    static const std::filesystem::path folder = [] {
        namespace Names = audrel::ModelNames::ParakeetUnified;
        const auto made = lirra::fuzz::scratchFolder() / "unified";
        std::filesystem::create_directories(made);
        for (const std::string_view name : { Names::preprocessorFile, Names::decoderFile, Names::jointDecisionFile,
                 Names::vocab, Names::offlineEncoderInt8File })
            std::ofstream(made / name) << "";
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path folder = modelFolder();
    std::filesystem::rename(lirra::fuzz::writeInput(data, size, "metadata.json"), folder / "metadata.json");
    std::optional<audrel::UnifiedConfig> config;
    try {
        config = lirra::speech::ModelFolder::inspect(folder).unifiedConfig;
    } catch (const lirra::speech::ModelFolderError&) {
        return 0;
    }
    if (!config)
        std::abort();
    try {
        (void)config->chunkSamples();
        (void)config->rightSamples();
        (void)config->windowSamples();
        (void)config->latencyMs();
    } catch (const std::logic_error&) {
    }
    // An accepted geometry must give the offline windows of any recording.
    const audrel::UnifiedBatchLayout layout { *config };
    (void)layout.overlapSamples();
    (void)layout.strideSamples();
    (void)layout.modelInputSamples();
    (void)layout.chunkStarts(std::int64_t { 3600 } * config->sampleRate);
    return 0;
}
