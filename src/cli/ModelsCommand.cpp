/*
 * Runs the `models` subcommands. list prints a fixed-width table of every speech model and the
 * cleanup model, prepare downloads and loads one of them, and import is handed to runImport.
 * runModels parses one option set that covers all three actions, then refuses import-only options
 * before it dispatches on the first positional word.
 */
#include "cli/ModelsCommand.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <asio/system_executor.hpp>
#include <asio/thread_pool.hpp>

#include "cleanup/CleanupModelStore.h"
#include "cli/CleanupModelPreparation.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/ImportCommand.h"
#include "cli/ModelChoice.h"
#include "speech/NetworkPolicyStart.h"
#include "speech/ParakeetRecognizer.h"

namespace lirra::cli {

namespace {

namespace fs = std::filesystem;
using cleanup::CleanupModelStore;
using speech::ParakeetRecognizer;

// `models prepare cleanup` brings the cleanup model rather than a speech model.
constexpr const char* cleanupModelName = "cleanup";

// Pads to `width` characters, not bytes: names such as "Kelvora \u00B7 Qwen3" hold more bytes than letters.
std::string padded(std::string_view text, std::size_t width)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte letter
    // counts once; "MODEL" padded to 13 gets 8 spaces, and a text of 13 or more characters still
    // gets one, so columns never run together.
    const auto characters = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return std::string(text) + std::string(width > characters ? width - characters : 1, ' ');
}

void printRow(std::FILE* out, std::string_view model, std::string_view name, bool present, const std::string& where,
              const std::string& size)
{
    // The widths 13, 27 and 17 match the header line in list(); the download size is shown only
    // for a model that is not downloaded.
    std::fprintf(out, "%s%s%s%s\n", padded(model, 13).c_str(), padded(name, 27).c_str(),
        padded(present ? "downloaded" : "not downloaded", 17).c_str(),
        (where + (present ? "" : " (" + size + ")")).c_str());
}

void list(std::FILE* out)
{
    std::fprintf(out, "%s%s%sFOLDER\n", padded("MODEL", 13).c_str(), padded("NAME", 27).c_str(), padded("STATUS", 17).c_str());
    for (SpeechModel model : allSpeechModels) {
        printRow(out, rawValue(model), name(model), ParakeetRecognizer::hasCachedFiles(model),
            ParakeetRecognizer::modelFolder(model).string(), downloadSizeDescription(model));
    }
    // Only the size is looked at here: the digest of 400 MB is for `models prepare cleanup`.
    const fs::path cleanupFile = CleanupModelStore::make(asio::system_executor())->fileURL();
    // With an error_code, a missing file makes file_size report an error instead of throwing, and
    // its result then does not match byteCount; a file of any other size also counts as not
    // downloaded.
    std::error_code error;
    const bool cleanupPresent = fs::file_size(cleanupFile, error) == static_cast<std::uintmax_t>(CleanupModelStore::byteCount);
    // Adding 500000 before dividing rounds to the nearest megabyte: 1,499,999 bytes show as 1 MB
    // and 1,500,000 as 2 MB.
    printRow(out, cleanupModelName, CleanupModelStore::modelName, cleanupPresent, cleanupFile.string(),
        "\u2248 " + std::to_string((CleanupModelStore::byteCount + 500000) / 1000000) + " MB download");
}

void prepare(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    if (line.positional().size() != 2)
        throw CommandFailure(ExitCode::usage, "models prepare takes one model name");
    // Checked before modelNamed(), so "cleanup" is never looked up as a speech model.
    if (line.positional()[1] == cleanupModelName) {
        prepareCleanupModel(speech::startNetworkPolicy(line.flag(ModelChoice::offlineFlag)), out, err);
        return;
    }
    const SpeechModel model = ModelChoice::modelNamed(line.positional()[1]);
    const bool offline = line.flag(ModelChoice::offlineFlag);
    speech::startNetworkPolicy(offline);
    asio::thread_pool pool;
    ModelChoice { .model = model, .offline = offline }.prepare(pool, err);
    // The folder is printed only after prepare() returned, so a script sees it only for a model
    // that loaded.
    std::fprintf(out, "%s\n", ParakeetRecognizer::modelFolder(model).c_str());
}

} // namespace

int runModels(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    CommandLine::Options accepted { .withValue = { ModelChoice::modelOption }, .flags = { ModelChoice::offlineFlag } };
    accepted.withValue.insert(std::begin(importOptions), std::end(importOptions));
    const CommandLine line(words, accepted);
    const std::string action = line.positional().empty() ? "" : line.positional().front();
    // Every action but import rejects --model and the import options, even though the parser
    // accepted them, so a misplaced option is a usage error rather than silently ignored.
    if (action != "import") {
        std::vector<std::string> importOnly(std::begin(importOptions), std::end(importOptions));
        importOnly.emplace_back(ModelChoice::modelOption);
        for (const std::string& option : importOnly) {
            if (line.value(option))
                throw CommandFailure(ExitCode::usage, "--" + option + " belongs to 'models import'");
        }
    }
    // list takes no further words; `models list x` falls through to the usage error.
    if (action == "list" && line.positional().size() == 1) {
        list(out);
        return 0;
    }
    if (action == "prepare") {
        prepare(line, out, err);
        return 0;
    }
    if (action == "import") {
        runImport(line, out, err);
        return 0;
    }
    throw CommandFailure(ExitCode::usage, "models takes 'list', 'prepare MODEL' or 'import FILE.nemo'");
}

} // namespace lirra::cli
