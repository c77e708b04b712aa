#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>

#include "cleanup/CleanupModelSource.h"
#include "cleanup/CleanupModelStore.h"
#include "transfer/NetworkPolicy.h"
#include "updates/UpdateCoordinator.h"

namespace lirra::app {

// The application's services that may reach the network, both made under the process's one
// network policy: the cleanup model's store and the update framework. Offline, neither sends a
// request: the store refuses its download and no updater is made.
struct NetworkedServices {
    struct Settings {
        asio::any_io_executor executor;
        transfer::NetworkPolicy network;
        std::filesystem::path releaseFolder;
        std::filesystem::path updateSettingsFile;
        cleanup::CleanupModelSource cleanupSource = cleanup::CleanupModelSource::standard();
        std::optional<std::filesystem::path> cleanupFolder; // absent: the store's default
        // How the update framework quits the application; called once an update may install.
        std::shared_ptr<std::function<void()>> quit;
    };

    static NetworkedServices make(const Settings& settings);

    std::shared_ptr<cleanup::CleanupModelStore> cleanupStore;
    updates::UpdateEnvironment updateEnvironment;
};

} // namespace lirra::app
