#include <gtest/gtest.h>

#include "FakeUpdaterController.h"
#include "UpdateFixtures.h"
#include "updates/Base64.h"
#include "updates/UpdateCoordinator.h"
#include "updates/UpdateTerminationDelegate.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {
namespace {

using namespace std::chrono_literals;
using Reply = UpdateTerminationDelegate::TerminateReply;

using FakeController = testing::FakeUpdaterController;

const InformationDictionary configured {
    { "version", "0.1.0" },
    { "feedURL", "https://updates.example.org/appcast.xml" },
    { "publicEDKey", encodeBase64(std::string(32, '\x05')) },
};

class UpdateCoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdateCoordinator> make(const InformationDictionary& info = configured, bool packaged = false)
    {
        return std::make_unique<UpdateCoordinator>(gate, info, UpdateEnvironment {
            .mainLoop = loop,
            .makeController = [this](UpdaterDelegate& delegate, UserDriverDelegate& userDriver) {
                auto made = std::make_unique<FakeController>(delegate, userDriver);
                made->startFailure = startFailure;
                controller = made.get();
                return made;
            },
            .managedByPackageManager = packaged,
        });
    }

    std::shared_ptr<UpdateActivityGate> gate = UpdateActivityGate::make();
    std::shared_ptr<testing::ManualMainLoop> loop = std::make_shared<testing::ManualMainLoop>();
    FakeController* controller = nullptr;
    std::optional<UpdaterError::Kind> startFailure;
};

TEST_F(UpdateCoordinatorTest, UnconfiguredBuildsNeverStartTheFramework)
{
    struct Case {
        InformationDictionary info;
        bool packaged;
        std::string message;
    };
    const std::vector<Case> cases {
        { InformationDictionary::object(), false, "Updates aren't configured in this development build." },
        { { { "feedURL", "http://updates.example.org/appcast.xml" }, { "publicEDKey", configured["publicEDKey"] } }, false,
          "Updates are not configured correctly in this build. Dictation is still available." },
        { configured, true, "Lirra was installed by your system's package manager, which keeps it up to date." },
    };
    for (const Case& entry : cases) {
        controller = nullptr;
        const auto coordinator = make(entry.info, entry.packaged);
        EXPECT_EQ(controller, nullptr);
        EXPECT_FALSE(coordinator->isConfigured());
        EXPECT_FALSE(coordinator->canCheck());
        EXPECT_EQ(coordinator->message(), entry.message);
        coordinator->checkForUpdates();
        coordinator->setAutomaticallyChecks(true);
        EXPECT_FALSE(coordinator->automaticallyChecks());
    }
}

TEST_F(UpdateCoordinatorTest, StartFailureShowsItsDescription)
{
    startFailure = UpdaterError::Kind::notInstalledPerUser;
    const auto coordinator = make();
    EXPECT_FALSE(coordinator->isConfigured());
    EXPECT_EQ(coordinator->message(), UpdaterError(UpdaterError::Kind::notInstalledPerUser).description());
}

TEST_F(UpdateCoordinatorTest, MirrorsTheFrameworkState)
{
    const auto coordinator = make();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->starts, 1);
    EXPECT_TRUE(coordinator->isConfigured());
    EXPECT_EQ(coordinator->message(), std::nullopt);
    EXPECT_TRUE(coordinator->canCheck());
    EXPECT_TRUE(coordinator->automaticallyChecks());

    int changes = 0;
    QObject::connect(coordinator.get(), &UpdateCoordinator::changed, [&changes] { ++changes; });
    controller->canCheck.set(false);
    EXPECT_FALSE(coordinator->canCheck());
    coordinator->setAutomaticallyChecks(false);
    EXPECT_FALSE(coordinator->automaticallyChecks());
    EXPECT_GE(changes, 2);
}

TEST_F(UpdateCoordinatorTest, ChecksOnlyWhenTheFrameworkCan)
{
    const auto coordinator = make();
    controller->delegate.updaterDidAbort(UpdaterError(UpdaterError::Kind::feedUnreachable));
    const auto message = coordinator->message();
    ASSERT_TRUE(message.has_value());

    controller->canCheck.set(false);
    coordinator->checkForUpdates();
    EXPECT_EQ(controller->checks, 0);
    EXPECT_EQ(coordinator->message(), message) << "left untouched";

    controller->canCheck.set(true);
    coordinator->checkForUpdates();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_EQ(coordinator->message(), std::nullopt);
}

TEST_F(UpdateCoordinatorTest, FoundAndMissingUpdatesSetTheAvailableVersion)
{
    const auto coordinator = make();
    coordinator->installUpdate();
    EXPECT_EQ(controller->installs, 0) << "nothing on offer";

    controller->userDriver.userDriverWillShowUpdate(AppcastItem { .version = "0.2.0", .displayVersion = "0.2" });
    EXPECT_EQ(coordinator->availableVersion(), "0.2");
    EXPECT_TRUE(coordinator->canInstall());
    coordinator->installUpdate();
    EXPECT_EQ(controller->installs, 1);

    controller->delegate.updaterDidNotFindUpdate();
    EXPECT_EQ(coordinator->availableVersion(), std::nullopt);
    EXPECT_EQ(coordinator->statusDetail(), "You have the newest version of Lirra.");
}

