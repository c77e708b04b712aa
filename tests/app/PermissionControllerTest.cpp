// The permission controller against a scripted system and a clock the test moves: requests,
// opening the settings pages, and the timed wait for a grant with its one-second poll.
#include <chrono>
#include <optional>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "AppFakes.h"
#include "app/PermissionController.h"

using namespace std::chrono_literals;

namespace lirra::app {
namespace {

using testing::waitUntil;
using testing::FakePermissionAccess;

// String copies of the two anchors, compared against the list of anchors FakePermissionAccess
// records as opened.
const std::string microphoneAnchor(PermissionAccess::microphoneAnchor);
const std::string accessibilityAnchor(PermissionAccess::accessibilityAnchor);

// The controller is built lazily on first use, so a test can set up access_ and refreshInterval_
// beforehand. Its clock is now_, which moves only through pass(), so deadlines follow the test's
// steps and not wall time.
class PermissionControllerTest : public ::testing::Test {
protected:
    PermissionController& controller()
    {
        // Arguments: the scripted access, the executor for background probes, a 15 s limit for
        // waiting on a grant, the refresh interval, and the test's clock.
        if (!controller_)
            controller_.emplace(access_, probes_.get_executor(), 15s, refreshInterval_, [this] { return now_; });
        return *controller_;
    }

    // The destructor body runs before any member is destroyed. Destroying the controller and then
    // joining the pool lets background probes finish before access_ and the fixture go away.
    ~PermissionControllerTest() override
    {
        controller_.reset();
        probes_.join();
    }

    void pass(std::chrono::steady_clock::duration time) { now_ += time; }

    std::shared_ptr<FakePermissionAccess> access_ = std::make_shared<FakePermissionAccess>();
    // The clock starts at a fixed point 1000 h past its epoch. Only pass() moves it forward.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + 1000h;
    // An hour-long interval keeps the refresh timer from firing during a test, unless the test
    // shortens it, as the timer test does to 10 ms.
    std::chrono::milliseconds refreshInterval_ = 1h;
    asio::thread_pool probes_ { 1 };
    std::optional<PermissionController> controller_;
};

TEST_F(PermissionControllerTest, StartsFromTheSystemsStateAndIdle)
{
    access_->microphoneState = MicrophonePermissionState::denied;
    access_->trusted = true;
    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::denied);
    EXPECT_TRUE(controller().accessibility());
    EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
    EXPECT_FALSE(controller().message());
    EXPECT_EQ(controller().microphoneName(), "denied");
    EXPECT_EQ(controller().requestStateName(), "idle");
    EXPECT_EQ(controller().requestKindName(), "");
}

TEST_F(PermissionControllerTest, RefreshPicksUpChangesAndCallsBack)
{
    int refreshes = 0;
    int changes = 0;
    controller().setOnRefresh([&refreshes] { ++refreshes; });
    QObject::connect(&controller(), &PermissionController::changed, [&changes] { ++changes; });

    // Here refresh finds nothing changed: it calls the refresh callback but does not emit changed.
    controller().refresh();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(changes, 0);

    // The desktop's explanation comes and goes with the grant it explains.
    access_->setHelp("No shortcut service on this desktop.");
    // A change in the help text alone is enough to emit changed.
    controller().refresh();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller().accessibilityHelp(), "No shortcut service on this desktop.");

    access_->microphoneState = MicrophonePermissionState::authorized;
    access_->trusted = true;
    access_->setHelp({});
    controller().refresh();
    // Each of the three refreshes calls the callback once, whether or not anything changed.
    EXPECT_EQ(refreshes, 3);
    EXPECT_GE(changes, 2);
    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::authorized);
    EXPECT_TRUE(controller().accessibility());
    EXPECT_EQ(controller().accessibilityHelp(), "");
}

TEST_F(PermissionControllerTest, BackgroundRefreshProbesOnTheExecutorAndAppliesHere)
{
    int refreshes = 0;
    controller().setOnRefresh([&refreshes] { ++refreshes; });
    // The probe made when the controller is built runs on the calling thread, so the fake has
    // counted none on other threads yet.
    EXPECT_EQ(access_->probesElsewhere, 0) << "the first probe answers at once";

    access_->microphoneState = MicrophonePermissionState::authorized;
    // Two background requests in a row. The value stays as it was until a result is applied on
    // this thread.
    controller().refreshInBackground();
    controller().refreshInBackground();
    EXPECT_TRUE(controller().refreshing());
    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::notDetermined) << "applied later, on this thread";
    // waitUntil runs the Qt event loop, which is how the result posted back from the executor gets
    // applied here.
    ASSERT_TRUE(waitUntil([this] { return !controller().refreshing(); }));
    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::authorized);
    EXPECT_EQ(access_->probes, access_->probesElsewhere + 2) << "only the first probe ran here";
    EXPECT_GE(refreshes, 1);
}

