/*
 * Ignores SIGPIPE for the whole process and resets it to the default for programs spawned with
 * prepared attributes.
 */
#include "platform/BrokenPipes.h"

#include <csignal>

namespace lirra::platform {

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void restoreBrokenPipes(posix_spawnattr_t& attributes)
{
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    // Keeps the existing flags and adds SETSIGDEF; without that flag, the default-signal set below
    // is not applied at spawn.
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
}

} // namespace lirra::platform
