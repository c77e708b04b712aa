#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "log/Logger.h"
#include "transfer/NetworkPolicy.h"
#include "updates/InformationDictionary.h"
#include "updates/Installation.h"
#include "updates/MainLoop.h"
#include "updates/UpdaterController.h"

namespace lirra::updates {

// Lirra's own update framework for a per-user installation: it reads the feed, offers the
// newest release this system can run, and installs it beside the running version. The archive
// is checked (announced length, Ed25519 signature under the release's key) before anything in
// it is unpacked; the new version folder is switched to only when the application quits, and
// the old one is kept until the new one has run for a while. Main thread only; network and
// disk work run on one worker thread at a time.
class Updater : public UpdaterController {
public:
    struct Settings {
        // The running release and its metadata (version, feed, public key).
        std::filesystem::path releaseFolder;
        InformationDictionary information;
        // Where the automatic-check choice is kept.
        std::filesystem::path settingsFile;
        // The C library version, compared with an item's minimum system version.
        std::string systemVersion;
        std::shared_ptr<MainLoop> mainLoop;
        // Asks the application to quit; the quit installs the update.
        std::function<void()> terminateApplication;
        // What the feed and archive transfers may do with the network.
        transfer::NetworkPolicy network;
        // The bytes free for this user on the file system of a folder.
        std::function<std::uintmax_t(const std::filesystem::path&)> availableSpace = &Updater::availableSpace;
    };

    static constexpr std::chrono::hours scheduledCheckInterval { 24 };
    static constexpr std::chrono::minutes firstScheduledCheckDelay { 1 };
    // How long a new version must run before the one it replaced is removed.
    static constexpr std::chrono::seconds startedConfirmationDelay { 10 };
    static constexpr std::uint64_t feedSizeLimit = 1024 * 1024;
    // The largest archive announced that is downloaded (held in memory to be checked), and the
    // free space it needs, as a multiple of its size: itself and what it unpacks to.
    static constexpr std::uint64_t archiveSizeLimit = std::uint64_t(1) << 30;
    static constexpr std::uint64_t unpackedSizeFactor = 4;

    Updater(Settings settings, UpdaterDelegate& delegate, UserDriverDelegate& userDriver);
    ~Updater() override;

    void startUpdater() override;
    Observable<bool>& canCheckForUpdates() override { return canCheck_; }
    Observable<bool>& automaticallyChecksForUpdates() override { return automaticallyChecks_; }
    void setAutomaticallyChecksForUpdates(bool checks) override;
    void checkForUpdates() override;
    void installUpdate() override;
    std::optional<std::filesystem::path> switchAtQuit() override;

    // The C library version of this system ("2.36").
    static std::string systemVersion();
    static std::uintmax_t availableSpace(const std::filesystem::path& folder);

private:
    void check(bool scheduled);
    void scheduleCheck(std::chrono::milliseconds delay);
    // Runs `work` on the worker thread; `done` gets its outcome on the main thread.
    void runInBackground(std::function<void()> work, std::function<void(std::exception_ptr)> done);
    AppcastItem findUpdate() const;
    // Refuses an archive over the size limit or without the free space it needs.
    void checkRoom(std::uint64_t length) const;
    void stage(const AppcastItem& item) const;
    void install(const AppcastItem& item);
    void abort(std::exception_ptr failure);
    void saveSettings() const;

    Settings settings_;
    UpdaterDelegate& delegate_;
    UserDriverDelegate& userDriver_;
    log::Logger logger_;
    std::optional<Installation> installation_;
    std::string runningVersion_;
    Observable<bool> canCheck_ { false };
    Observable<bool> automaticallyChecks_ { false };
    std::optional<AppcastItem> offered_;
    std::optional<std::string> installAtQuit_;
    ScheduledTask scheduledCheck_;
    ScheduledTask startedConfirmation_;
    std::atomic<bool> stopping_ = false;
    std::thread worker_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

} // namespace lirra::updates
