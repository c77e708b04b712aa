/*
 * Helpers for audio tests that start external programs and a private PulseAudio daemon, then drive
 * it with pactl. runProgram runs a command to its end and collects its standard output through a
 * pipe, while BackgroundProgram forks a long-lived child whose output goes to files. PulseServer
 * makes a temporary folder, points the PULSE_* variables at it through ScopedVariable objects,
 * starts pulseaudio as a BackgroundProgram and polls pactl until it answers. PipeSource and
 * MonitorRecording then load modules or start parec against that same daemon, and eventually is
 * the polling loop used to wait for each such change.
 */
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lirra::testing {

namespace fs = std::filesystem;

namespace {

// The pointers refer into the strings of `arguments`, so that vector must outlive every use of the
// result; the trailing null is the terminator that exec and spawn calls require.
std::vector<char*> argv(const std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

fs::path freshFolder()
{
    // mkdtemp replaces the six X characters in place, so the string's own buffer becomes the path
    // of the folder it created.
    std::string pattern = (fs::temp_directory_path() / "lirra-pulse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    return pattern;
}

void writeRandomCookie(const fs::path& file)
{
    // A fresh random seed per call gives each server its own 256-byte cookie.
    std::mt19937 generator(std::random_device {}());
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 256; ++i)
        out.put(static_cast<char>(generator() & 0xff));
}

} // namespace

// A failed pipe, a failed spawn or an exit by signal leaves status at -1; output holds whatever
// was read.
ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    // The child keeps only the write end, so the parent holds the sole reader.
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    pid_t pid = -1;
    const auto pointers = argv(arguments);
    const int failure = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    ProgramResult result;
    char buffer[4096];
    for (ssize_t n; failure == 0 && (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (failure == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// Forks rather than spawning, because the child must set its parent-death signal before exec. When
// both paths are equal, the file is opened once, so output and error share one offset and do not
// overwrite each other. An exec failure exits with 127.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err)
{
    const auto pointers = argv(arguments);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFile = out == err ? outFile : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(outFile, STDOUT_FILENO);
        ::dup2(errFile, STDERR_FILENO);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << arguments[0];
}

int BackgroundProgram::wait()
{
    int status = 0;
    // pid_ becomes -1 whatever happened, so a later end(), including the destructor's, does
    // nothing.
    const bool exited = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BackgroundProgram::end(int signal)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal);
    const pid_t pid = pid_;
    // Polling with WNOHANG also reaps the child. After five seconds it is killed and reaped with a
    // blocking wait instead.
    const bool ended = eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name))
{
    // Keeping the old value apart from "unset" lets the destructor restore an empty string rather
    // than removing the variable.
    if (const char* saved = std::getenv(name_.c_str()))
        saved_ = saved;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable()
{
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// cookie_ is declared after folder_, so its initializer sees the folder already made. The PULSE_*
// variables must be set before the daemon starts and before waitUntilAnswering runs pactl, because
// both read them from this process's environment.
PulseServer::PulseServer() : folder_(freshFolder()), cookie_(folder_ / "server-cookie")
{
    const fs::path runtime = folder_ / "runtime";
    const fs::path clientConfig = folder_ / "client.conf";
    fs::create_directories(runtime);
    // With autospawn off, a client finding no server reports an error instead of starting a daemon
    // of its own.
    std::ofstream(clientConfig) << "autospawn = no\n";
    // A list keeps each non-copyable ScopedVariable in place as others are added.
    environment_.emplace_back("PULSE_RUNTIME_PATH", runtime.string());
    environment_.emplace_back("PULSE_STATE_PATH", (folder_ / "state").string());
    environment_.emplace_back("PULSE_SERVER", "unix:" + (runtime / "native").string());
    environment_.emplace_back("PULSE_CLIENTCONFIG", clientConfig.string());
    environment_.emplace_back("PULSE_COOKIE", cookie_.string());
    // The cookie must exist before the daemon starts, at the path PULSE_COOKIE names.
    writeRandomCookie(cookie_);
    // The unix socket admits anonymous clients; guardedAddress later adds a TCP listener that
    // demands the cookie.
    const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + (runtime / "native").string();
    const fs::path log = folder_ / "daemon.log";
    // -n skips the configuration script. --daemonize=no keeps pulseaudio as the forked child, so
    // BackgroundProgram can stop and reap it. --exit-idle-time=-1 keeps it from quitting while
    // idle. Its stderr log goes to daemon.log.
    daemon_.emplace(std::vector<std::string> { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--use-pid-file=no", "--log-target=stderr", "-L", protocol, "-L", "module-null-sink sink_name=speakers rate=44100" },
        log, log);
    // The ASSERT inside only returns from that function, so the constructor still completes after
    // a failed start.
    waitUntilAnswering();
}

PulseServer::~PulseServer()
{
    // The daemon is stopped before its folder is removed. Removal errors are ignored so the
    // destructor cannot throw.
    daemon_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void PulseServer::waitUntilAnswering() const
{
    const bool answering = eventually([] { return runProgram({ "pactl", "info" }).status == 0; }, std::chrono::seconds(10));
    ASSERT_TRUE(answering) << "the test's PulseAudio daemon did not start; see " << folder_ / "daemon.log";
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command { "pactl" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProgramResult result = runProgram(command);
    // A non-zero exit fails the test, but the output is still returned. arguments must not be
    // empty.
    EXPECT_EQ(result.status, 0) << "pactl " << arguments.front();
    return result.output;
}

unsigned PulseServer::load(const std::string& module, const std::string& arguments)
{
    // load-module prints the new module's index. stoul throws std::invalid_argument when the
    // output holds no number.
    return static_cast<unsigned>(std::stoul(pactl({ "load-module", module, arguments })));
}

void PulseServer::unload(unsigned index)
{
    pactl({ "unload-module", std::to_string(index) });
}

void PulseServer::kill()
{
    daemon_->end(SIGKILL);
}

bool PulseServer::playing() const
{
    // The short listing prints one line per sink input, so empty output means no stream is
    // playing.
    return !pactl({ "list", "short", "sink-inputs" }).empty();
}

std::string PulseServer::guardedAddress()
{
    // A free port: the kernel picks one, and it is given back at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address { .sin_family = AF_INET, .sin_port = 0, .sin_addr = { htonl(INADDR_LOOPBACK) }, .sin_zero = {} };
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // getsockname above filled sin_port with the port the kernel chose, in network byte order.
    const std::string port = std::to_string(ntohs(address.sin_port));
    // auth-anonymous=0 with the cookie file means only clients holding the same 256 bytes are let
    // in. The answer uses the tcp:host:port form that PULSE_SERVER accepts.
    load("module-native-protocol-tcp",
        "listen=127.0.0.1 port=" + port + " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" + cookie_.string());
    return "tcp:127.0.0.1:" + port;
}

PipeSource::PipeSource(PulseServer& server, std::string name, unsigned rate, const std::string& properties)
    : server_(server)
    , name_(std::move(name))
    , fifo_(server.folder() / (name_ + ".fifo"))
{
    // The source is mono float32le at `rate`, matching what feed writes. properties, when given,
    // become source_properties.
    module_ = server.load("module-pipe-source",
        "source_name=" + name_ + " file=" + fifo_.string() + " format=float32le channels=1 rate=" + std::to_string(rate)
            + (properties.empty() ? "" : " source_properties=" + properties));
}

PipeSource::~PipeSource()
{
    // A running writer checks this flag between its 50 ms polls, so the join does not wait for a
    // stalled reader.
    stopping_ = true;
    if (writer_.joinable())
        writer_.join();
    // Quietly: the server may be gone already.
    if (module_)
        runProgram({ "pactl", "unload-module", std::to_string(*module_) });
}

// Only one writer runs at a time, since the previous one is joined first. The samples are moved
// into the thread, so the caller's vector need not outlive it.
void PipeSource::feed(std::vector<float> samples)
{
    finishFeeding();
    const auto write = [this, samples = std::move(samples)] {
        // A non-blocking open for writing fails while no reader has the FIFO open, and nothing is
        // written then. Waiting happens in the 50 ms polls instead of blocking writes, so
        // stopping_ is seen between polls.
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(float);
        while (fd >= 0 && left > 0 && !stopping_) {
            pollfd ready { .fd = fd, .events = POLLOUT, .revents = 0 };
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t written = ::write(fd, bytes, left);
            if (written <= 0)
                break;
            // Partial writes advance the cursor; for example, 8000 samples are 32000 bytes, which
            // may take several writes.
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        if (fd >= 0)
            ::close(fd);
    };
    writer_ = std::thread(write);
}

void PipeSource::finishFeeding()
{
    if (writer_.joinable())
        writer_.join();
}

void PipeSource::unplug()
{
    // The writer is stopped before the module goes, so no write overlaps its removal. module_ must
    // still hold a value, so unplug may run only once.
    stopping_ = true;
    finishFeeding();
    server_.unload(*module_);
    module_.reset();
}

MonitorRecording::MonitorRecording(const PulseServer& server, const std::string& source)
    : file_(server.folder() / ("monitor-" + source + ".raw"))
    , parec_({ "parec", "--raw", "--format=float32le", "--rate=16000", "--channels=1", "--latency-msec=20", "-d", source, file_.string() },
          server.folder() / "parec.log", server.folder() / "parec.log")
{
    // A source output appears once parec has connected, so the recording covers what plays after
    // construction.
    const bool recording = eventually([&server] { return !server.pactl({ "list", "short", "source-outputs" }).empty(); });
    EXPECT_TRUE(recording) << "parec did not connect";
}

std::vector<float> MonitorRecording::stop()
{
    // end() reaps parec before the file is read, so nothing is still being written.
    parec_.end(SIGINT);
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A trailing partial float is dropped; for example, 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> sine(double frequency, double amplitude, unsigned rate, double seconds)
{
    // The count truncates rate × seconds; for example, 16000 × 0.5 gives 8000 samples.
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

float peak(const std::vector<float>& samples)
{
    // An empty vector gives 0.
    float top = 0;
    for (float sample : samples)
        top = std::max(top, std::abs(sample));
    return top;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested at least once, and again after the sleep that passes the deadline,
    // so even a zero limit gives one test.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace lirra::testing
