/*
 * Implements `models import`. It requires one .nemo file, turns the options into ImportOptions,
 * and runs importCheckpoint with a progress display on err. The output folder is --output when
 * given, otherwise the Parakeet model folder for the flavour the importer passes to the callback.
 * Warnings go to stderr and the resulting folder to stdout. Import and filesystem errors end as
 * failure.
 */
#include "cli/ImportCommand.h"

#include <unistd.h>

#include "cli/ExitCode.h"
#include "cli/ModelChoice.h"
#include "cli/ProgressDisplay.h"
#include "importer/ImportError.h"
#include "importer/NemoImporter.h"
#include "speech/AuthorsCheckpoint.h"
#include "speech/ParakeetRecognizer.h"

namespace lirra::cli {

namespace {

using importer::ImportFlavour;

// Maps an import flavour to the speech model whose folder receives the import. Values outside the
// enum fall back to unified.
SpeechModel modelOf(ImportFlavour flavour)
{
    switch (flavour) {
    case ImportFlavour::unified: return SpeechModel::unified;
    case ImportFlavour::tdtV2: return SpeechModel::parakeetV2;
    case ImportFlavour::tdtV3: return SpeechModel::parakeetV3;
    }
    return SpeechModel::unified;
}

// Splits a comma-separated list, skipping empty items: "f16,,q8_0," gives f16 and q8_0. An unknown
// name fails, and so does a list with no names at all.
std::vector<importer::EncoderPrecision> precisions(const std::string& list)
{
    std::vector<importer::EncoderPrecision> out;
    std::size_t start = 0;
    // The "<=" lets the text after the last comma be read, including the whole list when it has no
    // comma.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string word = list.substr(start, comma - start);
        if (!word.empty()) {
            const auto precision = importer::precisionNamed(word);
            if (!precision)
                throw CommandFailure(ExitCode::usage, "unknown encoder precision '" + word + "' (choose from f32, f16, q8_0, q4_0)");
            out.push_back(*precision);
        }
        start = comma + 1;
    }
    if (out.empty())
        throw CommandFailure(ExitCode::usage, "--encoder-precision needs at least one precision");
    return out;
}

int topK(const std::string& text)
{
    try {
        std::size_t used = 0;
        // Only whole non-negative numbers pass: "5" gives 5, while "-1", "5x" and "" fail with the
        // usage message.
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0)
            return value;
    } catch (const std::exception&) {
    }
    throw CommandFailure(ExitCode::usage, "--top-k takes a whole number");
}

importer::ImportOptions optionsFrom(const CommandLine& line)
{
    importer::ImportOptions options;
    // The model name is checked by ModelChoice::modelNamed and then converted to a flavour.
    // Options not given keep ImportOptions' defaults.
    if (const auto model = line.value(ModelChoice::modelOption))
        options.flavour = speech::importFlavour(ModelChoice::modelNamed(*model));
    if (const auto list = line.value("encoder-precision"))
        options.precisions = precisions(*list);
    if (const auto k = line.value("top-k"))
        options.topK = topK(*k);
    options.name = line.value("name");
    options.nemoVersion = line.value("nemo-version");
    return options;
}

} // namespace

void runImport(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    // The file is the second positional word, so exactly two are required.
    if (line.positional().size() != 2)
        throw CommandFailure(ExitCode::usage, "models import takes one .nemo file");
    const std::filesystem::path nemo = line.positional()[1];
    const importer::ImportOptions options = optionsFrom(line);
    const std::optional<std::string> output = line.value("output");
    // The display animates only when err is a terminal, and it is labelled with the file's name.
    ProgressDisplay display(err, isatty(fileno(err)) != 0, nemo.filename().string());
    // The folder is chosen through a callback because it can depend on the flavour.
    const auto folderFor = [&output](ImportFlavour flavour) {
        return output ? std::filesystem::path(*output) : speech::ParakeetRecognizer::modelFolder(modelOf(flavour));
    };
    try {
        const importer::ImportResult result = importer::importCheckpoint(nemo, folderFor, options,
            [&display](double fraction) { display.update(ModelPreparationProgress::importing(fraction)); });
        // The display is finished before any warning is printed, as it is in both error paths.
        display.finish();
        for (const std::string& warning : result.warnings)
            std::fprintf(err, "lirra-cli: warning: %s\n", warning.c_str());
        std::fprintf(out, "%s\n", result.folder.c_str());
    } catch (const importer::ImportError& error) {
        display.finish();
        throw CommandFailure(ExitCode::failure, error.description());
    } catch (const std::filesystem::filesystem_error& error) {
        display.finish();
        throw CommandFailure(ExitCode::failure, error.what());
    }
}

} // namespace lirra::cli
