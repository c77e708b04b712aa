// lirra-x11-test-window [INSTANCE CLASS]: the tests' window as a program of its own, for trying
// the shortcut by hand or in a demo: it takes the focus and prints each paste it receives.
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "TestWindow.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

} // namespace

int main(int argc, char** argv)
{
    const std::string instance = argc > 2 ? argv[1] : "notes";
    const std::string className = argc > 2 ? argv[2] : "Notes";
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    lirra::platform::testing::TestWindow window(instance, className);
    std::printf("window %s.%s has the focus\n", instance.c_str(), className.c_str());
    std::fflush(stdout);
    std::size_t printed = 0;
    while (!stopping) {
        const auto pastes = window.pastes();
        for (; printed < pastes.size(); ++printed) {
            const auto& paste = pastes[printed];
            std::printf("pasted with %s: %s\n", paste.withShift ? "Ctrl+Shift+V" : "Ctrl+V",
                paste.text ? paste.text->c_str() : "(refused)");
            std::fflush(stdout);
        }
        ::usleep(20000);
    }
    return 0;
}
