#include "platform/BrokenPipes.h"

#include <csignal>

namespace lirra::platform {

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace lirra::platform
