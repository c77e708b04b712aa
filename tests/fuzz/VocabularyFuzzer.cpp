// vocab.json of both engines: the unified tokenizer and the TDT model store's vocabulary.
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/AsrModels.h"
#include "audrel/asr/tdt/AsrModelsError.h"
#include "audrel/asr/unified/Tokenizer.h"
#include "audrel/download/Repo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path unified = lirra::fuzz::writeInput(data, size, "vocab.json");
    try {
        const audrel::Tokenizer tokenizer(unified);
        std::vector<int> ids;
        for (const auto& [id, piece] : tokenizer.vocabulary())
            ids.push_back(id);
        ids.push_back(-1);
        (void)tokenizer.decode(ids);
    } catch (const audrel::ASRError&) {
    } catch (const nlohmann::json::exception&) {
    }

    // The TDT store reads its vocabulary from the repository folder next to the given one.
    const std::filesystem::path repository = lirra::fuzz::scratchFolder() / audrel::folderName(audrel::Repo::parakeetV3);
    std::filesystem::create_directories(repository);
    const std::string name = audrel::ModelNames::ASR::vocabulary(audrel::Repo::parakeetV3);
    std::filesystem::copy_file(unified, repository / name, std::filesystem::copy_options::overwrite_existing);
    try {
        (void)audrel::AsrModels::loadVocabulary(repository, audrel::AsrModelVersion::v3);
    } catch (const audrel::AsrModelsError&) {
    }
    return 0;
}
