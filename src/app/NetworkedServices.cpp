/*
 * Builds the cleanup model store and the update environment from one Settings value. The update
 * environment holds a controller factory that captures copies of the release folder, the settings
 * file, the network policy and the quit holder, and it builds an Updater only when that factory is
 * called.
 */
#include "app/NetworkedServices.h"

#include "updates/Installation.h"
#include "updates/Updater.h"
#include "updates/UpdaterError.h"

namespace lirra::app {

namespace {

updates::UpdateEnvironment updateEnvironmentFor(const NetworkedServices::Settings& settings)
{
    return {
        .makeController = [releaseFolder = settings.releaseFolder, settingsFile = settings.updateSettingsFile,
                           network = settings.network, quit = settings.quit](updates::UpdaterDelegate& delegate,
                                                                           updates::UserDriverDelegate& userDriver)
            -> std::unique_ptr<updates::UpdaterController> {
            // Offline, no updater is built: the factory throws an UpdaterError of kind offline
            // instead.
            if (network.offline)
                throw updates::UpdaterError(updates::UpdaterError::Kind::offline);
            return std::make_unique<updates::Updater>(updates::Updater::Settings {
                .releaseFolder = releaseFolder,
                .information = updates::readInformationDictionary(releaseFolder),
                .settingsFile = settingsFile,
                .systemVersion = updates::Updater::systemVersion(),
                .mainLoop = updates::qtMainLoop(),
                .terminateApplication = [quit] {
                    // The quit holder is shared and may be filled after this factory is made, so
                    // it is read only when an update ends the application; an unset or empty
                    // holder does nothing.
                    if (quit && *quit)
                        (*quit)();
                },
                .network = network,
            }, delegate, userDriver);
        },
        .managedByPackageManager = updates::Installation::isManagedByPackageManager(settings.releaseFolder),
    };
}

} // namespace

NetworkedServices NetworkedServices::make(const Settings& settings)
{
    return {
        .cleanupStore = cleanup::CleanupModelStore::make(settings.executor, settings.cleanupFolder, settings.cleanupSource,
                                                         settings.network),
        .updateEnvironment = updateEnvironmentFor(settings),
    };
}

} // namespace lirra::app
