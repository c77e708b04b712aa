#pragma once

#include <optional>

#include "updates/UpdaterController.h"
#include "updates/UpdaterError.h"

namespace lirra::updates::testing {

// The update framework as the coordinator sees it; the test plays its callbacks through the
// delegates it was made with.
class FakeUpdaterController : public UpdaterController {
public:
    FakeUpdaterController(UpdaterDelegate& delegate, UserDriverDelegate& userDriver) : delegate(delegate), userDriver(userDriver) { }

    void startUpdater() override
    {
        ++starts;
        if (startFailure)
            throw UpdaterError(*startFailure);
        canCheck.set(true);
    }
    Observable<bool>& canCheckForUpdates() override { return canCheck; }
    Observable<bool>& automaticallyChecksForUpdates() override { return automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool checks) override { automaticallyChecks.set(checks); }
    void checkForUpdates() override { ++checks; }
    void installUpdate() override { ++installs; }
    std::optional<std::filesystem::path> switchAtQuit() override { return std::nullopt; }

    UpdaterDelegate& delegate;
    UserDriverDelegate& userDriver;
    std::optional<UpdaterError::Kind> startFailure;
    Observable<bool> canCheck { false };
    Observable<bool> automaticallyChecks { true };
    int starts = 0;
    int checks = 0;
    int installs = 0;
};

} // namespace lirra::updates::testing
