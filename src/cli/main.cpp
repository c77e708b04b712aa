/*
 * Entry point of lirra-cli. It sets up process-wide state first, takes the first argument as the
 * command and the rest as its words, then calls run. run prints help when asked, and otherwise
 * dispatches to that command's runner with the standard streams. A runner returns its exit status
 * or throws CommandFailure carrying an ExitCode. main prints such a failure on stderr after
 * "lirra-cli:", adds a pointer to --help for usage errors, and gives any other exception the
 * failure status.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "cli/CleanCommand.h"
#include "cli/DevicesCommand.h"
#include "cli/DictateCommand.h"
#include "cli/ExitCode.h"
#include "cli/ModelsCommand.h"
#include "cli/Output.h"
#include "cli/RecordCommand.h"
#include "cli/StatusCommand.h"
#include "cli/TranscribeCommand.h"
#include "core/Error.h"
#include "platform/ApplicationPaths.h"
#include "platform/BrokenPipes.h"

namespace {

using lirra::cli::CommandFailure;
using lirra::cli::ExitCode;

// One help entry; several may share a name ("models" has four), and one command's help prints
// every entry with that name.
struct CommandHelp {
    std::string_view name;
    std::string_view text; // the synopsis, then what it does, indented
};

// The order here is the order in the whole help and among one command's synopses.
constexpr CommandHelp commands[] = {
    { "status", "status\n"
                "             show the saved settings and usage totals\n" },
    { "models", "models list\n"
                "             the speech models, whether they are on this computer, and where\n" },
    { "models", "models prepare MODEL [--offline]\n"
                "             download (with progress) and load a model; prints its folder\n" },
    { "models", "models prepare cleanup [--offline]\n"
                "             download (with progress) and check the cleanup model; prints its file\n" },
    { "models", "models import FILE.nemo [--model MODEL] [--output DIR] [--encoder-precision LIST]\n"
                "             [--top-k N] [--name NAME] [--nemo-version V]\n"
                "             convert the authors' NeMo checkpoint of a model into its folder (or DIR);\n"
                "             LIST is f32, f16, q8_0 (default) and/or q4_0, comma-separated\n" },
    { "transcribe", "transcribe FILE... [--model MODEL | --model-folder DIR] [--format text|json|srt] [--offline]\n"
                    "             print what was said in WAV, FLAC or Ogg files\n" },
    { "dictate", "dictate [--audio FILE | --seconds N] [--shortcut] [--model MODEL | --model-folder DIR] [--offline]\n"
                 "             one whole dictation through Lirra's session, from the microphone (until\n"
                 "             Enter, or for N seconds) or with FILE as the microphone; phases on stderr,\n"
                 "             the delivered text on stdout; with --shortcut, dictate with Lirra's\n"
                 "             shortcut into the focused window until Ctrl+C\n" },
    { "devices", "devices\n"
                 "             the input devices, and which one Lirra records from and why\n" },
    { "record", "record [--seconds N] FILE.wav\n"
                "             record from that input (until Enter, or for N seconds) into a WAV file\n" },
    { "clean", "clean [--model FILE] [TEXT]\n"
               "             clean TEXT (or standard input) as a dictation would and print it\n" },
};

constexpr std::string_view notes =
    "\n"
    "Models: unified, parakeetV2, parakeetV3 (default: the one chosen in Lirra's settings).\n"
    "--model-folder uses a folder of converted networks in place, without downloading.\n"
    "--offline never touches the network: a model that is not on disk is an error.\n"
    "An option's value that starts with '-' is written --name=VALUE; '--' ends the options.\n"
    "\n"
    "Options:\n"
    "  -h, --help show this help (after a command: that command's help)\n"
    "\n"
    "Exit status: 0 success, 1 failure (also when the result cannot be written), 2 usage,\n"
    "3 unknown model, 4 unreadable audio file, 5 no speech found, 6 model not available.\n"
    "clean: 7 no cleanup model downloaded, 8 cleanup model not verified, 9 cleanup model unusable.\n";

// The whole help, or one command's; false when there is no such command.
bool printHelp(std::string_view command)
{
    // For one command the text starts empty, so the first matching entry gets "Usage: lirra-cli "
    // and later ones are aligned beneath it; "models" prints four synopses this way.
    std::string text = command.empty() ? "Usage: lirra-cli COMMAND [ARGUMENTS]\n\nCommands:\n" : "";
    for (const CommandHelp& help : commands) {
        if (command.empty())
            text += "  " + std::string(help.text);
        else if (help.name == command)
            text += (text.empty() ? "Usage: lirra-cli " : "       lirra-cli ") + std::string(help.text);
    }
    // Empty text means a command was named but matched no entry; the caller then dispatches and
    // reports it as unknown.
    if (text.empty())
        return false;
    // The notes follow both the whole help and one command's help.
    std::fputs((text + std::string(notes)).c_str(), stdout);
    return true;
}

bool asksForHelp(const std::vector<std::string>& words)
{
    // Every word after the command is checked, in any position.
    return std::ranges::any_of(words, [](const std::string& word) { return word == "--help" || word == "-h"; });
}

// Only devices gets no stderr, and only record and clean also get stdin. A missing or unknown
// command throws a usage failure.
int dispatch(std::string_view command, const std::vector<std::string>& words)
{
    if (command == "status")
        return lirra::cli::runStatus(words, stdout, stderr);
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
    // The command is empty only when lirra-cli was started with no arguments.
    throw CommandFailure(ExitCode::usage,
        command.empty() ? std::string("a command is required") : "unknown command '" + std::string(command) + "'");
}

int run(std::string_view command, const std::vector<std::string>& words)
{
    // "lirra-cli --help" asks for the whole help; "lirra-cli status --help" asks for that
    // command's help.
    const bool wholeHelp = command == "--help" || command == "-h";
    // When help is asked for an unknown command, printHelp returns false and dispatch reports the
    // command, so "lirra-cli foo -h" exits with the usage status 2.
    if ((wholeHelp || asksForHelp(words)) && printHelp(wholeHelp ? "" : command))
        return 0;
    return dispatch(command, words);
}

} // namespace

int main(int argc, char** argv)
{
    lirra::platform::ignoreBrokenPipes();
    // libcurl, and libcrypto under it, set up once on the main thread before any other thread
    // starts, as libcurl asks: set up first on a download thread, libcrypto leaves that thread's
    // error state behind when it ends.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    lirra::platform::moveEarlierDataFolders();
    const std::string_view command = argc > 1 ? argv[1] : "";
    // The words are argv[2] onward; min keeps the range empty rather than starting past the end
    // when argc is 0 or 1.
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    try {
        const int status = run(command, words);
        // Flushed inside the try, so an exception from it reaches the handlers below.
        lirra::cli::flushOutput(stdout);
        return status;
    } catch (const CommandFailure& failure) {
        std::fprintf(stderr, "lirra-cli: %s\n", failure.what());
        // Only usage errors add the hint to the help.
        if (failure.code() == ExitCode::usage)
            std::fputs("Try 'lirra-cli --help'.\n", stderr);
        // The failure's ExitCode becomes the process's exit status.
        return static_cast<int>(failure.code());
    } catch (const std::exception& error) {
        // Any other exception is described and exits with the failure status, 1.
        std::fprintf(stderr, "lirra-cli: %s\n", lirra::describe(error).c_str());
        return static_cast<int>(ExitCode::failure);
    }
}