TEST_F(UpdateCoordinatorTest, InstallWaitsForTheLeaseAndRunsOnceItEnds)
{
    const auto coordinator = make();
    auto lease = gate->beginWork();
    int installs = 0;
    controller->userDriver.userDriverWillShowUpdate(AppcastItem { .version = "0.2.0", .displayVersion = "0.2.0" });
    EXPECT_TRUE(controller->delegate.updaterShouldPostponeRelaunch([&installs] { ++installs; }));
    EXPECT_TRUE(coordinator->installationRequested());
    EXPECT_FALSE(coordinator->canInstall()) << "one installation at a time";
    EXPECT_TRUE(coordinator->waitingToInstall());
    EXPECT_EQ(coordinator->message(), "The update will install when your current work finishes.");

    loop->advance(5s);
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(coordinator->waitingToInstall());
    EXPECT_FALSE(gate->isInstalling());

    // Released between two polls: the next poll, at most 0.25 s later, installs.
    loop->advance(100ms);
    lease->finish();
    loop->advance(149ms);
    EXPECT_EQ(installs, 0);
    loop->advance(1ms);
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(coordinator->waitingToInstall());
    EXPECT_EQ(coordinator->message(), "Installing update\u2026");
    EXPECT_TRUE(gate->isInstalling());
    EXPECT_EQ(gate->beginWork(), nullptr) << "new work is refused while installing";

    loop->advance(5s);
    EXPECT_EQ(installs, 1) << "the continuation runs once";
    EXPECT_EQ(loop->pending(), 0U);
}

TEST_F(UpdateCoordinatorTest, InstallWithoutLeaseYieldsOnceThenRuns)
{
    const auto coordinator = make();
    int installs = 0;
    coordinator->requestInstallation([&installs] { ++installs; });
    EXPECT_EQ(installs, 0) << "never inside the request";
    loop->runDue();
    EXPECT_EQ(installs, 1);
}

TEST_F(UpdateCoordinatorTest, TwoRequestsKeepOnlyTheLastAndOneLoop)
{
    const auto coordinator = make();
    auto lease = gate->beginWork();
    std::vector<int> installed;
    coordinator->requestInstallation([&installed] { installed.push_back(1); });
    loop->advance(600ms);
    coordinator->requestInstallation([&installed] { installed.push_back(2); });
    EXPECT_EQ(loop->pending(), 2U) << "the cancelled loop's wake-up is still queued, but does nothing";
    loop->advance(300ms);
    EXPECT_EQ(loop->pending(), 1U);
    lease->finish();
    loop->advance(250ms);
    EXPECT_EQ(installed, std::vector<int> { 2 });
}

TEST_F(UpdateCoordinatorTest, AbortClearsEverythingAndReleasesTheGate)
{
    const auto coordinator = make();
    int installs = 0;
    coordinator->requestInstallation([&installs] { ++installs; });
    loop->runDue();
    ASSERT_TRUE(gate->isInstalling());

    controller->delegate.updaterDidAbort(UpdaterError(UpdaterError::Kind::badSignature));
    EXPECT_FALSE(coordinator->installationRequested());
    EXPECT_FALSE(coordinator->waitingToInstall());
    EXPECT_FALSE(gate->isInstalling());
    EXPECT_NE(gate->beginWork(), nullptr) << "dictation is not blocked afterwards";
    EXPECT_EQ(coordinator->message(), "The update could not finish. You can check again; dictation is still available.");
    EXPECT_EQ(coordinator->statusDetail(), "The update's signature is not valid. Nothing was installed.");
}

TEST_F(UpdateCoordinatorTest, FinishedCycleDropsAWaitingInstall)
{
    const auto coordinator = make();
    auto lease = gate->beginWork();
    int installs = 0;
    coordinator->requestInstallation([&installs] { ++installs; });
    loop->advance(1s);
    controller->delegate.updaterDidFinishUpdateCycle();
    EXPECT_FALSE(coordinator->waitingToInstall());
    EXPECT_FALSE(coordinator->installationRequested());
    lease->finish();
    loop->advance(1s);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(loop->pending(), 0U);
}

TEST_F(UpdateCoordinatorTest, DestroyedCoordinatorEndsItsLoop)
{
    auto coordinator = make();
    auto lease = gate->beginWork();
    int installs = 0;
    coordinator->requestInstallation([&installs] { ++installs; });
    coordinator.reset();
    lease->finish();
    loop->advance(1s);
    EXPECT_EQ(installs, 0);
}

TEST(UpdateTerminationDelegateTest, OrdinaryQuitIsNeverDelayed)
{
    UpdateTerminationDelegate delegate;
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    delegate.gate = UpdateActivityGate::make();
    auto lease = delegate.gate->beginWork();
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    EXPECT_FALSE(delegate.gate->isInstalling());
}

TEST(UpdateTerminationDelegateTest, UpdateQuitWaitsForTheGate)
{
    UpdateTerminationDelegate delegate;
    delegate.isUpdateInstallation = [] { return true; };
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel) << "no gate";

    delegate.gate = UpdateActivityGate::make();
    auto lease = delegate.gate->beginWork();
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel) << "a dictation holds a lease";
    lease->finish();
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    EXPECT_TRUE(delegate.gate->isInstalling());
}

} // namespace
} // namespace lirra::updates
