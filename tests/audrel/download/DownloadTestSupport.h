/*
 * Test helpers for the download components. runToEnd drives one coroutine to completion on its own
 * io_context and rethrows its failure, and failureOf builds on it to hand back an expected error
 * type. Each RAII guard changes one piece of process-wide state for its lifetime and puts it back
 * in its destructor: an environment variable, the log observer, a folder on disk, and the
 * downloader's sleep function.
 */
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ObservableLogger.h"

namespace audrel::testing {

// Runs one operation on a fresh io_context until it ends; rethrows its failure.
template <typename T>
T runToEnd(asio::awaitable<T> operation)
{
    asio::io_context io;
    std::exception_ptr failure;
    std::optional<T> result;
    // The completion handler runs inside io.run() on this thread, so capturing the locals by
    // reference is valid; the value is kept only when no exception ended the coroutine.
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error)
            result.emplace(std::move(value));
    });
    // run() returns once the spawned coroutine and any work it queued have finished, since nothing
    // else is posted to this io_context.
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runToEnd(asio::awaitable<void> operation)
{
    asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error) {
        failure = error;
        finished = true;
    });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    // finished confirms that the completion handler ran; as a gtest ASSERT it records a fatal
    // failure and returns from this void function rather than throwing.
    ASSERT_TRUE(finished);
}

// The error an operation ends with; fails the test when it succeeds or throws another type.
template <typename Error, typename T>
Error failureOf(asio::awaitable<T> operation)
{
    // Error is tried before std::exception, so an Error that derives from std::exception is not
    // taken by the second handler; exceptions not derived from std::exception pass through
    // untouched.
    try {
        runToEnd(std::move(operation));
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "ended with another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the operation succeeded";
    // Throwing instead of returning means no default Error value is needed, and the calling test
    // cannot go on with no error to inspect.
    throw std::runtime_error("the operation succeeded");
}

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name))
    {
        // The old value is read before apply() changes it; previous_ stays empty when the variable
        // was unset, so the destructor then unsets it instead of writing an empty value.
        if (const char* old = std::getenv(name_.c_str()))
            previous_ = old;
        apply(value);
    }
    ~ScopedEnvironment() { apply(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value)
    {
        // setenv with overwrite 1 replaces any existing value.
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> previous_;
};

struct LogLine {
    std::string category;
    lirra::log::Level level;
    std::string message;
};

// Every line the download components log while it exists.
class LogCapture {
public:
    LogCapture()
    {
        // Appends take the mutex so that logging from another thread cannot race with lines(); the
        // message view is copied into the stored line.
        setLogObserver([this](const std::string& category, lirra::log::Level level, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({category, level, std::string(message)});
        });
    }
    // Installing an empty observer keeps the captured this from being used after destruction.
    ~LogCapture() { setLogObserver({}); }

    // Returns a copy made under the lock; messages() and anyContains() scan that snapshot, so they
    // never hold the mutex while looping.
    std::vector<LogLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages(lirra::log::Level level) const
    {
        std::vector<std::string> found;
        for (const LogLine& line : lines()) {
            if (line.level == level)
                found.push_back(line.message);
        }
        return found;
    }
    bool anyContains(std::string_view text) const
    {
        for (const LogLine& line : lines()) {
            if (line.message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// A fresh folder for one test, removed with its contents at the end.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so after the call pattern
        // holds the name of the folder it created.
        std::string pattern = (std::filesystem::temp_directory_path() / "lirra-download-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        // Errors are swallowed because a destructor must not throw; a folder that cannot be
        // removed is simply left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Back-off waits recorded instead of slept, for the scope.
class RecordedWaits {
public:
    // The vector sits behind a shared_ptr because the installed sleep function keeps its own copy
    // of the pointer, so recording stays valid even if that function is held past this object.
    RecordedWaits() : waits_(std::make_shared<std::vector<double>>())
    {
        auto waits = waits_;
        // setSleepFunction hands back the function it replaced, which the destructor reinstates.
        previous_ = DownloadUtils::setSleepFunction(
            [waits](std::chrono::duration<double> seconds) { return record(waits, seconds); });
    }
    ~RecordedWaits() { DownloadUtils::setSleepFunction(previous_); }
    const std::vector<double>& seconds() const { return *waits_; }

private:
    // Records the requested wait in seconds and returns at once, so back-off loops run without any
    // delay.
    static asio::awaitable<void> record(std::shared_ptr<std::vector<double>> waits, std::chrono::duration<double> seconds)
    {
        waits->push_back(seconds.count());
        co_return;
    }
    std::shared_ptr<std::vector<double>> waits_;
    DownloadUtils::SleepFunction previous_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// A small stand-in network file: the GGUF magic, then filler.
std::string tinyModel(const std::string& name, std::size_t bytes = 256);
// A real preprocessor network (audrel.mel with a Hann window and a mel matrix), as file bytes.
std::string melNetworkFile();

} // namespace audrel::testing
