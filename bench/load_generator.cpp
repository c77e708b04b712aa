// Keeps N cores busy for the length of a benchmark, the way a compiler or a video call next to
// the dictation app would: N threads at normal priority that never sleep.
//
//   lirra-load-generator --cores N -- COMMAND [ARG ...]   busy while COMMAND runs, exits with its status
//   lirra-load-generator --cores N [--seconds S]          busy for S seconds, or until SIGINT/SIGTERM
//
// With farm-bench, every run of a "busy" figure gets its own load:
//   farm-bench -- build/bench/lirra-load-generator --cores 1 -- build/bench/lirra-encoder-bench ...

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<bool> running { true };

void stop(int) { running.store(false); }

// Dependent floating-point work the compiler cannot drop: the core's arithmetic units stay busy
// and its turbo and sharing behave as under real work, unlike a pause loop.
void spin()
{
    double x = 1.0;
    while (running.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 100000; ++i)
            x = x * 1.0000001 + 1e-9;
        if (x > 1e300)
            x = 1.0;
    }
    if (x == 0.0)
        std::puts("");
}

int runCommand(char** command)
{
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 127;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "lirra-load-generator: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int usage(const char* self)
{
    std::fprintf(stderr, "usage: %s --cores N [--seconds S | -- COMMAND [ARG ...]]\n", self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int cores = -1;
    double seconds = -1.0;
    char** command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--") {
            command = argv + i + 1;
            break;
        }
        if (i + 1 >= argc)
            return usage(argv[0]);
        if (flag == "--cores")
            cores = std::atoi(argv[++i]);
        else if (flag == "--seconds")
            seconds = std::atof(argv[++i]);
        else
            return usage(argv[0]);
    }
    if (cores < 0 || (command != nullptr && *command == nullptr))
        return usage(argv[0]);

    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::vector<std::thread> threads;
    for (int i = 0; i < cores; ++i)
        threads.emplace_back(spin);

    int status = 0;
    if (command != nullptr) {
        status = runCommand(command);
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running.load() && (seconds < 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    running.store(false);
    for (auto& thread : threads)
        thread.join();
    return status;
}
