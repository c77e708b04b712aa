/*
 * Starts a test program with a merged environment, optionally as another user, and collects its
 * standard output as lines on a reader thread. The constructor prepares argv and envp before the
 * fork, so the child makes only async-signal-safe calls. readOutput fills lines_ under mutex_ and
 * signals changed_, which waitForLine and wait block on. wait reaps the child and then waits for
 * the reader to reach end of file, so lines() is complete once wait answers; the destructor ends
 * the child and joins the reader.
 */
#include "ChildProcess.h"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <string_view>

namespace lirra::platform::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Options options)
{
    // Everything the child needs is made before the fork: only async-signal-safe calls after it.
    std::vector<std::string> environment = options.environment;
    // An inherited variable is kept unless the options give the same name; for example, passing
    // PATH=/x drops the test's own PATH.
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::ranges::any_of(options.environment,
            [name](const std::string& mine) { return std::string_view(mine).substr(0, mine.find('=')) == name; });
        if (!replaced)
            environment.emplace_back(entry);
    }
    // envp points into `environment`, which must stay unchanged until after the fork.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int output[2];
    // With O_CLOEXEC, the original pipe ends close at exec, so the child keeps only its dup2
    // copies and the reader sees end of file when it exits. If the pipe fails, there is no child
    // and no reader, and pid_ stays -1.
    if (pipe2(output, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(output[1], STDOUT_FILENO);
        if (options.readErrors)
            dup2(output[1], STDERR_FILENO);
        // Supplementary groups and the group are dropped before the user, since the process cannot
        // change them after setuid. Exit 126 marks this failure apart from the 127 of a failed
        // exec.
        if (options.user && (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0))
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output[1]);
    reader_ = std::thread([this, descriptor = output[0]] { readOutput(descriptor); });
}

ChildProcess::~ChildProcess()
{
    // A zero wait reaps a child that has already ended. Otherwise it gets SIGTERM, then SIGKILL
    // five seconds later.
    if (pid_ > 0 && !wait(std::chrono::milliseconds(0))) {
        kill(pid_, SIGTERM);
        if (!wait(std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            wait(std::chrono::seconds(5));
        }
    }
    if (reader_.joinable())
        reader_.join();
}

void ChildProcess::readOutput(int descriptor)
{
    std::string pending;
    char buffer[4096];
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(got));
        std::lock_guard lock(mutex_);
        // Whole lines are moved out; a partial line stays in pending until more output or end of
        // file arrives.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
    }
    close(descriptor);
    std::lock_guard lock(mutex_);
    if (!pending.empty())
        lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::size_t> ChildProcess::waitForLine(const std::string& prefix, std::size_t from, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    // Answers the index of the first match at or after `from`. It answers nothing when the limit
    // passes, or when the reader ended without a match.
    changed_.wait_for(lock, limit, [&] {
        for (std::size_t index = from; index < lines_.size(); ++index)
            if (lines_[index].rfind(prefix, 0) == 0) {
                found = index;
                return true;
            }
        return ended_;
    });
    return found;
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (status_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A death by signal is reported as 128 plus the signal number; for example, SIGKILL
            // gives 137. The status is cached for later calls.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Everything it printed is read before its end is told.
            std::unique_lock lock(mutex_);
            // Waits at least one second for the reader to finish, even when the limit has already
            // passed.
            changed_.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                                [this] { return ended_; });
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace lirra::platform::testing
