/*
 * Drives EvdevShortcutListener and WaylandDictationHotkey with keyboards played through a pipe, so
 * presses, auto-repeat, releases and unplugging can be written as raw input_event records. The
 * resulting edges are collected by an EdgeRecorder. The pipe's read end is handed to the listener
 * once through its device opener, and closing the write end acts as an unplugged device. The
 * WaylandDictationHotkey tests pair a FakePortalBus with the pipe keyboard to show the device
 * listener taking over where the portal cannot bind. The last test builds a real keyboard through
 * /dev/uinput and skips itself where that device cannot be written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

#include "../x11/Polling.h"
#include "EdgeRecorder.h"
#include "SwaySession.h"
#include "platform/wayland/EvdevShortcutListener.h"
#include "platform/wayland/UinputKeyboard.h"
#include "platform/wayland/WaylandDictationHotkey.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// A keyboard device played through a pipe: the listener reads input events from it as from
// /dev/input/event*.
class PipeKeyboard {
public:
    PipeKeyboard()
    {
        int ends[2];
        // With non-blocking ends, a full pipe makes write fail instead of hanging the test, and
        // the assertion in key then reports it.
        EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read_ = ends[0];
        write_ = ends[1];
    }
    ~PipeKeyboard()
    {
        unplug();
        // read_ is -1 once opener has been called, since the listener took the descriptor. This
        // closes it only if no listener ever opened it.
        if (read_ >= 0)
            ::close(read_);
    }
    EvdevShortcutListener::DeviceOpener opener()
    {
        // std::exchange hands the read end over exactly once; a second call to the opener yields a
        // vector holding -1.
        return [this] { return std::vector { std::exchange(read_, -1) }; };
    }
    // 1 press, 2 auto-repeat, 0 release.
    void key(unsigned short code, int value)
    {
        // Each change is written as an EV_KEY record followed by EV_SYN SYN_REPORT.
        // Zero-initialising clears the timestamps and any other fields.
        input_event events[2] {};
        events[0].type = EV_KEY;
        events[0].code = code;
        events[0].value = value;
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        // Both records go in a single write, so the reader finds the key and its report together.
        ASSERT_EQ(::write(write_, events, sizeof events), static_cast<ssize_t>(sizeof events));
    }
    void unplug()
    {
        // Closing the write end makes the listener's read reach end of file, which the unplug test
        // expects to release a held shortcut.
        if (write_ >= 0)
            ::close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// Control plus Option with the key labelled D, the same shortcut the portal tests expect to read
// "CTRL+ALT+d".
DictationShortcut controlOptionD()
{
    return { .keyCode = 2, .modifiers = ShortcutModifiers::control | ShortcutModifiers::option, .keyLabel = "D",
        .modifierOnly = false };
}

// Lets the listener's thread read what was written so far.
void settle()
{
    // A fixed pause, used only where the test checks that nothing more arrived, since waitFor
    // cannot wait for an absence.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace

TEST(EvdevShortcutListenerTest, ALoneModifierIsPressedWhileHeld)
{
    PipeKeyboard keyboard;
    EdgeRecorder edges;
    EvdevShortcutListener listener(keyboard.opener());
    listener.setOnEvent(edges.callback());
    ASSERT_TRUE(listener.start(DictationShortcut::rightControl()));

    // Left Ctrl pressed and released gives no edge, because the shortcut is Right Control only.
    keyboard.key(KEY_LEFTCTRL, 1);
    keyboard.key(KEY_LEFTCTRL, 0);
    keyboard.key(KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(edges.waitFor(1));
    // Auto-repeat (value 2) while held adds no second pressed edge; the final check expects
    // exactly one press and one release.
    keyboard.key(KEY_RIGHTCTRL, 2);
    keyboard.key(KEY_RIGHTCTRL, 0);
    ASSERT_TRUE(edges.waitFor(2));
    settle();
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
}

TEST(EvdevShortcutListenerTest, AKeyShortcutNeedsExactlyItsModifiersAndEndsWhenOneIsLetGo)
{
    PipeKeyboard keyboard;
    EdgeRecorder edges;
    EvdevShortcutListener listener(keyboard.opener());
    listener.setOnEvent(edges.callback());
    ASSERT_TRUE(listener.start(controlOptionD()));

    // With Shift as well it is another shortcut.
    keyboard.key(KEY_LEFTCTRL, 1);
    keyboard.key(KEY_LEFTALT, 1);
    keyboard.key(KEY_LEFTSHIFT, 1);
    // D with Ctrl, Alt and Shift held fires nothing, since the held modifier set must match
    // exactly.
    keyboard.key(KEY_D, 1);
    keyboard.key(KEY_D, 0);
    keyboard.key(KEY_LEFTSHIFT, 0);
    settle();
    EXPECT_TRUE(edges.seen().empty());

    // Shift has been let go while Ctrl and Alt are still held, so this press of D now matches and
    // fires pressed.
    keyboard.key(KEY_D, 1);
    ASSERT_TRUE(edges.waitFor(1));
    keyboard.key(KEY_D, 2);
    // Letting go of Alt while D is still held ends the shortcut, so the later release of D adds no
    // further edge.
    keyboard.key(KEY_LEFTALT, 0);
    ASSERT_TRUE(edges.waitFor(2));
    keyboard.key(KEY_D, 0);
    settle();
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
}

TEST(EvdevShortcutListenerTest, AnUnpluggedKeyboardReleasesAHeldShortcut)
{
    PipeKeyboard keyboard;
    EdgeRecorder edges;
    EvdevShortcutListener listener(keyboard.opener());
    listener.setOnEvent(edges.callback());
    ASSERT_TRUE(listener.start(DictationShortcut::rightControl()));
    keyboard.key(KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(edges.waitFor(1));

    // Closing the writer ends the device's stream. The listener then reports released for the held
    // key and stops running, having no device left.
    keyboard.unplug();
    ASSERT_TRUE(edges.waitFor(2));
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
    EXPECT_TRUE(waitUntil([&] { return !listener.isRunning(); }));
}

TEST(EvdevShortcutListenerTest, WithoutAReadableKeyboardItSaysHowToAllowIt)
{
    // An opener that finds no devices makes start fail and leaves a failure message that mentions
    // the "input" group.
    EvdevShortcutListener listener([] { return std::vector<int> {}; });
    EXPECT_FALSE(listener.start(DictationShortcut::rightControl()));
    EXPECT_FALSE(listener.isRunning());
    ASSERT_TRUE(listener.lastFailure());
    EXPECT_NE(listener.lastFailure()->find("\"input\" group"), std::string::npos) << *listener.lastFailure();
}

TEST(WaylandDictationHotkeyTest, TheKeyboardDevicesTakeOverWhereThePortalCannotBind)
{
    struct Case {
        const char* name;
        FakePortalBus::Options bus;
        DictationShortcut shortcut;
    };
    // These are two cases the portal cannot serve: no portal on the bus, or a lone modifier that
    // the portal rejects. In both, start must still succeed and leave no failure set.
    const Case cases[] = {
        { "no portal", { .withoutPortal = true }, controlOptionD() },
        { "lone modifier", {}, DictationShortcut::rightControl() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakePortalBus bus(test.bus);
        ASSERT_TRUE(bus.ready());
        PipeKeyboard keyboard;
        EdgeRecorder edges;
        WaylandDictationHotkey hotkey(keyboard.opener());
        hotkey.setOnEvent(edges.callback());
        ASSERT_TRUE(hotkey.start(test.shortcut)) << hotkey.lastFailure().value_or("");
        EXPECT_EQ(hotkey.lastFailure(), std::nullopt);
        // One key sequence serves both shortcuts: Right Ctrl alone triggers the lone-modifier
        // case, and D with Left Ctrl and Left Alt triggers Control+Option+D.
        keyboard.key(KEY_LEFTCTRL, 1);
        keyboard.key(KEY_LEFTALT, 1);
        keyboard.key(KEY_RIGHTCTRL, 1);
        keyboard.key(KEY_D, 1);
        ASSERT_TRUE(edges.waitFor(1));
        // Only presses were written, so the released edge expected below comes from stop releasing
        // the held shortcut.
        hotkey.stop();
        EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
    }
}

TEST(WaylandDictationHotkeyTest, WhenNothingCanListenBothReasonsAreGiven)
{
    // The portal is present but refuses a lone modifier, and no device can be opened, so the
    // failure message must carry both reasons.
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    WaylandDictationHotkey hotkey([] { return std::vector<int> {}; });
    EXPECT_FALSE(hotkey.start(DictationShortcut::rightControl()));
    ASSERT_TRUE(hotkey.lastFailure());
    EXPECT_NE(hotkey.lastFailure()->find("cannot bind a lone modifier key"), std::string::npos) << *hotkey.lastFailure();
    EXPECT_NE(hotkey.lastFailure()->find("\"input\" group"), std::string::npos) << *hotkey.lastFailure();
}

// The real device path: a keyboard the test makes through /dev/uinput, found among
// /dev/input/event* by the listener itself.
TEST(EvdevShortcutListenerTest, ReadsAKeyboardMadeThroughUinput)
{
    if (!UinputKeyboard::available())
        GTEST_SKIP() << "/dev/uinput is missing or cannot be written here, so the test cannot make a keyboard";
    const int device = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device, 0);
    // The device announces key events and every key code from KEY_ESC to KEY_MICMUTE, giving it a
    // full key range.
    ioctl(device, UI_SET_EVBIT, EV_KEY);
    for (int key = KEY_ESC; key <= KEY_MICMUTE; ++key)
        ioctl(device, UI_SET_KEYBIT, key);
    uinput_setup setup {};
    setup.id.bustype = BUS_VIRTUAL;
    // Copying at most size minus one bytes leaves the zeroed last byte of the name as its
    // terminator.
    std::strncpy(setup.name, "Lirra test keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ASSERT_GE(ioctl(device, UI_DEV_SETUP, &setup), 0);
    ASSERT_GE(ioctl(device, UI_DEV_CREATE), 0);
    const auto send = [device](unsigned short type, unsigned short code, int value) {
        input_event event {};
        event.type = type;
        event.code = code;
        event.value = value;
        return ::write(device, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    };
    // The device node appears once udev (or the kernel's devtmpfs) has made it.
    EXPECT_TRUE(waitUntil([] {
        const auto found = EvdevShortcutListener::openReadableKeyboards();
        for (const int descriptor : found)
            ::close(descriptor);
        return !found.empty();
    }));
    EdgeRecorder edges;
    // Default-constructed, so the listener searches the input devices itself instead of taking an
    // opener.
    EvdevShortcutListener listener;
    listener.setOnEvent(edges.callback());
    ASSERT_TRUE(listener.start(DictationShortcut::rightControl())) << listener.lastFailure().value_or("");
    // Each key change is followed by a SYN_REPORT, as in PipeKeyboard::key.
    ASSERT_TRUE(send(EV_KEY, KEY_RIGHTCTRL, 1) && send(EV_SYN, SYN_REPORT, 0));
    ASSERT_TRUE(send(EV_KEY, KEY_RIGHTCTRL, 0) && send(EV_SYN, SYN_REPORT, 0));
    ASSERT_TRUE(edges.waitFor(2));
    EXPECT_EQ(edges.seen(), (std::vector { ShortcutEvent::pressed, ShortcutEvent::released }));
    // The listener is stopped before the device it reads is destroyed.
    listener.stop();
    ioctl(device, UI_DEV_DESTROY);
    ::close(device);
}
