/*
 * Starts Xvfb in a forked child that writes its display number to a pipe through -displayfd. The
 * parent reads that number, points DISPLAY at it, removes WAYLAND_DISPLAY and sets
 * XDG_SESSION_TYPE to x11. TearDown sends SIGTERM and reaps the child. The global environment
 * object registers one server for the whole test program.
 */
#include "XvfbServer.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lirra::platform::testing {

namespace {

constexpr int startLimitMilliseconds = 30000;

// The display number Xvfb writes to the pipe once it accepts connections, or empty.
std::string readDisplayNumber(int descriptor)
{
    std::string number;
    for (;;) {
        pollfd waiting { descriptor, POLLIN, 0 };
        // Each byte waits at most 30 seconds; a timeout, a read error or a closed pipe gives an
        // empty string, which SetUp reports as a failed start.
        if (::poll(&waiting, 1, startLimitMilliseconds) <= 0)
            return {};
        char c = 0;
        if (::read(descriptor, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number;
        number.push_back(c);
    }
}

} // namespace

void XvfbServer::SetUp()
{
    std::array<int, 2> pipe {};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // In the child only: ask for SIGTERM when the parent dies, close the read end, exec Xvfb with
    // the write end's descriptor number, and exit with 127 if exec fails.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipe[0]);
        const std::string descriptor = std::to_string(pipe[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    // The parent has closed its write end, so an Xvfb that exits without writing ends this read at
    // end of file rather than after the full wait.
    const std::string number = readDisplayNumber(pipe[0]);
    ::close(pipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is the xvfb package installed?)";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
}

void XvfbServer::TearDown()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Retries waitpid when a signal interrupts it, so the child is reaped before TearDown returns.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// One server for every test of the program.
const ::testing::Environment* const server = ::testing::AddGlobalTestEnvironment(new XvfbServer);

} // namespace lirra::platform::testing
