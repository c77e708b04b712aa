/*
 * Connects the updater controller to the user interface. At construction, start decides whether
 * updates can run, then mirrors the controller's observable flags into fields and emits changed.
 * An installation the controller asks for is held in pendingInstall_ and retried on the main loop
 * until the gate grants it. finishCycle clears that state at the end of each cycle.
 */
#include "updates/UpdateCoordinator.h"

#include "updates/UpdateConfiguration.h"

namespace lirra::updates {

namespace {

QString optionalText(const std::optional<std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

UpdateCoordinator::UpdateCoordinator(std::shared_ptr<UpdateActivityGate> gate, const InformationDictionary& info,
                                     UpdateEnvironment environment, QObject* parent)
    : QObject(parent)
    , gate_(std::move(gate))
    , mainLoop_(environment.mainLoop ? environment.mainLoop : qtMainLoop())
{
    start(info, environment);
}

UpdateCoordinator::~UpdateCoordinator()
{
    // The subscriptions end before the controller they observe is destroyed, so no observer
    // capturing this stays registered with it.
    observations_.clear();
    controller_.reset();
}

void UpdateCoordinator::start(const InformationDictionary& info, const UpdateEnvironment& environment)
{
    // The checks run in order, and the first that applies sets the message: package manager, then
    // missing configuration, then invalid configuration, then a controller that fails to start.
    if (environment.managedByPackageManager) {
        message_ = packageManagerMessage;
        return;
    }
    try {
        if (!UpdateConfiguration::read(info)) {
            message_ = notConfiguredMessage;
            return;
        }
    } catch (const UpdateConfiguration::ConfigurationError& error) {
        message_ = error.description();
        return;
    }
    try {
        controller_ = environment.makeController(*this, *this);
        controller_->startUpdater();
    } catch (const std::exception& failure) {
        // A controller that threw is dropped, which leaves controller_ null and isConfigured_
        // false.
        controller_.reset();
        message_ = describe(failure);
        return;
    }
    isConfigured_ = true;
    // observe calls back at once, so canCheck_ and automaticallyChecks_ take their current values
    // here.
    observations_.push_back(controller_->canCheckForUpdates().observe([this](bool value) {
        canCheck_ = value;
        emit changed();
    }));
    observations_.push_back(controller_->automaticallyChecksForUpdates().observe([this](bool value) {
        automaticallyChecks_ = value;
        emit changed();
    }));
}

void UpdateCoordinator::checkForUpdates()
{
    if (!canCheck_)
        return;
    statusDetail_.reset();
    setMessage(std::nullopt);
    controller_->checkForUpdates();
}

void UpdateCoordinator::setAutomaticallyChecks(bool checks)
{
    if (isConfigured_)
        controller_->setAutomaticallyChecksForUpdates(checks);
}

void UpdateCoordinator::installUpdate()
{
    if (!canInstall())
        return;
    statusDetail_.reset();
    setMessage(std::nullopt);
    controller_->installUpdate();
}

void UpdateCoordinator::requestInstallation(std::function<void()> install)
{
    installationRequested_ = true;
    pendingInstall_ = std::move(install);
    waitingToInstall_ = true;
    setMessage(waitingMessage);
    // Yields once, then asks the gate at every interval until it grants the installation.
    retryTask_.emplace(*mainLoop_, [this] { retryInstallation(); });
}

void UpdateCoordinator::retryInstallation()
{
    if (!pendingInstall_)
        return;
    if (!gate_->reserveInstallation()) {
        // Replacing retryTask_ destroys the old task, which drops its posted work, so only the
        // newest retry can run.
        retryTask_.emplace(*mainLoop_, [this] { retryInstallation(); }, retryInterval);
        return;
    }
    // pendingInstall_ is emptied before install runs, so any later retry finds nothing to do.
    const std::function<void()> install = std::exchange(pendingInstall_, nullptr);
    waitingToInstall_ = false;
    setMessage(installingMessage);
    install();
}

void UpdateCoordinator::finishCycle()
{
    installationRequested_ = false;
    // Resetting retryTask_ drops any retry still waiting, so an installation never starts after
    // its cycle has finished.
    retryTask_.reset();
    pendingInstall_ = nullptr;
    waitingToInstall_ = false;
    gate_->cancelInstallation();
    emit changed();
}

std::optional<std::filesystem::path> UpdateCoordinator::switchAtQuit()
{
    return controller_ ? controller_->switchAtQuit() : std::nullopt;
}

bool UpdateCoordinator::updaterShouldPostponeRelaunch(std::function<void()> install)
{
    // Returning true defers every relaunch; install runs only after the gate grants a reservation
    // in retryInstallation.
    requestInstallation(std::move(install));
    return true;
}

void UpdateCoordinator::updaterWillInstallUpdate(const AppcastItem&)
{
    installationRequested_ = true;
}

void UpdateCoordinator::updaterDidAbort(const Error& error)
{
    finishCycle();
    statusDetail_ = error.description();
    setMessage(abortedMessage);
}

void UpdateCoordinator::updaterDidFinishUpdateCycle()
{
    finishCycle();
}

void UpdateCoordinator::updaterDidNotFindUpdate()
{
    availableVersion_.reset();
    statusDetail_ = upToDateDetail;
    emit changed();
}

void UpdateCoordinator::userDriverWillShowUpdate(const AppcastItem& item)
{
    availableVersion_ = item.displayVersion;
    emit changed();
}

void UpdateCoordinator::setMessage(std::optional<std::string> message)
{
    message_ = std::move(message);
    emit changed();
}

QString UpdateCoordinator::messageText() const
{
    return optionalText(message_);
}

QString UpdateCoordinator::availableVersionText() const
{
    return optionalText(availableVersion_);
}

QString UpdateCoordinator::statusDetailText() const
{
    return optionalText(statusDetail_);
}

} // namespace lirra::updates
