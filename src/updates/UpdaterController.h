#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/Error.h"
#include "updates/Appcast.h"
#include "updates/Observable.h"

namespace lirra::updates {

// What the update framework tells the application around a check and an installation.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // The update is unpacked and ready; the framework will quit and relaunch once `install`
    // is called. True holds the relaunch until then; false lets it happen at once.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> install) = 0;
    virtual void updaterWillInstallUpdate(const AppcastItem& item) = 0;
    virtual void updaterDidAbort(const Error& error) = 0;
    virtual void updaterDidFinishUpdateCycle() = 0;
    virtual void updaterDidNotFindUpdate() = 0;
};

// What the framework's user interface reports. Ours has no window of its own: the settings
// page shows what it would show.
class UserDriverDelegate {
public:
    virtual ~UserDriverDelegate() = default;
    virtual void userDriverWillShowUpdate(const AppcastItem& item) = 0;
};

// The framework's updater, created without starting.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    // Throws an Error when the updater cannot run here.
    virtual void startUpdater() = 0;
    virtual Observable<bool>& canCheckForUpdates() = 0;
    virtual Observable<bool>& automaticallyChecksForUpdates() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
    // Downloads, verifies and unpacks the update on offer, then asks the delegate about the
    // relaunch. Does nothing without an update on offer or while a check runs.
    virtual void installUpdate() = 0;
    // Called once the application's event loop has ended: when this quit installs an update,
    // switches to it and answers the program to start; absent otherwise.
    virtual std::optional<std::filesystem::path> switchAtQuit() = 0;
};

using UpdaterControllerFactory =
    std::function<std::unique_ptr<UpdaterController>(UpdaterDelegate&, UserDriverDelegate&)>;

} // namespace lirra::updates
