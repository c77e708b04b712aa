/*
 * Tests ShortcutActivationController::reconcile. It takes whether access is granted, the wanted
 * shortcut and a retry flag, and returns needsAccess, ready or failed while starting and stopping
 * a ShortcutListener. CountingListener counts starts and stops and lets a test decide whether a
 * start succeeds. With it the tests check when the controller starts a listener: once while one
 * runs, again after it stops by itself, after a failed start only on retry or for a new shortcut,
 * and again after access returns. The last test drives the X11 GlobalDictationHotkey through the
 * same calls.
 */
#include <gtest/gtest.h>

#include "platform/ShortcutActivationController.h"
#include "platform/x11/GlobalDictationHotkey.h"

using namespace lirra;
using namespace lirra::platform;

namespace {

using State = ShortcutActivationController::State;

// A listener whose starts succeed or fail on demand, counting the calls.
class CountingListener final : public ShortcutListener {
public:
    bool isRunning() const override { return running; }
    bool start(const DictationShortcut& shortcut) override
    {
        ++starts;
        started = shortcut;
        // running follows the start's result, so a failed start leaves isRunning false for the
        // next reconcile to see.
        running = startSucceeds;
        return startSucceeds;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }

    bool startSucceeds = true;
    bool running = false;
    int starts = 0;
    int stops = 0;
    DictationShortcut started;
};

} // namespace

TEST(ShortcutActivationControllerTest, StartsOnceAccessIsGrantedAndKeepsARunningListener)
{
    CountingListener listener;
    ShortcutActivationController controller(listener);
    EXPECT_EQ(controller.state(), State::needsAccess);

    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::ready);
    // The second identical call starts nothing: isRunning reports the listener already up, so
    // starts stays at 1.
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::ready);

    EXPECT_EQ(listener.starts, 1);
    EXPECT_EQ(listener.started, DictationShortcut::rightControl());
}

TEST(ShortcutActivationControllerTest, FailedStartWaitsForARetryOrAnotherShortcut)
{
    CountingListener listener;
    listener.startSucceeds = false;
    ShortcutActivationController controller(listener);

    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::failed);
    // A failed start is not repeated for the same shortcut without the retry flag; starts is still
    // 1 after both calls.
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::failed);
    EXPECT_EQ(listener.starts, 1);

    listener.startSucceeds = true;
    // The third argument true asks for a retry, which starts the listener a second time.
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), true), State::ready);
    EXPECT_EQ(listener.starts, 2);
    listener.startSucceeds = false;
    // A different shortcut is a new attempt even without the retry flag, bringing starts to 3.
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightShift(), false), State::failed);
    EXPECT_EQ(listener.starts, 3);
    EXPECT_FALSE(listener.running);
}

TEST(ShortcutActivationControllerTest, RestartsAListenerThatStoppedAndStopsWhenAccessIsLost)
{
    CountingListener listener;
    ShortcutActivationController controller(listener);
    controller.reconcile(true, DictationShortcut::rightControl(), false);

    // Makes the listener look stopped on its own; the next reconcile sees this through isRunning
    // and starts it again.
    listener.running = false;
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::ready);
    EXPECT_EQ(listener.starts, 2);

    const int stopsBefore = listener.stops;
    // Losing access stops the listener exactly once and reports needsAccess.
    EXPECT_EQ(controller.reconcile(false, DictationShortcut::rightControl(), false), State::needsAccess);
    EXPECT_EQ(listener.stops, stopsBefore + 1);
    EXPECT_FALSE(listener.running);
    // Access back: the same shortcut starts again, as it was forgotten.
    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightControl(), false), State::ready);
    EXPECT_EQ(listener.starts, 3);
}

TEST(ShortcutActivationControllerTest, DrivesTheX11Hotkey)
{
    GlobalDictationHotkey hotkey;
    ShortcutActivationController controller(hotkey);

    EXPECT_EQ(controller.reconcile(true, DictationShortcut::rightOption(), false), State::ready);
    EXPECT_TRUE(hotkey.isRunning());
    EXPECT_EQ(controller.reconcile(false, DictationShortcut::rightOption(), false), State::needsAccess);
    EXPECT_FALSE(hotkey.isRunning());
}
