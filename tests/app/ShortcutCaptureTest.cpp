// The "Record a shortcut" dialog's rules: which key presses become a candidate, which are
// refused with the reserved-combination message, and what saving and cancelling change.
#include <gtest/gtest.h>

#include "AppFakes.h"
#include "app/ShortcutCapture.h"

namespace lirra::app::testing {
namespace {

// Key codes fed to keyDown and keyUp. The tests compare only against these same constants, such as
// keyD against the saved shortcut's keyCode.
constexpr std::uint16_t keyC = 8;
constexpr std::uint16_t keyD = 2;
constexpr std::uint16_t keyF5 = 96;
constexpr std::uint16_t rightControl = 62;
constexpr std::uint16_t rightShift = 60;

// One parameter case: the test name, the key code, the modifiers held, the label passed to
// keyLabel, whether the press becomes a candidate, and the name expected on screen.
struct KeyPress {
    const char* name;
    std::uint16_t keyCode;
    ShortcutModifiers modifiers;
    const char* label;
    bool captured;
    const char* shownName;
};

class ShortcutCaptureTest : public ::testing::TestWithParam<KeyPress> {
protected:
    // Each case starts with a capture that is already begun, so the single key press lands inside
    // a capture.
    ShortcutCaptureTest() : capture(harness.makeReady()) { capture.begin(); }

    AppHarness harness;
    ShortcutCapture capture;
};

TEST_P(ShortcutCaptureTest, KeyWithModifiersBecomesACandidateOnlyWhenAllowed)
{
    const KeyPress& press = GetParam();
    capture.keyDown(press.keyCode, press.modifiers, ShortcutCapture::keyLabel(press.keyCode, press.label), false);

    EXPECT_EQ(capture.hasCandidate(), press.captured);
    EXPECT_EQ(capture.candidateName().toStdString(), press.shownName);
    EXPECT_EQ(capture.error().toStdString(), press.captured ? "" : ShortcutCapture::reservedMessage);
}

// Command+C and a plain D are refused with reservedMessage. Control+Option+D shows as "Ctrl+Alt+D"
// and Control+F5 as "Ctrl+F5". The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(Presses, ShortcutCaptureTest,
    ::testing::Values(
        KeyPress { "CommandC", keyC, ShortcutModifiers::command, "c", false, "" },
        KeyPress { "PlainD", keyD, {}, "d", false, "" },
        KeyPress { "ControlOptionD", keyD, ShortcutModifiers::control | ShortcutModifiers::option, "d", true, "Ctrl+Alt+D" },
        KeyPress { "ControlF5", keyF5, ShortcutModifiers::control, "F5", true, "Ctrl+F5" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShortcutCaptureRules, RightModifierCountsOnlyWhenPressedAndReleasedAlone)
{
    AppHarness harness;
    ShortcutCapture capture(harness.makeReady());
    capture.begin();

    // Another key comes between Right Shift's press and its release, so releasing it does not make
    // Right Shift alone the candidate.
    capture.keyDown(rightShift, ShortcutModifiers::shift, "", false);
    capture.keyDown(keyD, ShortcutModifiers::shift, "D", false);
    capture.keyUp(rightShift, {});
    EXPECT_NE(capture.candidate(), DictationShortcut::rightShift()) << "Shift was part of a combination";

    // Shift is held through Right Control's press and release, so Right Control does not count as
    // pressed alone.
    capture.keyDown(rightControl, ShortcutModifiers::shift, "", false);
    capture.keyUp(rightControl, ShortcutModifiers::shift);
    EXPECT_NE(capture.candidate(), DictationShortcut::rightControl()) << "Shift was held with it";

    // Pressed and released with no other modifier, Right Control becomes the candidate.
    capture.keyDown(rightControl, {}, "", false);
    capture.keyUp(rightControl, {});
    EXPECT_EQ(capture.candidate(), DictationShortcut::rightControl());
}

TEST(ShortcutCaptureRules, SavingSetsTheShortcutAndResumesTheListener)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    ShortcutCapture capture(app);
    capture.begin();
    // begin marks the app as capturing and turns off the global shortcut, so the keys pressed
    // while capturing do not start dictation.
    EXPECT_TRUE(app.capturingShortcut());
    EXPECT_FALSE(harness.hotkey->enabled) << "the global shortcut rests while capturing";

    capture.keyDown(keyD, ShortcutModifiers::control | ShortcutModifiers::option, "D", false);
    // save writes the candidate to the preferences store, ends the capture and turns the global
    // shortcut back on.
    capture.save();

    EXPECT_FALSE(capture.active());
    EXPECT_FALSE(app.capturingShortcut());
    EXPECT_TRUE(harness.hotkey->enabled);
    EXPECT_EQ(harness.preferencesStore().load().shortcut.keyCode, keyD);
}

TEST(ShortcutCaptureRules, EscapeCancelsWithoutChangingTheShortcut)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    ShortcutCapture capture(app);
    capture.begin();
    capture.keyDown(keyD, ShortcutModifiers::control | ShortcutModifiers::option, "D", false);
    // Escape ends the capture without saving the Control+Option+D candidate, so the shortcut stays
    // Right Control.
    capture.keyDown(ShortcutCapture::escapeKeyCode, {}, "ESC", false);

    EXPECT_FALSE(capture.active());
    EXPECT_EQ(app.preferences().shortcut, DictationShortcut::rightControl());
}

} // namespace
} // namespace lirra::app::testing
