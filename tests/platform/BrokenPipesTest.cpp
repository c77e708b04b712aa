#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "platform/BrokenPipes.h"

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

} // namespace
} // namespace lirra::platform
