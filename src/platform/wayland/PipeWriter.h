#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadTasks.h"

namespace lirra::platform {

// Writes content to descriptors other programs hand over (the pipes of clipboard requests), on
// a thread of its own: never blocking, each transfer ended at its deadline, and a reader that
// has gone ends its transfer without SIGPIPE reaching the process, whether or not the process
// ignores that signal.
class PipeWriter {
public:
    static constexpr std::chrono::seconds deadline { 5 };

    PipeWriter();
    // Ends the transfers still running.
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Takes `descriptor` over; it is closed once `content` is written, the reader has gone or
    // the deadline has passed.
    void write(int descriptor, std::shared_ptr<const std::string> content);

private:
    struct Transfer {
        int descriptor;
        std::shared_ptr<const std::string> content;
        std::size_t written;
        std::chrono::steady_clock::time_point deadline;
    };

    // On the writer's thread: the transfers handed over since it last looked become its own.
    void takeArriving();
    void run();
    void waitForActivity();
    // Writes what the pipe takes now; true once the transfer is over.
    static bool advance(Transfer& transfer, std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::vector<Transfer> arriving_;
    // Used on the writer's thread only.
    std::vector<Transfer> transfers_;
    ThreadTasks tasks_;
    std::thread thread_;
};

} // namespace lirra::platform
