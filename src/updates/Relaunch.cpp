/*
 * Starts the new program with posix_spawn, passing only its path as argv[0] and inheriting this
 * process's environment.
 */
#include "updates/Relaunch.h"

#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace lirra::updates {

bool relaunch(const std::filesystem::path& program)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    // POSIX_SPAWN_SETSID gives the child its own session. Its pid is neither kept nor waited for.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string path = program.string();
    char* arguments[] = { path.data(), nullptr };
    pid_t child = 0;
    const int status = posix_spawn(&child, path.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    return status == 0;
}

} // namespace lirra::updates
