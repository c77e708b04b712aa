#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "core/Uuid.h"

namespace lirra {

// Keeps application updates away from work that must not be interrupted: work holds a lease,
// an installation may be reserved only while no lease is out, and a reservation refuses new
// leases until it is cancelled. Safe to use from any thread.
class UpdateActivityGate : public std::enable_shared_from_this<UpdateActivityGate> {
public:
    class Lease {
    public:
        Lease(std::shared_ptr<UpdateActivityGate> gate, Uuid id) : gate_(std::move(gate)), id_(id) {}
        ~Lease() { finish(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Ends the work; calling it again is harmless.
        void finish() { gate_->remove(id_); }
        const Uuid& id() const { return id_; }

    private:
        std::shared_ptr<UpdateActivityGate> gate_;
        Uuid id_;
    };

    static std::shared_ptr<UpdateActivityGate> make() { return std::shared_ptr<UpdateActivityGate>(new UpdateActivityGate); }

    // Absent while an installation is reserved.
    std::unique_ptr<Lease> beginWork();
    bool isBusy() const;
    bool isInstalling() const;
    bool reserveInstallation();
    void cancelInstallation();

private:
    UpdateActivityGate() = default;
    void remove(const Uuid& id);

    mutable std::mutex lock_;
    std::set<Uuid> activities_;
    bool installationReserved_ = false;
};

} // namespace lirra
