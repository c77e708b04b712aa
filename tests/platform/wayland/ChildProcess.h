#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lirra::platform::testing {

// A program the tests start: its standard output is read line by line on a thread of its own,
// and it is ended with SIGTERM, then SIGKILL, when the object goes. It dies with the test program if that crashes.
class ChildProcess {
public:
    struct Options {
        // Run as this user and group (a program that refuses to run as root).
        std::optional<uid_t> user;
        // Put on top of the test's own environment, NAME=VALUE each.
        std::vector<std::string> environment;
        // Standard error joins the lines read, instead of going to the test's.
        bool readErrors = false;
    };

    ChildProcess(const std::vector<std::string>& arguments, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until a line starting with `prefix` has been printed since line `from`; answers its
    // index, or nothing when the limit passed first or the program ended.
    std::optional<std::size_t> waitForLine(const std::string& prefix, std::size_t from = 0,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<std::string> lines() const;
    // Waits for the program to end by itself and its output to be read; its exit status, or
    // nothing after the limit.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    void readOutput(int descriptor);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace lirra::platform::testing
