/*
 * Turns a failed flush, or an error flag already set on `out`, into a failure CommandFailure
 * naming errno's reason.
 */
#include "cli/Output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/ExitCode.h"

namespace lirra::cli {

void flushOutput(std::FILE* out)
{
    if (std::fflush(out) != 0 || std::ferror(out))
        throw CommandFailure(ExitCode::failure, std::string("cannot write the result: ") + std::strerror(errno));
}

} // namespace lirra::cli
