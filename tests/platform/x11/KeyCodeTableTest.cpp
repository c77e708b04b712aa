/*
 * Checks the fixed table between X keysyms and the program's own key codes in both directions,
 * using one list of keys as parameters. A second parameterised test asks the running X server
 * which keycode carries each keysym. It expects X11Keyboard to turn that keycode into the same
 * code and back. Two plain tests cover a few further cases: keysyms outside the table, AltGr
 * sharing right Option's code, and the modifier each modifier key stands for. They also check the
 * X modifier masks the keyboard builds, including their variants with LockMask and Mod2Mask.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/x11/KeyCodeTable.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

using namespace lirra;
using namespace lirra::platform;

namespace {

struct KeyCase {
    KeySym keysym;
    std::uint16_t keyCode;
};

class KeyCodeTableTest : public ::testing::TestWithParam<KeyCase> {};

// Each row pairs a keysym with its expected code; the server test runs the same rows, so every
// keysym here needs a key on the server's keyboard or the ASSERT_NE on the X keycode fails.
const KeyCase keyCases[] = {
    { XK_a, 0 },
    { XK_d, 2 },
    { XK_v, 9 },
    { XK_q, 12 },
    { XK_1, 18 },
    { XK_Return, 36 },
    { XK_comma, 43 },
    { XK_Tab, 48 },
    { XK_space, 49 },
    { XK_BackSpace, 51 },
    { XK_Escape, 53 },
    { XK_Super_R, 54 },
    { XK_Super_L, 55 },
    { XK_Shift_L, 56 },
    { XK_Caps_Lock, 57 },
    { XK_Alt_L, 58 },
    { XK_Control_L, 59 },
    { XK_Shift_R, 60 },
    { XK_Alt_R, 61 },
    { XK_Control_R, 62 },
    { XK_KP_Enter, 76 },
    { XK_KP_5, 87 },
    { XK_F5, 96 },
    { XK_Delete, 117 },
    { XK_F1, 122 },
    { XK_Left, 123 },
    { XK_Up, 126 },
};

} // namespace

TEST_P(KeyCodeTableTest, KeysymAndKeyCodeMapBothWays)
{
    EXPECT_EQ(keyCodeForKeysym(GetParam().keysym), GetParam().keyCode);
    EXPECT_EQ(keysymForKeyCode(GetParam().keyCode), GetParam().keysym);
}

TEST_P(KeyCodeTableTest, TheServersKeyboardCarriesTheKeyToTheSameCode)
{
    const X11Connection display = connectToDisplay();
    ASSERT_TRUE(display);
    const X11Keyboard keyboard(display.get());
    const KeyCode key = XKeysymToKeycode(display.get(), GetParam().keysym);
    // A zero keycode means the server's keyboard map has no key for this keysym; the test stops
    // here rather than compare codes for a key that cannot be pressed.
    ASSERT_NE(key, 0);

    EXPECT_EQ(keyboard.keyCode(key), GetParam().keyCode);
    EXPECT_EQ(keyboard.xKeycode(GetParam().keyCode), key);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCodeTableTest, ::testing::ValuesIn(keyCases));

TEST(KeyCodeTable, AltGrIsRightOptionAndUnknownKeysHaveNoCode)
{
    // AltGr maps to 61, right Alt's code, yet 61 maps back to XK_Alt_R: the mapping is not
    // one-to-one, and the reverse lookup returns a single keysym per code.
    EXPECT_EQ(keyCodeForKeysym(XK_ISO_Level3_Shift), 61);
    EXPECT_EQ(keysymForKeyCode(61), XK_Alt_R);
    EXPECT_EQ(keyCodeForKeysym(XK_Scroll_Lock), std::nullopt);
    EXPECT_EQ(keysymForKeyCode(52), std::nullopt);
}

TEST(KeyCodeTable, CommandIsSuperAndOptionIsAlt)
{
    using M = ShortcutModifiers;
    EXPECT_EQ(modifierOfKey(55), M::command);
    EXPECT_EQ(modifierOfKey(54), M::command);
    EXPECT_EQ(modifierOfKey(58), M::option);
    EXPECT_EQ(modifierOfKey(61), M::option);
    EXPECT_EQ(modifierOfKey(62), M::control);
    EXPECT_EQ(modifierOfKey(60), M::shift);
    EXPECT_EQ(modifierOfKey(57), ShortcutModifiers {});

    const X11Connection display = connectToDisplay();
    ASSERT_TRUE(display);
    const X11Keyboard keyboard(display.get());
    EXPECT_EQ(keyboard.modifierMask(M::command | M::option), static_cast<unsigned>(Mod4Mask | Mod1Mask));
    EXPECT_EQ(keyboard.modifierMask(M::control | M::shift), static_cast<unsigned>(ControlMask | ShiftMask));
    // Four masks in this order: the mask alone, with LockMask, with Mod2Mask, and with both, one
    // for each combination of those two bits.
    EXPECT_EQ(keyboard.lockVariants(ControlMask),
        (std::vector<unsigned> { ControlMask, ControlMask | LockMask, ControlMask | Mod2Mask,
            ControlMask | Mod2Mask | LockMask }));
}
