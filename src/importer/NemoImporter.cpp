/*
 * Runs a whole import. importCheckpoint opens the checkpoint, parses its configuration, reads its
 * geometry and tokenizer pieces, settles the flavour and its file names, and plans every network
 * file. It then writes all files into a StagingFolder and installs that folder over the target.
 * The flavour decides the file names and whether metadata.json is written; the name helpers map
 * flavours and precisions to and from their text names. Nothing is written until all planning has
 * succeeded, and on failure the StagingFolder destructor removes what was staged.
 */
#include "importer/NemoImporter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "importer/ImportError.h"
#include "importer/ModelConfig.h"
#include "importer/TokenizerPieces.h"
#include "modelformat/ModelFolderLayout.h"

namespace lirra::importer {

namespace {

namespace fs = std::filesystem;
namespace tdt = modelformat::tdt;
namespace unified = modelformat::unified;
namespace metadataKey = modelformat::metadataKey;
using modelformat::encoderSubsamplingFactor;
using Json = nlohmann::ordered_json;

// File names, relative to the model folder, of one flavour's layout; metadata is set only for the
// unified flavour.
struct RepositoryFiles {
    std::string preprocessor;
    std::vector<std::pair<std::string, EncoderPrecision>> encoders; // in the order asked for
    std::string decoder;
    std::string joint;
    std::string vocabulary;
    std::optional<std::string> metadata;
};

// Several precisions can share one name: unified maps f16 and f32 to the fp16 file, and TDT maps
// everything except q4_0 to the one encoder file.
std::string encoderFileName(ImportFlavour flavour, EncoderPrecision precision)
{
    if (flavour == ImportFlavour::unified) {
        if (precision == EncoderPrecision::q8_0)
            return std::string(unified::offlineEncoderInt8File);
        if (precision == EncoderPrecision::f16 || precision == EncoderPrecision::f32)
            return std::string(unified::offlineEncoderFp16File);
        throw ImportError("The unified model has no int4 (q4_0) encoder file.");
    }
    return std::string(precision == EncoderPrecision::q4_0 ? tdt::encoderInt4File : tdt::encoderFile);
}

RepositoryFiles repositoryFiles(ImportFlavour flavour, const std::vector<EncoderPrecision>& precisions)
{
    RepositoryFiles files;
    for (EncoderPrecision precision : precisions) {
        const std::string file = encoderFileName(flavour, precision);
        // Two precisions naming the same file are refused: for tdt-v2, asking for q8_0 and f16
        // would write the same encoder file twice.
        const auto taken = std::find_if(files.encoders.begin(), files.encoders.end(), [&](const auto& e) { return e.first == file; });
        if (taken != files.encoders.end())
            throw ImportError(precisionName(taken->second) + " and " + precisionName(precision) + " would both be written to " + file + ".");
        files.encoders.emplace_back(file, precision);
    }
    if (flavour == ImportFlavour::unified)
        return { std::string(unified::preprocessorFile), files.encoders, std::string(unified::decoderFile),
            std::string(unified::jointDecisionFile), std::string(unified::vocabularyFile), std::string(unified::metadataFile) };
    return { std::string(tdt::preprocessorFile), files.encoders, std::string(tdt::decoderFile),
        std::string(flavour == ImportFlavour::tdtV3 ? tdt::jointV3File : tdt::jointFile), std::string(tdt::vocabularyFile),
        std::nullopt };
}

void writeText(const fs::path& path, const std::string& text)
{
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    // Flushing before the check makes a failed write show up as a failed stream.
    if (!out)
        throw ImportError("Cannot write " + path.string() + ".");
}

std::string escaped(const std::string& text, bool ensureAscii)
{
    try {
        return Json(text).dump(-1, ' ', ensureAscii);
    } catch (const nlohmann::json::exception&) {
        throw ImportError("Cannot import this checkpoint: a vocabulary piece is not valid UTF-8.");
    }
}

// json.dumps(table, ensure_ascii=False, indent=0): one "id": piece per line.
std::string vocabularyJson(const std::vector<std::string>& pieces)
{
    if (pieces.empty())
        return "{}\n";
    std::string text = "{\n";
    for (std::size_t i = 0; i < pieces.size(); ++i)
        text += "\"" + std::to_string(i) + "\": " + escaped(pieces[i], false) + (i + 1 < pieces.size() ? ",\n" : "\n");
    return text + "}\n";
}

std::string metadataJson(const std::string& name, const fs::path& nemo, const CheckpointInfo& info,
    const std::vector<std::pair<std::string, EncoderPrecision>>& encoders)
{
    Json encoderTable = Json::object();
    for (const auto& [file, precision] : encoders)
        encoderTable[file] = precisionName(precision);
    namespace key = metadataKey;
    const Json metadata {
        { key::model, name }, { key::source, nemo.filename().string() }, { key::nemoVersion, info.nemoVersion },
        { key::sampleRate, info.sampleRate }, { key::frameSamples, info.hopLength * encoderSubsamplingFactor },
        { key::melFeatures, info.featIn }, { key::encoderDim, info.dModel }, { key::encoderLayers, info.layers },
        { key::decoderLayers, info.predLayers }, { key::decoderHidden, info.predHidden },
        { key::vocabSize, info.vocabSize }, { key::blankId, info.vocabSize }, { key::maxSymbolsPerFrame, info.maxSymbols },
        { key::leftContextFrames, unified::leftContextFrames }, { key::chunkFrames, unified::chunkFrames },
        { key::rightContextFrames, unified::rightContextFrames }, { key::encoders, encoderTable },
    };
    // Indented two spaces, ASCII-escaped, with invalid UTF-8 replaced instead of thrown, so an odd
    // model name cannot fail the import here.
    return metadata.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

// A hidden folder beside the target, named after this process so a later import can tell an
// abandoned one (its process gone) and remove it.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& target)
    {
        // The parent is created first, because mkdtemp and the directory scan both need it.
        fs::create_directories(target.parent_path());
        // Leftovers of dead imports are cleared before this one adds its own folder.
        removeAbandoned(target);
        // The pattern is ".<target>.import-<pid>-XXXXXX" in the target's parent, so install only
        // renames within one directory.
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".import-"
            + std::to_string(getpid()) + "-XXXXXX")).string();
        // mkdtemp fills in the XXXXXX in place, which is why it is given the string's writable
        // buffer.
        if (!mkdtemp(pattern.data()))
            throw ImportError("Cannot create a folder in " + target.parent_path().string() + ": " + std::strerror(errno) + ".");
        path_ = pattern;
        // mkdtemp's 0700 would make the model folder private, unlike every other model folder.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
    }
    // Copying is deleted, so exactly one object removes the folder.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder()
    {
        // Errors are ignored here because a destructor must not throw, and it often runs during
        // unwinding after a failure.
        std::error_code ignored;
        // An empty path means the folder was installed and nothing remains to remove.
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    // Puts the staged folder in the target's place in one step (swapping with an existing
    // folder, which is then removed).
    void install(const fs::path& target)
    {
        // RENAME_NOREPLACE succeeds only if the target does not exist. The staging path is then
        // gone, so path_ is cleared and the destructor removes nothing.
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            path_.clear();
            return;
        }
        // When the target exists, RENAME_EXCHANGE swaps the two folders in one step, and path_ now
        // names the old folder.
        if (errno == EEXIST && renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
            return; // the staging path now holds the old folder, removed with this object
        std::error_code error;
        // EINVAL or ENOSYS means the kernel or file system lacks these flags. The fallback deletes
        // the target and then renames, in two separate steps.
        if (errno == EINVAL || errno == ENOSYS) {
            fs::remove_all(target, error);
            fs::rename(path_, target, error);
            if (!error) {
                path_.clear();
                return;
            }
        }
        throw ImportError("Cannot put the imported model in place at " + target.string() + ": " + std::strerror(errno) + ".");
    }

private:
    static void removeAbandoned(const fs::path& target)
    {
        const std::string prefix = "." + target.filename().string() + ".import-";
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix))
                continue;
            const std::string rest = name.substr(prefix.size());
            // atol reads the digits up to the next '-', which is the pid; a name without digits
            // gives 0 and is left alone.
            const pid_t owner = static_cast<pid_t>(std::atol(rest.c_str()));
            // Signal 0 only tests whether the process exists. ESRCH means it does not, so the
            // folder is removed; a live process, or one this user may not signal, keeps its
            // folder.
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), error);
        }
    }

    fs::path path_;
};

} // namespace

