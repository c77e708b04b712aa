#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace lirra::testing {

// A program's exit status and standard output.
struct ProgramResult {
    int status = -1;
    std::string output;
};

// Runs a program (looked up on PATH) to its end.
ProgramResult runProgram(const std::vector<std::string>& arguments);

// A program running beside the test, its standard output and error going to files. It is
// stopped when this object goes, and killed if the test program dies first.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                      const std::filesystem::path& err);
    ~BackgroundProgram() { end(SIGTERM); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Waits for the program to exit by itself; its exit status (-1 when it was killed).
    int wait();
    // Sends `signal` and makes sure the program has ended.
    void end(int signal);

private:
    pid_t pid_ = -1;
};

// Sets an environment variable until destroyed, then restores what was there.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A PulseAudio daemon of the test's own: a private runtime folder, no configuration script, no
// card, one null sink "speakers" as the default sink. While it lives, the PULSE_* variables
// point this process and its children at it (and nowhere else); the destructor stops the
// daemon and everything else it started.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // pactl against this server; a failure fails the test.
    std::string pactl(const std::vector<std::string>& arguments) const;
    // Loads a module and answers its index.
    unsigned load(const std::string& module, const std::string& arguments);
    void unload(unsigned index);
    // The daemon dies at once, as in a crash.
    void kill();
    // Whether any stream plays into the sinks.
    bool playing() const;
    // Opens a TCP address (on loopback) that only clients holding the server's cookie may use.
    std::string guardedAddress();

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& cookie() const { return cookie_; }

private:
    void waitUntilAnswering() const;

    std::filesystem::path folder_;
    std::filesystem::path cookie_;
    std::list<ScopedVariable> environment_;
    std::optional<BackgroundProgram> daemon_;
};

// A source whose audio the test writes (module-pipe-source). Written samples arrive in the
// source's format; nothing arrives while nothing is written.
class PipeSource {
public:
    PipeSource(PulseServer& server, std::string name, unsigned rate, const std::string& properties = "");
    ~PipeSource();
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    const std::string& name() const { return name_; }
    // Writes the samples from a thread of its own (the source reads as it goes).
    void feed(std::vector<float> samples);
    // Waits until everything fed has been taken by the server.
    void finishFeeding();
    // The module goes away, as an unplugged USB microphone would.
    void unplug();

private:
    PulseServer& server_;
    std::string name_;
    std::filesystem::path fifo_;
    std::optional<unsigned> module_;
    std::atomic<bool> stopping_ { false };
    std::thread writer_;
};

// A 16 kHz recording of a source made with parec, from construction to stop().
class MonitorRecording {
public:
    MonitorRecording(const PulseServer& server, const std::string& source);
    std::vector<float> stop();

private:
    std::filesystem::path file_;
    BackgroundProgram parec_;
};

// A sine of `frequency` Hz at `rate`, `seconds` long.
std::vector<float> sine(double frequency, double amplitude, unsigned rate, double seconds);

// The largest magnitude among the samples.
float peak(const std::vector<float>& samples);

// Polls `condition` every 20 ms for up to `limit`; answers whether it came true. A guard
// against hanging, not a measure of speed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

} // namespace lirra::testing
