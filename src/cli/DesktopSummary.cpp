/*
 * Prints the chosen desktop backend's session name, then each path it describes, then its
 * accessibility message if any, each of the latter indented by two spaces.
 */
#include "cli/DesktopSummary.h"

#include <string>

#include "platform/DesktopBackend.h"

namespace lirra::cli {

void printDesktopSummary(std::FILE* out)
{
    const auto desktop = platform::chooseDesktopBackend();
    std::fprintf(out, "Desktop:         %s\n", std::string(platform::displayName(desktop->session())).c_str());
    for (const std::string& path : desktop->describePaths())
        std::fprintf(out, "  %s\n", path.c_str());
    // The accessibility line appears only when the backend has a message to give.
    if (const auto access = desktop->accessibility(); access.message)
        std::fprintf(out, "  %s\n", access.message->c_str());
}

} // namespace lirra::cli