std::string flavourName(ImportFlavour flavour)
{
    switch (flavour) {
    case ImportFlavour::tdtV2: return "tdt-v2";
    case ImportFlavour::tdtV3: return "tdt-v3";
    case ImportFlavour::unified: return "unified";
    }
    return "";
}

std::optional<ImportFlavour> flavourNamed(const std::string& name)
{
    // Any unknown name gives nullopt.
    for (ImportFlavour flavour : { ImportFlavour::tdtV2, ImportFlavour::tdtV3, ImportFlavour::unified }) {
        if (flavourName(flavour) == name)
            return flavour;
    }
    return std::nullopt;
}

std::string defaultModelName(ImportFlavour flavour)
{
    switch (flavour) {
    case ImportFlavour::tdtV2: return "parakeet-tdt-0.6b-v2";
    case ImportFlavour::tdtV3: return "parakeet-tdt-0.6b-v3";
    case ImportFlavour::unified: return "parakeet-unified-en-0.6b";
    }
    return "";
}

std::optional<EncoderPrecision> precisionNamed(const std::string& name)
{
    for (EncoderPrecision precision : { EncoderPrecision::f32, EncoderPrecision::f16, EncoderPrecision::q8_0, EncoderPrecision::q4_0 }) {
        if (precisionName(precision) == name)
            return precision;
    }
    return std::nullopt;
}

