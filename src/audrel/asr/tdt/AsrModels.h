#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "audrel/asr/Vocabulary.h"
#include "audrel/asr/tdt/AsrModelVersion.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelNames.h"
#include "audrel/ml/Model.h"

namespace audrel {

// The opened networks of one TDT model set, and the functions that find, download, validate
// and open such a set. A value: the models inside are shared, already opened networks.
// The store functions handle the v2 and v3 sets; the other versions exist for their constants.
struct AsrModels {
    std::shared_ptr<ml::Model> encoder; // absent only for a fused-encoder version
    std::shared_ptr<ml::Model> preprocessor;
    std::shared_ptr<ml::Model> decoder;
    std::shared_ptr<ml::Model> joint;
    std::shared_ptr<ml::Model> ctcHead; // never loaded here
    ml::ModelConfiguration configuration; // the decoder's and joint's
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    using ProgressHandler = DownloadUtils::ProgressHandler;

    // Preprocessor and encoder are separate networks.
    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    static const std::set<std::string>& requiredModelNames() { return ModelNames::ASR::requiredModels; }

    // The version's repository folder in the default models folder.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Every required network file and the vocabulary exist in the repository folder of
    // `directory` (existence only; nothing is opened).
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    // Downloads the set (unless present, or always with `force`) and opens each network once as
    // a check. Returns the repository folder.
    static asio::awaitable<std::filesystem::path> download(std::optional<std::filesystem::path> directory, bool force,
        AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        ProgressHandler progressHandler = {});

    // Opens the set in `directory` (downloading what is missing), with one delete-and-re-download
    // of the folder when a network fails to open.
    static asio::awaitable<AsrModels> load(std::filesystem::path directory,
        std::optional<ml::ModelConfiguration> configuration, AsrModelVersion version,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<ml::ComputeUnits> encoderComputeUnits = std::nullopt, ProgressHandler progressHandler = {});

    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static ml::ModelConfiguration defaultConfiguration();

    // "parakeet_vocab.json" of the repository folder: a JSON array of tokens (id = index) or an
    // object of decimal id -> token. Fails with AsrModelsError.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<number>)".
std::string computeUnitsName(ml::ComputeUnits units);

} // namespace audrel
