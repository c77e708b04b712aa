#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <asio/thread_pool.hpp>

#include "app/AppServices.h"
#include "platform/DesktopBackend.h"
#include "transfer/NetworkPolicy.h"

namespace lirra::app {

// The real services of a Linux desktop: PulseAudio for the microphone and the sounds, the
// session's desktop backend (X11 or Wayland) for the shortcut, the paste and the focused application, the stores under the XDG folders. Owns
// the worker threads the session and the engines run on; it must outlive the coordinator.
class LinuxServices {
public:
    struct Options {
        // A folder of converted networks used in place of the selected model.
        std::optional<std::filesystem::path> modelFolder;
        // Never touch the network.
        bool offline = false;
    };

    explicit LinuxServices(Options options);
    ~LinuxServices();

    AppServices appServices();
    // How the update framework quits the application once an update may install.
    void setQuit(std::function<void()> quit) { *quit_ = std::move(quit); }

private:
    std::shared_ptr<SpeechRecognizing> recognizer(SpeechModel model);
    bool modelFilesCached(SpeechModel model) const;

    Options options_;
    // Every transfer of the process goes under this one policy.
    transfer::NetworkPolicy network_;
    asio::thread_pool pool_;
    std::shared_ptr<std::function<void()>> quit_ = std::make_shared<std::function<void()>>();
    std::shared_ptr<platform::DesktopBackend> desktop_;
};

} // namespace lirra::app
