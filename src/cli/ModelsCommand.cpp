#include "cli/ModelsCommand.h"

#include <asio/thread_pool.hpp>

#include "audrel/download/DownloadUtils.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/ImportCommand.h"
#include "cli/ModelChoice.h"
#include "speech/ParakeetRecognizer.h"

namespace lirra::cli {

namespace {

using speech::ParakeetRecognizer;

void list(std::FILE* out)
{
    std::fprintf(out, "%-12s %-26s %-16s %s\n", "MODEL", "NAME", "STATUS", "FOLDER");
    for (SpeechModel model : allSpeechModels) {
        const bool cached = ParakeetRecognizer::hasCachedFiles(model);
        const std::string status = cached ? "downloaded" : "not downloaded";
        const std::string where = ParakeetRecognizer::modelFolder(model).string()
            + (cached ? "" : " (" + downloadSizeDescription(model) + ")");
        std::fprintf(out, "%-12s %-26s %-16s %s\n", std::string(rawValue(model)).c_str(),
            std::string(name(model)).c_str(), status.c_str(), where.c_str());
    }
}

void prepare(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    if (line.positional().size() != 2)
        throw CommandFailure(ExitCode::usage, "models prepare takes one model name");
    const SpeechModel model = ModelChoice::modelNamed(line.positional()[1]);
    audrel::DownloadUtils::setEnforceOffline(line.flag(ModelChoice::offlineFlag));
    asio::thread_pool pool;
    ModelChoice { .model = model }.prepare(pool, err);
    std::fprintf(out, "%s\n", ParakeetRecognizer::modelFolder(model).c_str());
}

} // namespace

int runModels(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    CommandLine::Options accepted { .withValue = { ModelChoice::modelOption }, .flags = { ModelChoice::offlineFlag } };
    accepted.withValue.insert(std::begin(importOptions), std::end(importOptions));
    const CommandLine line(words, accepted);
    const std::string action = line.positional().empty() ? "" : line.positional().front();
    if (action != "import") {
        std::vector<std::string> importOnly(std::begin(importOptions), std::end(importOptions));
        importOnly.emplace_back(ModelChoice::modelOption);
        for (const std::string& option : importOnly) {
            if (line.value(option))
                throw CommandFailure(ExitCode::usage, "--" + option + " belongs to 'models import'");
        }
    }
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
