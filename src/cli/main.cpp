#include <cstdio>
#include <string_view>

#include "cli/StatusCommand.h"

namespace {

constexpr std::string_view usage =
    "Usage: lirra-cli COMMAND\n"
    "\n"
    "Commands:\n"
    "  status     show the saved settings and usage totals\n"
    "\n"
    "Options:\n"
    "  -h, --help show this help\n";

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    if (command == "status")
        return lirra::cli::runStatus(stdout, stderr);
    if (command.empty())
        std::fputs("lirra-cli: a command is required\n", stderr);
    else
        std::fprintf(stderr, "lirra-cli: unknown command '%s'\n", argv[1]);
    std::fputs(usage.data(), stderr);
    return 2;
}
