#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/BrokenPipes.h"

extern char** environ;

namespace lirra::platform {
namespace {

// In a child process of its own, as the setting holds for the whole process: without it, the
// write below ends the child with SIGPIPE.
TEST(BrokenPipesTest, WriteWithoutAReaderFailsInsteadOfEndingTheProgram)
{
    EXPECT_EXIT(
        {
            ignoreBrokenPipes();
            int ends[2];
            if (pipe(ends) != 0)
                _exit(2);
            close(ends[0]);
            const bool failed = write(ends[1], "x", 1) < 0 && errno == EPIPE;
            _exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether a program started with default or restoring attributes ignores SIGPIPE: bit 13 of
// SigIgn in /proc (the shell passes what it was given on to sed).
bool startedProgramIgnoresSigpipe(bool restored)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (restored)
        restoreBrokenPipes(attributes);
    char shell[] = "/bin/sh", option[] = "-c";
    char script[] = "exit $(( (0x$(sed -n 's/^SigIgn:\\t//p' /proc/self/status) >> 12) & 1 ))";
    char* arguments[] = { shell, option, script, nullptr };
    pid_t child = 0;
    int status = -1;
    const bool ran = posix_spawn(&child, shell, nullptr, &attributes, arguments, environ) == 0 && waitpid(child, &status, 0) == child;
    posix_spawnattr_destroy(&attributes);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(BrokenPipesTest, AStartedProgramGetsTheDefaultSigpipeBack)
{
    EXPECT_EXIT(
        {
            ignoreBrokenPipes();
            _exit(startedProgramIgnoresSigpipe(false) && !startedProgramIgnoresSigpipe(true) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace lirra::platform
