/*
 * Keeps ongoing work and an update installation apart under one mutex. `beginWork` is refused once
 * an installation is reserved, and a reservation is refused while any activity is registered.
 */
#include "core/UpdateActivityGate.h"

namespace lirra {

std::unique_ptr<UpdateActivityGate::Lease> UpdateActivityGate::beginWork()
{
    Uuid id;
    {
        std::lock_guard guard(lock_);
        if (installationReserved_)
            return nullptr;
        do {
            id = Uuid::random();
        } while (!activities_.insert(id).second);
    }
    // The lease is built after the lock is released. `shared_from_this` requires the gate to be
    // owned by a `std::shared_ptr`.
    return std::make_unique<Lease>(shared_from_this(), id);
}

bool UpdateActivityGate::isBusy() const
{
    std::lock_guard guard(lock_);
    return !activities_.empty();
}

bool UpdateActivityGate::isInstalling() const
{
    std::lock_guard guard(lock_);
    return installationReserved_;
}

bool UpdateActivityGate::reserveInstallation()
{
    std::lock_guard guard(lock_);
    if (!activities_.empty())
        return false;
    // The reservation blocks new work until `cancelInstallation` clears it.
    installationReserved_ = true;
    return true;
}

void UpdateActivityGate::cancelInstallation()
{
    std::lock_guard guard(lock_);
    installationReserved_ = false;
}

void UpdateActivityGate::remove(const Uuid& id)
{
    std::lock_guard guard(lock_);
    activities_.erase(id);
}

} // namespace lirra
