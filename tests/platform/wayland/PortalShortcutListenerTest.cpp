/*
 * Tests PortalShortcutListener against FakePortalBus. It checks how a shortcut is spelled as a
 * portal trigger, and that portal Press and Release for the "dictation" id become pressed and
 * released edges. It also checks that disabling, stopping, rebinding and failures leave the
 * expected number of portal sessions open. Shortcuts are driven by calling the fake portal's
 * control methods on the session bus, and edges arrive on the listener's thread, hence waitFor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../x11/Polling.h"
#include "EdgeRecorder.h"
#include "SwaySession.h"
#include "platform/wayland/PortalShortcutListener.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// Key code these tests pair with the label D.
constexpr std::uint16_t dKey = 2;

DictationShortcut controlOptionD()
{
    return { .keyCode = dKey, .modifiers = ShortcutModifiers::control | ShortcutModifiers::option, .keyLabel = "D",
        .modifierOnly = false };
}

} // namespace

TEST(PortalShortcutListenerTest, TriggersNameTheKeyAndItsModifiersAsThePortalWantsThem)
{
    // The modifiers come first and the key last; Control+Option+D gives "CTRL+ALT+d" and
    // Command+Shift+F5 gives "SHIFT+LOGO+F5". A lone modifier has no trigger.
    EXPECT_EQ(PortalShortcutListener::triggerFor(controlOptionD()), "CTRL+ALT+d");
    const DictationShortcut superShiftF5 { .keyCode = 96, .modifiers = ShortcutModifiers::command | ShortcutModifiers::shift,
        .keyLabel = "F5", .modifierOnly = false };
    EXPECT_EQ(PortalShortcutListener::triggerFor(superShiftF5), "SHIFT+LOGO+F5");
    EXPECT_EQ(PortalShortcutListener::triggerFor(DictationShortcut::rightControl()), std::nullopt);
}

TEST(PortalShortcutListenerTest, BindsTheShortcutAndReportsActivatedAndDeactivatedAsPressAndRelease)
{
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    EdgeRecorder edges;
    PortalShortcutListener listener;
    listener.setOnEvent(edges.callback());

    ASSERT_TRUE(listener.start(controlOptionD())) << listener.lastFailure().value_or("");
    EXPECT_TRUE(listener.isRunning());
    // Binding registers the app id together with the "dictation" id and its trigger.
    EXPECT_EQ(bus.bindings(), "app=app.lirra.Lirra dictation=CTRL+ALT+d");

    ASSERT_TRUE(bus.control("Press", "dictation"));
    ASSERT_TRUE(edges.waitFor(1));
    // Another application's shortcut is none of Lirra's business.
    ASSERT_TRUE(bus.control("Press", "someone-else"));
    ASSERT_TRUE(bus.control("Release", "dictation"));
    ASSERT_TRUE(edges.waitFor(2));
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
}

TEST(PortalShortcutListenerTest, DisablingOrStoppingReleasesAHeldShortcutAndClosesTheSession)
{
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    EdgeRecorder edges;
    PortalShortcutListener listener;
    listener.setOnEvent(edges.callback());
    ASSERT_TRUE(listener.start(controlOptionD()));

    ASSERT_TRUE(bus.control("Press", "dictation"));
    ASSERT_TRUE(edges.waitFor(1));
    // Disabling while held emits released during the call, so the count is already two without
    // waiting.
    listener.setEnabled(false);
    EXPECT_EQ(edges.seen().size(), 2U);
    // While disabled a press is ignored. The signals arrive on the listener's thread: the pause
    // lets it see them before the listener is switched on again.
    ASSERT_TRUE(bus.control("Press", "dictation"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(bus.control("Release", "dictation"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(edges.seen().size(), 2U);
    listener.setEnabled(true);
    ASSERT_TRUE(bus.control("Press", "dictation"));
    ASSERT_TRUE(edges.waitFor(3));
    // Re-enabling kept the same single portal session.
    EXPECT_EQ(bus.openSessions(), 1U);
    // Stopping while the third press is held emits the fourth edge, released, and closes the
    // session.
    listener.stop();
    EXPECT_FALSE(listener.isRunning());
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released, ShortcutEvent::pressed,
                                ShortcutEvent::released }));
    EXPECT_EQ(bus.openSessions(), 0U);
}

TEST(PortalShortcutListenerTest, ANewShortcutIsBoundInANewSession)
{
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    PortalShortcutListener listener;
    ASSERT_TRUE(listener.start(controlOptionD()));
    // Same key with different modifiers: starting again replaces the binding and leaves exactly
    // one session open.
    DictationShortcut other = controlOptionD();
    other.modifiers = ShortcutModifiers::shift | ShortcutModifiers::control;
    ASSERT_TRUE(listener.start(other));
    EXPECT_EQ(bus.bindings(), "app=app.lirra.Lirra dictation=CTRL+SHIFT+d");
    EXPECT_EQ(bus.openSessions(), 1U);
}

TEST(PortalShortcutListenerTest, FailsWithTheReasonWhenTheShortcutCannotBeBound)
{
    struct Case {
        const char* name;
        FakePortalBus::Options bus;
        DictationShortcut shortcut;
        const char* reason;
    };
    const Case cases[] = {
        { "consent refused", { .refuseConsent = true }, controlOptionD(), "not confirmed in the desktop's dialog" },
        { "no portal", { .withoutPortal = true }, controlOptionD(), "offers no GlobalShortcuts portal" },
        { "lone modifier", {}, DictationShortcut::rightControl(), "cannot bind a lone modifier key such as Right Ctrl" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakePortalBus bus(test.bus);
        ASSERT_TRUE(bus.ready());
        PortalShortcutListener listener;
        EXPECT_FALSE(listener.start(test.shortcut));
        EXPECT_FALSE(listener.isRunning());
        ASSERT_TRUE(listener.lastFailure());
        EXPECT_NE(listener.lastFailure()->find(test.reason), std::string::npos) << *listener.lastFailure();
        // Without a portal the State call fails and openSessions returns 0 anyway, so the check
        // would prove nothing there.
        if (!test.bus.withoutPortal) {
            EXPECT_EQ(bus.openSessions(), 0U);
        }
    }
}