ImportFlavour detectFlavour(const CheckpointInfo& info)
{
    // No durations means an RNN-T, which only the unified flavour takes. TDT models are split by
    // vocabulary size: more than 1024 tokens is v3, and exactly 1024 is v2.
    if (info.durations.empty())
        return ImportFlavour::unified;
    return info.vocabSize > 1024 ? ImportFlavour::tdtV3 : ImportFlavour::tdtV2;
}

ImportResult importCheckpoint(const fs::path& nemo, const FolderChoice& folderFor, const ImportOptions& options,
    const ImportProgress& progress)
{
    const NemoCheckpoint checkpoint(nemo);
    const Json config = parseModelConfig(checkpoint.configText());
    std::vector<std::string> warnings;
    const CheckpointInfo info = describeCheckpoint(config, checkpoint, options.nemoVersion,
        [&warnings](const std::string& warning) { warnings.push_back(warning); });
    const std::vector<std::string> pieces = tokenizerPieces(config, checkpoint, info.vocabSize);
    const ImportFlavour flavour = options.flavour.value_or(detectFlavour(info));
    // The flavour, forced or detected, must match the durations: unified needs none and the TDT
    // flavours need some. A mismatch fails here, before any file is written.
    if ((flavour == ImportFlavour::unified) == !info.durations.empty())
        throw ImportError(std::string("The checkpoint is ") + (info.durations.empty() ? "an RNN-T" : "a TDT") + " model, not "
            + flavourName(flavour) + ".");
    const RepositoryFiles files = repositoryFiles(flavour, options.precisions);
    // topK is capped at vocabSize + 1, the pieces plus blank: with 1024 pieces, a requested 2000
    // becomes 1025.
    const int topK = std::min(options.topK.value_or(flavour == ImportFlavour::tdtV3 ? 64 : 0), info.vocabSize + 1);
    const std::string name = options.name.value_or(defaultModelName(flavour));

    std::vector<std::pair<std::string, NetworkFile>> networks;
    // Planning reads no tensor values yet; each planned tensor carries a function that reads them
    // when the writer asks.
    networks.emplace_back(files.preprocessor, preprocessorFile(checkpoint, info, name + " preprocessor"));
    for (const auto& [file, precision] : files.encoders)
        networks.emplace_back(file, encoderFile(checkpoint, info, name + " encoder " + precisionName(precision), precision));
    networks.emplace_back(files.decoder, decoderFile(checkpoint, info, name + " decoder"));
    networks.emplace_back(files.joint, jointFile(checkpoint, info, name + " joint decision", topK));

    const std::vector<float> embedding = checkpoint.values("decoder.prediction.embed.weight");
    // The blank row starts at vocabSize × predHidden: with 1024 pieces and 640 hidden units, at
    // offset 655,360.
    const auto blankRow = embedding.begin() + static_cast<std::ptrdiff_t>(info.vocabSize) * info.predHidden;
    if (std::any_of(blankRow, blankRow + info.predHidden, [](float v) { return v != 0; }))
        warnings.push_back("the blank row of the embedding is not zero; the start symbol uses it as it is");

    std::uint64_t total = 0;
    for (const auto& [file, network] : networks)
        total += network.elements();
    std::uint64_t done = 0;
    // After each chunk the writer reports, progress receives done / total. When total is zero,
    // progress is never called.
    const auto written = [&](std::uint64_t elements) {
        done += elements;
        if (progress && total)
            progress(static_cast<double>(done) / static_cast<double>(total));
    };

    // The folder is made absolute before staging, so the staging folder, the scan and the rename
    // all use one fully qualified parent.
    const fs::path folder = fs::absolute(folderFor(flavour));
    StagingFolder staging(folder);
    for (const auto& [file, network] : networks)
        network.writer.write(staging.path() / file, network.tensors, written);
    writeText(staging.path() / files.vocabulary, vocabularyJson(pieces));
    if (files.metadata)
        writeText(staging.path() / *files.metadata, metadataJson(name, nemo, info, files.encoders));
    // Installing comes last, so the target changes only after every file has been written.
    staging.install(folder);

    ImportResult result { flavour, folder, info, {}, std::move(warnings) };
    for (const auto& [file, precision] : files.encoders)
        result.encoders[file] = precisionName(precision);
    return result;
}

} // namespace lirra::importer
