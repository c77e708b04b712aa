#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: lirra-cli COMMAND\n"
    "\n"
    "Commands:\n"
    "  status     show the saved settings and usage totals\n"
    "  --help     show this help\n";

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "--help";
    if (command == "--help" || command == "-h") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    std::fprintf(stderr, "lirra-cli: unknown command '%s'\n%s", argv[1], usage.data());
    return 2;
}