TEST_F(PermissionControllerTest, TheCacheIsRefreshedOnATimerWithoutBeingAsked)
{
    refreshInterval_ = 10ms;
    access_->trusted = true;
    EXPECT_TRUE(controller().accessibility());
    access_->trusted = false;
    // No refresh is called: only the controller's own timer, now every 10 ms, can notice the
    // change, and it probes on the executor.
    EXPECT_TRUE(waitUntil([this] { return !controller().accessibility(); }));
    EXPECT_GT(access_->probesElsewhere, 0);
}

TEST_F(PermissionControllerTest, SecondMicrophoneRequestWhileThePromptIsUpDoesNothing)
{
    int firstDone = 0;
    int secondDone = 0;
    controller().requestMicrophone([&firstDone] { ++firstDone; });
    EXPECT_TRUE(controller().requestingMicrophone());

    // A second request while the prompt is up sends no second system request. Its completion is
    // called at once, while the first one waits for the answer.
    controller().requestMicrophone([&secondDone] { ++secondDone; });
    EXPECT_EQ(access_->microphoneRequests, 1);
    EXPECT_EQ(secondDone, 1);
    EXPECT_EQ(firstDone, 0);
    EXPECT_TRUE(controller().requestingMicrophone());

    // The fake delivers the prompt's answer before answer() returns, so the first completion and
    // the new state can be checked right after.
    access_->answer(MicrophonePermissionState::authorized);
    EXPECT_EQ(firstDone, 1);
    EXPECT_FALSE(controller().requestingMicrophone());
    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::authorized);
    EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
    EXPECT_TRUE(access_->opened.empty());
}

TEST_F(PermissionControllerTest, DeniedPromptNeedsRecoveryWithoutAWait)
{
    controller().requestMicrophone();
    // A denial that comes from the prompt goes straight to needsRecovery: it opens no settings
    // page and starts no poll.
    access_->answer(MicrophonePermissionState::denied);

    EXPECT_EQ(controller().microphone(), MicrophonePermissionState::denied);
    EXPECT_EQ(controller().requestState(), PermissionRequestState::needsRecovery(PermissionKind::microphone));
    EXPECT_EQ(controller().requestStateName(), "needsRecovery");
    EXPECT_EQ(controller().requestKindName(), "microphone");
    EXPECT_FALSE(controller().polling());
    EXPECT_TRUE(access_->opened.empty());
}

// One decided starting state, with the anchors expected to be opened, the resulting request state
// and the message expected.
struct MicrophoneRequestCase {
    MicrophonePermissionState state;
    std::vector<std::string> opened;
    PermissionRequestState requestState;
    std::optional<std::string> message;
};

class PermissionControllerMicrophoneRequestTest : public PermissionControllerTest,
                                                  public ::testing::WithParamInterface<MicrophoneRequestCase> {};

TEST_P(PermissionControllerMicrophoneRequestTest, DecidedStatesOpenTheSettingsOrExplain)
{
    access_->microphoneState = GetParam().state;
    int done = 0;
    controller().requestMicrophone([&done] { ++done; });

    EXPECT_EQ(done, 1);
    EXPECT_EQ(access_->microphoneRequests, 0);
    EXPECT_FALSE(controller().requestingMicrophone());
    EXPECT_EQ(access_->opened, GetParam().opened);
    EXPECT_EQ(controller().requestState(), GetParam().requestState);
    // Polling runs exactly when the request state is waiting.
    EXPECT_EQ(controller().polling(), GetParam().requestState.tag == PermissionRequestState::Tag::waiting);
    EXPECT_EQ(controller().message(), GetParam().message);
}

// restricted opens nothing, stays idle and explains with restrictedMessage. denied opens the
// microphone page and waits for a grant. authorized still opens the page, but it stays idle
// because the grant is already there.
INSTANTIATE_TEST_SUITE_P(
    States, PermissionControllerMicrophoneRequestTest,
    ::testing::Values(
        MicrophoneRequestCase{MicrophonePermissionState::restricted, {}, PermissionRequestState::idle(),
                              std::string(PermissionController::restrictedMessage)},
        MicrophoneRequestCase{MicrophonePermissionState::denied, {microphoneAnchor},
                              PermissionRequestState::waiting(PermissionKind::microphone), std::nullopt},
        MicrophoneRequestCase{MicrophonePermissionState::authorized, {microphoneAnchor}, PermissionRequestState::idle(),
                              std::nullopt}));

TEST_F(PermissionControllerTest, OpeningThePageOfAGrantAlreadyThereStartsNoWait)
{
    access_->trusted = true;
    // The grant is already cached as present, so opening its page starts no wait.
    controller().open(QString::fromStdString(accessibilityAnchor));
    EXPECT_EQ(access_->opened, std::vector<std::string>{accessibilityAnchor});
    EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
    EXPECT_FALSE(controller().polling());

    access_->trusted = false;
    // The refresh updates the cached grant to absent, so the next open of the same page starts a
    // wait.
    controller().refresh();
    controller().open(QString::fromStdString(accessibilityAnchor));
    EXPECT_EQ(controller().requestState(), PermissionRequestState::waiting(PermissionKind::accessibility));
    EXPECT_TRUE(controller().polling());
}

