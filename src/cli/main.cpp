#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CleanCommand.h"
#include "cli/DevicesCommand.h"
#include "cli/DictateCommand.h"
#include "cli/ExitCode.h"
#include "cli/ModelsCommand.h"
#include "cli/RecordCommand.h"
#include "cli/StatusCommand.h"
#include "cli/TranscribeCommand.h"
#include "core/Error.h"

namespace {

using lirra::cli::CommandFailure;
using lirra::cli::ExitCode;

constexpr std::string_view usage =
    "Usage: lirra-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  status     show the saved settings and usage totals\n"
    "  models list\n"
    "             the speech models, whether they are on this computer, and where\n"
    "  models prepare MODEL [--offline]\n"
    "             download (with progress) and load a model; prints its folder\n"
    "  transcribe FILE... [--model MODEL | --model-folder DIR] [--format text|json|srt] [--offline]\n"
    "             print what was said in WAV, FLAC or Ogg files\n"
    "  dictate [--audio FILE | --seconds N] [--shortcut] [--model MODEL | --model-folder DIR] [--offline]\n"
    "             one whole dictation through Lirra's session, from the microphone (until\n"
    "             Enter, or for N seconds) or with FILE as the microphone; phases on stderr,\n"
    "             the delivered text on stdout; with --shortcut, dictate with Lirra's\n"
    "             shortcut into the focused window until Ctrl+C\n"
    "  devices    the input devices, and which one Lirra records from and why\n"
    "  record [--seconds N] FILE.wav\n"
    "             record from that input (until Enter, or for N seconds) into a WAV file\n"
    "  clean [--model FILE] [TEXT]\n"
    "             clean TEXT (or standard input) as a dictation would and print it\n"
    "\n"
    "Models: unified, parakeetV2, parakeetV3 (default: the one chosen in Lirra's settings).\n"
    "--model-folder uses a folder of converted networks in place, without downloading.\n"
    "--offline never touches the network: a model that is not on disk is an error.\n"
    "\n"
    "Options:\n"
    "  -h, --help show this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage, 3 unknown model, 4 unreadable audio file,\n"
    "5 no speech found, 6 model not available.\n"
    "clean: 7 no cleanup model downloaded, 8 cleanup model not verified, 9 cleanup model unusable.\n";

int dispatch(std::string_view command, const std::vector<std::string>& words)
{
    if (command == "status")
        return lirra::cli::runStatus(stdout, stderr);
    if (command == "models")
        return lirra::cli::runModels(words, stdout, stderr);
    if (command == "transcribe")
        return lirra::cli::runTranscribe(words, stdout, stderr);
    if (command == "dictate")
        return lirra::cli::runDictate(words, stdout, stderr);
    if (command == "devices")
        return lirra::cli::runDevices(words, stdout);
    if (command == "record")
        return lirra::cli::runRecord(words, stdin, stdout, stderr);
    if (command == "clean")
        return lirra::cli::runClean(words, stdin, stdout, stderr);
    throw CommandFailure(ExitCode::usage,
        command.empty() ? std::string("a command is required") : "unknown command '" + std::string(command) + "'");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            std::fputs(usage.data(), stdout);
            return 0;
        }
    }
    if (command == "--help" || command == "-h") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    try {
        return dispatch(command, words);
    } catch (const CommandFailure& failure) {
        std::fprintf(stderr, "lirra-cli: %s\n", failure.what());
        if (failure.code() == ExitCode::usage)
            std::fputs("Try 'lirra-cli --help'.\n", stderr);
        return static_cast<int>(failure.code());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lirra-cli: %s\n", lirra::describe(error).c_str());
        return static_cast<int>(ExitCode::failure);
    }
}
