/*
 * Finds, downloads and opens the v2 and v3 TDT model sets. A caller's directory names the
 * repository folder, but the downloader is handed its parent, and file checks look in parent plus
 * the repository's folder name. download pulls each network through loadOne in a fixed order and
 * then the vocabulary if absent. load opens preprocessor, encoder, decoder and joint in that
 * order, turning a missing network into AsrModelsError, and reads the vocabulary last, fetching it
 * once more when it is missing or does not parse.
 */
#include "audrel/asr/tdt/AsrModels.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "audrel/asr/tdt/AsrModelsError.h"
#include "audrel/download/ObservableLogger.h"
#include "audrel/shared/SignedDecimal.h"

namespace fs = std::filesystem;

namespace audrel {

namespace {

// Function-local static, so the logger is built on first use and shared by every function in this
// file.
const ObservableLogger& logger()
{
    static const ObservableLogger instance("AsrModels");
    return instance;
}

// The network files of a set, in the order they are opened.
struct ModelFiles {
    std::string preprocessor;
    std::string encoder;
    std::string decoder;
    std::string joint;
};

// Throws std::invalid_argument for tdtCtc110m and tdtJa; modelFiles and modelsExist call it first,
// so download and load also reject those versions before touching the disk.
void requireSupported(AsrModelVersion version)
{
    if (version != AsrModelVersion::v2 && version != AsrModelVersion::v3)
        throw std::invalid_argument("AsrModels stores the v2 and v3 sets only, not " + std::string(caseName(version)));
}

ModelFiles modelFiles(AsrModelVersion version, ParakeetEncoderPrecision precision)
{
    requireSupported(version);
    // Only v3 varies the file names: its encoder name depends on the precision and it uses the v3
    // joint file, while v2 uses the fixed encoder and joint names.
    const bool v3 = version == AsrModelVersion::v3;
    return ModelFiles {std::string(ModelNames::ASR::preprocessorFile),
        std::string(v3 ? encoderFileName(precision) : ModelNames::ASR::encoderFile),
        std::string(ModelNames::ASR::decoderFile),
        std::string(v3 ? ModelNames::ASR::jointV3File : ModelNames::ASR::jointFile)};
}

// The downloader's variant: the encoder precision for v3, none for v2.
std::optional<std::string> variant(AsrModelVersion version, ParakeetEncoderPrecision precision)
{
    if (version == AsrModelVersion::v3)
        return std::string(rawValue(precision));
    return std::nullopt;
}

// The path without its last component; a trailing separator does not count as one.
fs::path parentOf(const fs::path& directory)
{
    // Example: "/m/parakeet" and "/m/parakeet/" both give "/m", since the trailing separator
    // leaves an empty filename and parent_path must then be taken twice.
    return directory.has_filename() ? directory.parent_path() : directory.parent_path().parent_path();
}

// parent(directory) + folderName: the folder DownloadUtils works on.
fs::path repositoryFolder(const fs::path& directory, AsrModelVersion version)
{
    // The directory's own last component is not used, so the checks look in the parent's folder
    // for this repository even when the caller named the directory differently.
    return parentOf(directory) / folderName(repository(version));
}

// Any other JSON value than the two accepted shapes.
struct UnexpectedVocabularyFormat {};

// An array maps each index to its id and needs every element to be a string; an object needs every
// value to be a string, and keys that parseSignedDecimal does not accept are skipped without
// error.
Vocabulary parseVocabulary(const nlohmann::json& json)
{
    Vocabulary vocabulary;
    if (json.is_array()) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            if (!json[i].is_string())
                throw UnexpectedVocabularyFormat {};
            vocabulary[static_cast<int>(i)] = json[i].get<std::string>();
        }
        return vocabulary;
    }
    if (!json.is_object())
        throw UnexpectedVocabularyFormat {};
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string())
            throw UnexpectedVocabularyFormat {};
        if (const auto id = parseSignedDecimal(key))
            vocabulary[*id] = value.get<std::string>();
    }
    return vocabulary;
}

// The whole file is streamed into memory; a failed stream or a directory path raises io_error,
// which loadVocabulary turns into loadingFailed.
std::string readWholeFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file || fs::is_directory(path))
        throw std::system_error(std::make_error_code(std::errc::io_error), "Could not read " + path.string());
    return content.str();
}

// One network through the downloader; the opened model, or nothing when it is not among the results.
asio::awaitable<std::shared_ptr<ml::Model>> loadOne(AsrModelVersion version, std::string name, fs::path parent,
    ml::ComputeUnits units, std::optional<std::string> variantName, AsrModels::ProgressHandler progressHandler)
{
    std::vector<std::string> names {name};
    DownloadUtils::Models models = co_await DownloadUtils::loadModels(
        repository(version), std::move(names), parent, units, std::move(variantName), std::move(progressHandler));
    // name was copied into names, so it is still intact for this lookup after names was moved into
    // the call; exceptions from the downloader are not caught here.
    const auto found = models.find(name);
    co_return found == models.end() ? nullptr : found->second;
}

