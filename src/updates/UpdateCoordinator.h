#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "core/UpdateActivityGate.h"
#include "updates/InformationDictionary.h"
#include "updates/MainLoop.h"
#include "updates/UpdaterController.h"

namespace lirra::updates {

// What the coordinator needs besides the gate and the release's metadata.
struct UpdateEnvironment {
    // Where the retry loop runs; the Qt event loop when absent.
    std::shared_ptr<MainLoop> mainLoop;
    // Creates the update framework's updater.
    UpdaterControllerFactory makeController;
    // Installed by a distribution package: its package manager does the updating.
    bool managedByPackageManager = false;
};

// Runs the update framework for the settings page and holds every installation back until
// no dictation work holds a lease on the gate. Main thread only.
class UpdateCoordinator : public QObject, private UpdaterDelegate, private UserDriverDelegate {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY changed)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY changed)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed)
    Q_PROPERTY(bool waitingToInstall READ waitingToInstall NOTIFY changed)
    Q_PROPERTY(QString availableVersion READ availableVersionText NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetailText NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds retryInterval { 250 };
    static constexpr const char* notConfiguredMessage = "Updates aren't configured in this development build.";
    static constexpr const char* packageManagerMessage =
        "Lirra was installed by your system's package manager, which keeps it up to date.";
    static constexpr const char* waitingMessage = "The update will install when your current work finishes.";
    static constexpr const char* installingMessage = "Installing update\u2026";
    static constexpr const char* abortedMessage =
        "The update could not finish. You can check again; dictation is still available.";
    static constexpr const char* upToDateDetail = "You have the newest version of Lirra.";

    UpdateCoordinator(std::shared_ptr<UpdateActivityGate> gate, const InformationDictionary& info,
                      UpdateEnvironment environment, QObject* parent = nullptr);
    ~UpdateCoordinator() override;

    bool canCheck() const { return canCheck_; }
    bool isConfigured() const { return isConfigured_; }
    bool automaticallyChecks() const { return automaticallyChecks_; }
    const std::optional<std::string>& message() const { return message_; }
    bool waitingToInstall() const { return waitingToInstall_; }
    bool installationRequested() const { return installationRequested_; }
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    // What the framework would show in its own window: the outcome of the last check or the
    // reason an update was refused.
    const std::optional<std::string>& statusDetail() const { return statusDetail_; }
    bool canInstall() const { return canCheck_ && availableVersion_.has_value() && !installationRequested_; }

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void setAutomaticallyChecks(bool checks);
    // Our framework has no window of its own: the settings page offers the install.
    Q_INVOKABLE void installUpdate();
    void requestInstallation(std::function<void()> install);
    // After the event loop ends: the program to start when this quit installed an update.
    std::optional<std::filesystem::path> switchAtQuit();

signals:
    void changed();

private:
    bool updaterShouldPostponeRelaunch(std::function<void()> install) override;
    void updaterWillInstallUpdate(const AppcastItem& item) override;
    void updaterDidAbort(const Error& error) override;
    void updaterDidFinishUpdateCycle() override;
    void updaterDidNotFindUpdate() override;
    void userDriverWillShowUpdate(const AppcastItem& item) override;

    void start(const InformationDictionary& info, const UpdateEnvironment& environment);
    void retryInstallation();
    void finishCycle();
    void setMessage(std::optional<std::string> message);
    QString messageText() const;
    QString availableVersionText() const;
    QString statusDetailText() const;

    bool canCheck_ = false;
    bool isConfigured_ = false;
    bool automaticallyChecks_ = false;
    std::optional<std::string> message_;
    bool waitingToInstall_ = false;
    bool installationRequested_ = false;
    std::shared_ptr<UpdateActivityGate> gate_;
    std::optional<std::string> availableVersion_;
    std::optional<std::string> statusDetail_;
    std::vector<Subscription> observations_;
    std::function<void()> pendingInstall_;
    std::optional<ScheduledTask> retryTask_;
    std::shared_ptr<MainLoop> mainLoop_;
    // Last, so it goes first: it calls back into this object.
    std::unique_ptr<UpdaterController> controller_;
};

} // namespace lirra::updates