TEST_F(PermissionControllerTest, AccessibilityRequestOpensTheHelpOnlyWhenStillUntrusted)
{
    // trustOnRequest makes the fake grant trust when it is asked, so the help page is never
    // opened.
    access_->trustOnRequest = true;
    controller().requestAccessibility();
    EXPECT_EQ(access_->accessibilityRequests, 1);
    EXPECT_TRUE(controller().accessibility());
    EXPECT_TRUE(access_->opened.empty());

    // Trust is already cached, so no second system request is made.
    controller().requestAccessibility();
    EXPECT_EQ(access_->accessibilityRequests, 1);

    access_->trusted = false;
    access_->trustOnRequest = false;
    // The request goes out but leaves trust absent, so the help page is opened and a wait starts.
    controller().requestAccessibility();
    EXPECT_EQ(access_->accessibilityRequests, 2);
    EXPECT_EQ(access_->opened, std::vector<std::string>{accessibilityAnchor});
    EXPECT_EQ(controller().requestState(), PermissionRequestState::waiting(PermissionKind::accessibility));
}

TEST_F(PermissionControllerTest, WaitRunsOutAtTheDeadlineAndALaterGrantEndsRecovery)
{
    access_->microphoneState = MicrophonePermissionState::denied;
    controller().checkAgain(PermissionKind::microphone);
    EXPECT_EQ(controller().requestState(), PermissionRequestState::waiting(PermissionKind::microphone));
    EXPECT_TRUE(controller().polling());

    // The limit is 15 s. At 14 s the wait is still on, and at exactly 15 s the refresh ends it in
    // needsRecovery.
    pass(14s);
    controller().refresh();
    EXPECT_EQ(controller().requestState(), PermissionRequestState::waiting(PermissionKind::microphone));
    EXPECT_TRUE(controller().polling());

    pass(1s);
    controller().refresh();
    EXPECT_EQ(controller().requestState(), PermissionRequestState::needsRecovery(PermissionKind::microphone));
    EXPECT_FALSE(controller().polling());

    // A grant that arrives long after the deadline still moves needsRecovery back to idle and
    // clears the message.
    pass(1h);
    access_->microphoneState = MicrophonePermissionState::authorized;
    controller().refresh();
    EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
    EXPECT_FALSE(controller().message());
}

TEST_F(PermissionControllerTest, GrantAlreadyThereEndsTheWaitAtOnce)
{
    // checkAgain with the grant already present ends at once in idle, without polling.
    access_->trusted = true;
    controller().checkAgain(PermissionKind::accessibility);
    EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
    EXPECT_FALSE(controller().polling());
}

TEST_F(PermissionControllerTest, PollNoticesAGrantWithoutBeingAsked)
{
    // The refresh interval is an hour, so what ends this wait is the wait's own poll, with no
    // refresh asked for.
    controller().checkAgain(PermissionKind::accessibility);
    access_->trusted = true;
    EXPECT_TRUE(waitUntil([this] { return controller().requestState() == PermissionRequestState::idle(); }));
    EXPECT_FALSE(controller().polling());
}

TEST_F(PermissionControllerTest, FailingOpenEndsTheWaitAndExplains)
{
    access_->opens = false;
    const std::pair<std::string, std::string_view> cases[] = {
        {microphoneAnchor, PermissionController::microphoneOpenFailedMessage},
        {accessibilityAnchor, PermissionController::accessibilityOpenFailedMessage},
    };
    for (const auto& [anchor, message] : cases) {
        SCOPED_TRACE(anchor);
        // Each round starts a fresh wait. The wait is on the microphone even in the accessibility
        // round, so the message below follows the anchor opened, not the kind being waited for.
        controller().checkAgain(PermissionKind::microphone);
        ASSERT_TRUE(controller().polling());

        // The open fails, which ends the wait in idle and sets the failure message for that
        // anchor.
        controller().open(QString::fromStdString(anchor));

        EXPECT_EQ(controller().requestState(), PermissionRequestState::idle());
        EXPECT_FALSE(controller().polling());
        EXPECT_EQ(controller().message(), std::string(message));
        EXPECT_EQ(controller().messageText().toStdString(), message);
    }
}

TEST_F(PermissionControllerTest, SecondCheckAgainRestartsTheDeadlineWithOnePoll)
{
    controller().checkAgain(PermissionKind::accessibility);
    pass(10s);
    // The second checkAgain at 10 s restarts the 15 s limit. At 20 s, 10 s after the restart, the
    // wait is still on. At 25 s, 15 s after it, the wait ends.
    controller().checkAgain(PermissionKind::accessibility);
    EXPECT_TRUE(controller().polling());

    pass(10s);
    controller().refresh();
    EXPECT_EQ(controller().requestState(), PermissionRequestState::waiting(PermissionKind::accessibility));

    pass(5s);
    controller().refresh();
    EXPECT_EQ(controller().requestState(), PermissionRequestState::needsRecovery(PermissionKind::accessibility));
    EXPECT_FALSE(controller().polling());
}

} // namespace
} // namespace lirra::app
