/*
 * Drives GlobalDictationHotkey with synthetic XTest keys against a focused TestWindow. Each test
 * checks both the edges reported and which keys still reach the window. The fixture collects each
 * ShortcutEvent under a mutex and waits for them with waitUntil. To show that no further edge
 * arrives, a test types a marker key and waits for the window to see it, relying on key order
 * instead of a fixed sleep. Members are declared so the hotkey is destroyed first, while the mutex
 * and the vector it may still report into are alive.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <mutex>
#include <vector>

#include "Polling.h"
#include "TestWindow.h"
#include "XTestKeyboard.h"
#include "platform/x11/GlobalDictationHotkey.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// These are the shortcut key codes paired with the XK_d and XK_f keys the tests type for them.
constexpr std::uint16_t keyD = 2;
constexpr std::uint16_t keyF = 3;

DictationShortcut controlOption(std::uint16_t keyCode, std::string label)
{
    // Control and option with one key, not modifier-only; the tests type option as Left Alt.
    return { keyCode, ShortcutModifiers::control | ShortcutModifiers::option, std::move(label), false };
}

class GlobalDictationHotkeyTest : public ::testing::Test {
protected:
    GlobalDictationHotkeyTest()
    {
        // The callback may run on another thread, so the events vector is only touched under the
        // mutex.
        hotkey.setOnEvent([this](ShortcutEvent event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
    }

    // Returns a copy, so assertions compare a snapshot rather than a vector that may still be
    // appended to.
    std::vector<ShortcutEvent> edges()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    bool waitForEdges(std::size_t count)
    {
        // waitUntil bounds the wait; false means fewer than count edges arrived in time.
        return waitUntil([&] { return edges().size() >= count; });
    }

    // Keys typed after others reach the window after them: once the marker is there, so is
    // everything typed before it that was going to arrive.
    void typeMarker()
    {
        keyboard.chord({ XK_x });
        ASSERT_TRUE(waitUntil([&] { return window.received(XK_x); }));
    }

    // Declared before the hotkey, whose end may still report a release.
    std::mutex mutex;
    std::vector<ShortcutEvent> events;
    TestWindow window { "notes", "Notes" };
    XTestKeyboard keyboard;
    GlobalDictationHotkey hotkey;
};

const std::vector<ShortcutEvent> pressThenRelease { ShortcutEvent::pressed, ShortcutEvent::released };

} // namespace

TEST_F(GlobalDictationHotkeyTest, LoneModifierReportsPressAndReleaseAndStillReachesTheWindow)
{
    ASSERT_TRUE(hotkey.start(DictationShortcut::rightControl()));
    EXPECT_TRUE(hotkey.isRunning());

    // Press and release are sent separately so the pressed edge can be checked before the key goes
    // up.
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(waitForEdges(1));
    EXPECT_EQ(edges(), std::vector { ShortcutEvent::pressed });
    keyboard.release(XK_Control_R);
    ASSERT_TRUE(waitForEdges(2));

    EXPECT_EQ(edges(), pressThenRelease);
    // A modifier-only shortcut is not hidden: the window still receives Right Control.
    EXPECT_TRUE(waitUntil([&] { return window.received(XK_Control_R); }));
}

TEST_F(GlobalDictationHotkeyTest, TheOtherSideModifierReportsNothing)
{
    ASSERT_TRUE(hotkey.start(DictationShortcut::rightShift()));

    // Left Shift alone and Left Shift with Control must produce nothing, so the two edges awaited
    // can only come from the Right Shift chord.
    keyboard.chord({ XK_Shift_L });
    keyboard.chord({ XK_Control_L, XK_Shift_L });
    keyboard.chord({ XK_Shift_R });
    ASSERT_TRUE(waitForEdges(2));
    typeMarker();

    EXPECT_EQ(edges(), pressThenRelease);
}

TEST_F(GlobalDictationHotkeyTest, HeldKeyRepeatsProduceNoSecondPress)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));

    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    // Three presses of d while it is held act as key repeats, and they must yield a single pressed
    // edge.
    keyboard.press(XK_d);
    keyboard.press(XK_d);
    keyboard.press(XK_d);
    keyboard.release(XK_d);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(waitForEdges(2));
    typeMarker();

    EXPECT_EQ(edges(), pressThenRelease);
}

TEST_F(GlobalDictationHotkeyTest, GrabbedCombinationIsHiddenFromTheWindowWhileOthersReachIt)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));

    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_d });
    ASSERT_TRUE(waitForEdges(2));
    typeMarker();
    // Once the marker has arrived, any d from the grabbed chord would have arrived too, so its
    // absence shows the chord was hidden.
    EXPECT_FALSE(window.received(XK_d));

    // With Shift as well the combination is not the shortcut: it reaches the window, no edge.
    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_Shift_L, XK_d });
    // The window receiving d proves the chord with Shift got through, and the edges stay at the
    // first two.
    EXPECT_TRUE(waitUntil([&] { return window.received(XK_d); }));
    EXPECT_EQ(edges(), pressThenRelease);
}

TEST_F(GlobalDictationHotkeyTest, LettingGoOfAModifierReleasesAtOnce)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));

    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_d);
    ASSERT_TRUE(waitForEdges(1));
    // Releasing Alt while d is still down ends the shortcut at once. The later release of d still
    // does not reach the window.
    keyboard.release(XK_Alt_L);
    ASSERT_TRUE(waitForEdges(2));
    keyboard.release(XK_d);
    keyboard.release(XK_Control_L);
    typeMarker();

    EXPECT_EQ(edges(), pressThenRelease);
    EXPECT_FALSE(window.received(XK_d));
}

TEST_F(GlobalDictationHotkeyTest, ShortcutChangeDropsTheOldGrab)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));
    // Starting again replaces the D grab with F without a stop in between.
    ASSERT_TRUE(hotkey.start(controlOption(keyF, "F")));

    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_d });
    // Ctrl+Alt+D now reaches the window, which shows the old grab is gone.
    EXPECT_TRUE(waitUntil([&] { return window.received(XK_d); }));
    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_f });
    ASSERT_TRUE(waitForEdges(2));
    typeMarker();

    EXPECT_EQ(edges(), pressThenRelease);
    EXPECT_FALSE(window.received(XK_f));
}

TEST_F(GlobalDictationHotkeyTest, StopReleasesTheGrabAndAnOutstandingPress)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_d);
    ASSERT_TRUE(waitForEdges(1));

    // The test expects stop to have reported the release of the press still held by the time it
    // returns, since the edges are checked right after without waiting.
    hotkey.stop();
    EXPECT_EQ(edges(), pressThenRelease);
    EXPECT_FALSE(hotkey.isRunning());
    keyboard.release(XK_d);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);

    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_d });
    EXPECT_TRUE(waitUntil([&] { return window.received(XK_d); }));
    EXPECT_EQ(edges(), pressThenRelease);
}

TEST_F(GlobalDictationHotkeyTest, DisabledHotkeyLetsTheCombinationThroughWithoutEdges)
{
    ASSERT_TRUE(hotkey.start(controlOption(keyD, "D")));
    // Disabling keeps the hotkey running but lets the combination through without edges; enabling
    // it again restores both.
    hotkey.setEnabled(false);

    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_d });
    EXPECT_TRUE(waitUntil([&] { return window.received(XK_d); }));

    EXPECT_TRUE(edges().empty());

    hotkey.setEnabled(true);
    keyboard.chord({ XK_Control_L, XK_Alt_L, XK_d });
    EXPECT_TRUE(waitForEdges(2));
    EXPECT_EQ(edges(), pressThenRelease);
}

TEST_F(GlobalDictationHotkeyTest, InvalidShortcutIsRefusedWithoutListening)
{
    // A command-modified shortcut is one the test expects start to refuse.
    const DictationShortcut commandC { 8, ShortcutModifiers::command, "C", false };

    EXPECT_FALSE(hotkey.start(commandC));
    EXPECT_FALSE(hotkey.isRunning());
}

TEST_F(GlobalDictationHotkeyTest, GlobeIsRefusedOnAKeyboardWithoutAnFnKey)
{
    // The test keyboard has no Fn key, so the globe shortcut cannot be started.
    EXPECT_FALSE(hotkey.start(DictationShortcut::globe()));
    EXPECT_FALSE(hotkey.isRunning());
}