// A joint network that opened neither the first time nor after the re-download is reported
// as missing; failures of the hub, offline mode and cancellation are passed on as they are.
bool isOpenFailure(std::exception_ptr error)
{
    // Sorts an error by rethrowing it: only ml::ModelError and DownloadUtils::ModelFileError count
    // as open failures, so load reports them as a missing joint and passes any other exception on
    // unchanged.
    try {
        std::rethrow_exception(error);
    } catch (const ml::ModelError&) {
        return true;
    } catch (const DownloadUtils::ModelFileError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A vocabulary that is missing or does not parse is fetched again once, as the networks are.
asio::awaitable<Vocabulary> loadVocabularyRepairing(fs::path directory, AsrModelVersion version,
    std::optional<std::string> variantName, AsrModels::ProgressHandler progressHandler)
{
    // Only AsrModelsError starts the repair; any other exception from loadVocabulary leaves this
    // coroutine as it is.
    std::optional<Vocabulary> vocabulary;
    std::exception_ptr failure;
    try {
        vocabulary = AsrModels::loadVocabulary(directory, version);
    } catch (const AsrModelsError&) {
        failure = std::current_exception();
    }
    if (vocabulary)
        co_return std::move(*vocabulary);
    // In offline mode the original error is rethrown; failure is set here because vocabulary stays
    // empty only when the catch ran.
    if (DownloadUtils::networkPolicy().offline)
        std::rethrow_exception(failure);
    const std::string name = ModelNames::ASR::vocabulary(repository(version));
    logger().warning("Downloading the vocabulary " + name + " again");
    std::error_code ignored;
    // Removes the existing vocabulary file before asking for it again; the error code is ignored,
    // so an absent file is no obstacle.
    fs::remove(repositoryFolder(directory, version) / name, ignored);
    std::set<std::string> wanted;
    wanted.insert(name);
    co_await DownloadUtils::downloadRepo(repository(version), parentOf(directory), std::move(variantName),
        std::move(wanted), std::move(progressHandler));
    // Second and last attempt: if the vocabulary is still missing or malformed, this
    // AsrModelsError reaches the caller.
    co_return AsrModels::loadVocabulary(directory, version);
}

} // namespace

std::string computeUnitsName(ml::ComputeUnits units)
{
    // No default branch, so a value the switch does not list falls through to the
    // "unknown(<number>)" text.
    switch (units) {
    case ml::ComputeUnits::cpuOnly:
        return "cpuOnly";
    case ml::ComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case ml::ComputeUnits::all:
        return "all";
    case ml::ComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version)
{
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

// Uses the error_code overloads, so a path that cannot be inspected counts as missing instead of
// throwing; v3's required names depend on the encoder precision.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision)
{
    requireSupported(version);
    const fs::path folder = repositoryFolder(directory, version);
    const std::set<std::string> required = version == AsrModelVersion::v3
        ? ModelNames::ASR::requiredModelsV3(encoderPrecision)
        : ModelNames::ASR::requiredModels;
    std::error_code ignored;
    for (const std::string& name : required) {
        if (!fs::exists(folder / name, ignored))
            return false;
    }
    return fs::exists(folder / ModelNames::ASR::vocabulary(repository(version)), ignored);
}

asio::awaitable<fs::path> AsrModels::download(std::optional<fs::path> directory, bool force, AsrModelVersion version,
    ParakeetEncoderPrecision encoderPrecision, ProgressHandler progressHandler)
{
    const ModelFiles files = modelFiles(version, encoderPrecision);
    const fs::path target = directory ? *directory : defaultCacheDirectory(version);
    logger().info("Downloading ASR models to: " + target.string());
    const fs::path parent = parentOf(target);
    // With force the target is removed whatever it holds; symlink_status lets a dangling symlink
    // count as present, and remove_all removes a link without following it. Without force a
    // complete set ends the call early.
    if (force) {
        if (fs::exists(fs::symlink_status(target)))
            fs::remove_all(target);
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        co_return target;
    }

    // Preprocessor on CPU only, the other three on CPU and Neural Engine; each opened model is
    // discarded, as the load only serves as a check.
    const std::pair<std::string, ml::ComputeUnits> specs[] = {
        {files.preprocessor, ml::ComputeUnits::cpuOnly},
        {files.encoder, ml::ComputeUnits::cpuAndNeuralEngine},
        {files.decoder, ml::ComputeUnits::cpuAndNeuralEngine},
        {files.joint, ml::ComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto& [name, units] : specs)
        (void)co_await loadOne(version, name, parent, units, variant(version, encoderPrecision), progressHandler);
    // The networks may all be there while the vocabulary is not.
    const std::string vocabulary = ModelNames::ASR::vocabulary(repository(version));
    // Checked separately because loading the networks does not fetch the vocabulary; unlike
    // modelsExist, this fs::exists call throws on a filesystem error.
    if (!fs::exists(repositoryFolder(target, version) / vocabulary)) {
        std::set<std::string> wanted;
        wanted.insert(vocabulary);
        co_await DownloadUtils::downloadRepo(repository(version), parent, variant(version, encoderPrecision),
            std::move(wanted), progressHandler);
    }
    logger().info("Successfully downloaded ASR models");
    co_return target;
}

// Only the encoder honours encoderComputeUnits, falling back to the configuration's units; the
// preprocessor is always CPU only, and the decoder and joint always use the configuration's units.
asio::awaitable<AsrModels> AsrModels::load(fs::path directory, std::optional<ml::ModelConfiguration> configuration,
    AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
    std::optional<ml::ComputeUnits> encoderComputeUnits, ProgressHandler progressHandler)
{
    const ModelFiles files = modelFiles(version, encoderPrecision);
    logger().info("Loading ASR models from: " + directory.string());
    AsrModels set;
    set.version = version;
    set.configuration = configuration ? *configuration : defaultConfiguration();
    const fs::path parent = parentOf(directory);
    const std::optional<std::string> downloaderVariant = variant(version, encoderPrecision);

    const auto loadLogged = [&](const std::string& name, ml::ComputeUnits units) -> asio::awaitable<std::shared_ptr<ml::Model>> {
        std::shared_ptr<ml::Model> model
            = co_await loadOne(version, name, parent, units, downloaderVariant, progressHandler);
        if (model)
            logger().info("Loaded " + name + " with compute units: " + computeUnitsName(units));
        co_return model;
    };
    set.preprocessor = co_await loadLogged(files.preprocessor, ml::ComputeUnits::cpuOnly);
    set.encoder = co_await loadLogged(files.encoder, encoderComputeUnits.value_or(set.configuration.computeUnits));
    // The encoder is attempted before the preprocessor's result is checked, so a missing
    // preprocessor is reported only after the encoder download has run.
    if (!set.preprocessor)
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    // usesSplitFrontend is true for both v2 and v3, the only versions modelFiles accepts, so a
    // missing encoder always fails here.
    if (set.usesSplitFrontend() && !set.encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    set.decoder = co_await loadOne(
        version, files.decoder, parent, set.configuration.computeUnits, downloaderVariant, progressHandler);
    if (!set.decoder)
        throw AsrModelsError::loadingFailed("Failed to load decoder model");

    // Any exception from the joint load is captured; an open failure leaves set.joint null and
    // falls into the missing-joint error below, while other failures are rethrown unchanged.
    std::exception_ptr jointFailure;
    try {
        set.joint = co_await loadOne(
            version, files.joint, parent, set.configuration.computeUnits, downloaderVariant, progressHandler);
    } catch (...) {
        jointFailure = std::current_exception();
    }
    if (jointFailure && !isOpenFailure(jointFailure))
        std::rethrow_exception(jointFailure);
    if (!set.joint) {
        const std::string hint = version == AsrModelVersion::v3
            ? " (required for v3; delete the models directory to force a fresh download)"
            : "";
        throw AsrModelsError::loadingFailed("Failed to load joint model " + files.joint + hint);
    }
    logger().info("Loaded " + files.joint);

    // Read only after every network has opened, so a vocabulary problem never hides a network
    // failure.
    set.vocabulary = co_await loadVocabularyRepairing(directory, version, downloaderVariant, progressHandler);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    co_return set;
}

ml::ModelConfiguration AsrModels::defaultConfiguration()
{
    return MLModelConfigurationUtils::defaultConfiguration(ml::ComputeUnits::cpuAndNeuralEngine);
}

// A missing file logs a warning and throws modelNotFound with the file name and path; a bad JSON
// shape gives "unexpected format", and read or JSON syntax errors are logged and give "Vocabulary
// parsing failed".
Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version)
{
    const std::string fileName = ModelNames::ASR::vocabulary(repository(version));
    const fs::path path = repositoryFolder(directory, version) / fileName;
    if (!fs::exists(path)) {
        logger().warning("Vocabulary file not found at " + path.string()
            + ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(fileName, path);
    }
    Vocabulary vocabulary;
    try {
        vocabulary = parseVocabulary(nlohmann::json::parse(readWholeFile(path)));
    } catch (const UnexpectedVocabularyFormat&) {
        throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    } catch (const std::exception& failure) {
        logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + failure.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
}

} // namespace audrel
