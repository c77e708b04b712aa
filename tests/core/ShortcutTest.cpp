/*
 * Checks the shortcut records: how ShortcutModifiers names its bits, the four modifier-only
 * presets, equality and hashing of DictationShortcut, display names, validity and JSON form. It
 * also checks the small state machines ShortcutState and ShortcutCheck. Validity is table-driven:
 * each ValidityCase names one shortcut and the expected answer, and several instantiations, some
 * built in loops, share the one test body. JSON reading must keep a well-formed but invalid
 * shortcut unchanged, yet refuse any object with a missing or mistyped field.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/DictationShortcut.h"
#include "core/ShortcutCheck.h"
#include "core/ShortcutState.h"

using namespace lirra;

namespace {

using M = ShortcutModifiers;

DictationShortcut combo(std::uint16_t keyCode, ShortcutModifiers modifiers, std::string label)
{
    // Builds a key combination; with modifierOnly false, the label and modifiers decide how it
    // shows and whether it is valid.
    return {keyCode, modifiers, std::move(label), false};
}

} // namespace

TEST(ShortcutModifiersTest, NamesFollowCtrlAltShiftSuperOrder)
{
    // Names come out in Ctrl, Alt, Shift, Super order whatever order the bits were combined in;
    // command shows as Super and option as Alt.
    EXPECT_EQ(M{}.names(), "");
    EXPECT_EQ((M::command | M::shift).names(), "Shift+Super");
    EXPECT_EQ((M::command | M::option).names(), "Alt+Super");
    EXPECT_EQ((M::shift | M::control).names(), "Ctrl+Shift");
    EXPECT_EQ((M::command | M::shift | M::option | M::control).names(), "Ctrl+Alt+Shift+Super");
    // Bit 2 is control, as the Ctrl result shows; bit 16 has no name and is skipped rather than
    // refused.
    EXPECT_EQ(M{16 | 2}.names(), "Ctrl"); // undefined bits have no name
}

TEST(DictationShortcutTest, PresetsAreTheFourModifierOnlyKeysInOrder)
{
    // Each preset is a modifier-only key with no modifier bits; presets() lists them in this
    // order, with globe first.
    const std::vector<DictationShortcut> expected{
        {63, {}, "Globe / Fn", true},
        {61, {}, "Right Option", true},
        {62, {}, "Right Control", true},
        {60, {}, "Right Shift", true},
    };
    const auto& presets = DictationShortcut::presets();
    EXPECT_EQ(std::vector(presets.begin(), presets.end()), expected);
    EXPECT_EQ(DictationShortcut::globe(), expected[0]);
    EXPECT_EQ(DictationShortcut::rightOption(), expected[1]);
    EXPECT_EQ(DictationShortcut::rightControl(), expected[2]);
    EXPECT_EQ(DictationShortcut::rightShift(), expected[3]);
}

TEST(DictationShortcutTest, EqualityAndHashingCoverAllFourFields)
{
    const auto base = combo(2, M::control, "D");
    const std::vector<DictationShortcut> variants{
        combo(3, M::control, "D"),
        combo(2, M::option, "D"),
        combo(2, M::control, "d"),
        {2, M::control, "D", true},
    };
    // Two equal shortcuts collapse to one entry. Each variant differs in just one field and adds
    // one entry, so equality and hash both use every field. The label comparison is
    // case-sensitive.
    std::unordered_set<DictationShortcut> set{base, combo(2, M::control, "D")};
    EXPECT_EQ(set.size(), 1u);
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    EXPECT_EQ(set.size(), 1 + variants.size());
}

struct DisplayCase {
    DictationShortcut shortcut;
    const char* displayName;
};

class DictationShortcutDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DictationShortcutDisplayTest, ShowsLinuxKeyNames)
{
    EXPECT_EQ(GetParam().shortcut.displayName(), GetParam().displayName);
}

// Modifier-only presets are named by key code, so 61 shows Right Alt though its label says Right
// Option. Combinations join the modifier names and the label with +, so code 62 used as a
// combination shows Ctrl+X. A bare key such as F5 shows its label alone.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, DictationShortcutDisplayTest,
    testing::Values(DisplayCase{DictationShortcut::globe(), "Fn"},
                    DisplayCase{DictationShortcut::rightOption(), "Right Alt"},
                    DisplayCase{DictationShortcut::rightControl(), "Right Ctrl"},
                    DisplayCase{DictationShortcut::rightShift(), "Right Shift"},
                    // The presets are named by key code, not by the stored label.
                    DisplayCase{{60, {}, "Shift (right)", true}, "Right Shift"},
                    DisplayCase{{59, {}, "Left Ctrl", true}, "Left Ctrl"},
                    DisplayCase{combo(2, M::control | M::option, "D"), "Ctrl+Alt+D"},
                    DisplayCase{combo(6, M::command | M::shift, "Z"), "Shift+Super+Z"},
                    DisplayCase{combo(62, M::control, "X"), "Ctrl+X"},
                    DisplayCase{combo(96, {}, "F5"), "F5"}));

struct ValidityCase {
    std::string name;
    DictationShortcut shortcut;
    bool valid;
};

// Gives gtest the case name to print for a failing parameter instead of a dump of the struct's
// bytes.
void PrintTo(const ValidityCase& validity, std::ostream* out)
{
    *out << validity.name;
}

class DictationShortcutValidityTest : public testing::TestWithParam<ValidityCase> {};

TEST_P(DictationShortcutValidityTest, IsValid)
{
    EXPECT_EQ(GetParam().shortcut.isValid(), GetParam().valid);
}

// A modifier-only shortcut is valid only if it matches a preset in every field. A shortened label,
// any modifier bit, a non-preset key code or a cleared flag each make it invalid.
INSTANTIATE_TEST_SUITE_P(
    ModifierOnly, DictationShortcutValidityTest,
    testing::Values(ValidityCase{"globe", DictationShortcut::globe(), true},
                    ValidityCase{"rightOption", DictationShortcut::rightOption(), true},
                    ValidityCase{"rightControl", DictationShortcut::rightControl(), true},
                    ValidityCase{"rightShift", DictationShortcut::rightShift(), true},
                    ValidityCase{"shortenedLabel", {61, {}, "Right Opt", true}, false},
                    ValidityCase{"modifierBitSet", {61, M::shift, "Right Option", true}, false},
                    ValidityCase{"leftControl", {59, {}, "Right Control", true}, false},
                    ValidityCase{"presetMarkedAsCombination", {62, {}, "Right Control", false}, false}));

// Combinations need a modifier other than Shift alone, a key code below 128, and only defined
// modifier bits, so a negative value is refused too. The label needs a non-whitespace character;
// U+00A0 counts as whitespace, while padding around a real character is allowed.
INSTANTIATE_TEST_SUITE_P(
    Combinations, DictationShortcutValidityTest,
    testing::Values(ValidityCase{"commandShiftC", combo(8, M::command | M::shift, "C"), true},
                    ValidityCase{"controlC", combo(8, M::control, "C"), true},
                    ValidityCase{"controlCommandV", combo(9, M::control | M::command, "V"), true},
                    ValidityCase{"optionZ", combo(6, M::option, "Z"), true},
                    ValidityCase{"commandD", combo(2, M::command, "D"), true},
                    ValidityCase{"shiftC", combo(8, M::shift, "C"), false},
                    ValidityCase{"plainC", combo(8, {}, "C"), false},
                    ValidityCase{"keyCode127", combo(127, M::control, "K"), true},
                    ValidityCase{"keyCode128", combo(128, M::control, "K"), false},
                    ValidityCase{"keyCode65535", combo(65535, M::control | M::command, "K"), false},
                    ValidityCase{"labelOfSpaces", combo(2, M::control, "   "), false},
                    ValidityCase{"labelOfLineBreaks", combo(2, M::control, "\n\t\u00a0"), false},
                    ValidityCase{"paddedLabel", combo(2, M::control, " D "), true},
                    ValidityCase{"undefinedModifierBit", combo(2, M{M::control.rawValue | 16}, "D"), false},
                    ValidityCase{"negativeModifiers", combo(2, M{-1}, "D"), false},
                    ValidityCase{"keyCode35", combo(35, M::control, "P"), true},
                    ValidityCase{"keyCode37", combo(37, M::control, "L"), true},
                    ValidityCase{"keyCode50", combo(50, M::control, "`"), true},
                    ValidityCase{"keyCode116", combo(116, M::control, "Page Up"), true},
                    ValidityCase{"keyCode118", combo(118, M::control, "F4"), true}));

std::vector<ValidityCase> reservedKeyCases()
{
    std::vector<ValidityCase> cases;
    // These key codes are refused even with Ctrl+Alt, which is otherwise a valid modifier set.
    for (std::uint16_t keyCode : {36, 48, 49, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 71, 76, 117})
        cases.push_back({"reservedKey" + std::to_string(keyCode), combo(keyCode, M::control | M::option, "K"), false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ReservedKeys, DictationShortcutValidityTest, testing::ValuesIn(reservedKeyCases()));

std::vector<ValidityCase> commandShortcutCases()
{
    std::vector<ValidityCase> cases;
    // For these key codes Command alone is refused, but adding Shift or Option makes the same key
    // valid. Code 2 with Command alone stays valid, as the combination cases show.
    for (std::uint16_t keyCode : {0, 4, 6, 7, 8, 9, 12, 13, 43, 46, 47}) {
        const auto key = std::to_string(keyCode);
        cases.push_back({"commandAlone" + key, combo(keyCode, M::command, "K"), false});
        cases.push_back({"commandShift" + key, combo(keyCode, M::command | M::shift, "K"), true});
        cases.push_back({"commandOption" + key, combo(keyCode, M::command | M::option, "K"), true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CommandShortcuts, DictationShortcutValidityTest, testing::ValuesIn(commandShortcutCases()));

TEST(DictationShortcutJsonTest, WritesTheFourKeysInOrderAndReadsThemBack)
{
    const auto shortcut = combo(2, M::control | M::option, "D");
    // ordered_json keeps insertion order, so the dump shows the four keys in the order they are
    // written; modifiers 6 is control and option together.
    const nlohmann::ordered_json json = shortcut;
    EXPECT_EQ(json.dump(), R"({"keyCode":2,"modifiers":6,"keyLabel":"D","modifierOnly":false})");
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<DictationShortcut>(), shortcut);
}

TEST(DictationShortcutJsonTest, ReadsAnInvalidShortcutAsItIs)
{
    // Modifier value 1 reads as M::command, and Command with code 8 is one of the refused command
    // shortcuts. Reading still succeeds and leaves the verdict to isValid.
    const auto read = nlohmann::json::parse(R"({"keyCode":8,"modifiers":1,"keyLabel":"C","modifierOnly":false})")
                          .get<DictationShortcut>();
    EXPECT_EQ(read, combo(8, M::command, "C"));
    EXPECT_FALSE(read.isValid());
}

class DictationShortcutMalformedJsonTest : public testing::TestWithParam<const char*> {};

TEST_P(DictationShortcutMalformedJsonTest, RefusesTheWholeShortcut)
{
    const auto json = nlohmann::json::parse(GetParam());
    EXPECT_THROW(json.get<DictationShortcut>(), nlohmann::json::exception);
}

// Each object misses one key or gives one the wrong kind of value: a string or fractional key
// code, a code outside 0 to 65535, a numeric or null label, 1 in place of true, or an array. Each
// throws rather than filling in a default.
INSTANTIATE_TEST_SUITE_P(
    Objects, DictationShortcutMalformedJsonTest,
    testing::Values(R"({"modifiers":0,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":62,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":0,"modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":0,"keyLabel":"Right Control"})",
                    R"({"keyCode":"62","modifiers":0,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":62.5,"modifiers":0,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":-1,"modifiers":0,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":65536,"modifiers":0,"keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":"0","keyLabel":"Right Control","modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":0,"keyLabel":5,"modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":0,"keyLabel":null,"modifierOnly":true})",
                    R"({"keyCode":62,"modifiers":0,"keyLabel":"Right Control","modifierOnly":1})",
                    R"([62,0,"Right Control",true])"));

TEST(ShortcutStateTest, ReportsEachChangeOnce)
{
    ShortcutState state;
    // The state starts released, so a first false is no change. Only transitions yield an event;
    // repeating the current state yields none.
    EXPECT_EQ(state.update(false), std::nullopt);
    EXPECT_EQ(state.update(true), ShortcutEvent::pressed);
    EXPECT_TRUE(state.isPressed);
    EXPECT_EQ(state.update(true), std::nullopt);
    EXPECT_EQ(state.update(false), ShortcutEvent::released);
    EXPECT_FALSE(state.isPressed);
    EXPECT_EQ(state.update(false), std::nullopt);
    EXPECT_EQ(state.update(true), ShortcutEvent::pressed);
}

TEST(ShortcutCheckTest, ReleaseWithoutPressDoesNotSucceed)
{
    ShortcutCheck check;
    // A release with no press before it neither succeeds nor lets the check continue.
    check.receive(ShortcutEvent::released);
    EXPECT_FALSE(check.succeeded);
    EXPECT_FALSE(check.canContinue());
}

TEST(ShortcutCheckTest, PressAndReleaseSucceedsAndHoldingAgainBlocksUntilReleased)
{
    ShortcutCheck check;
    // canContinue needs a completed press and release with the key not held. Pressing again after
    // success blocks it while succeeded stays true, and the next release unblocks it.
    check.receive(ShortcutEvent::pressed);
    EXPECT_TRUE(check.isHeld);
    EXPECT_FALSE(check.canContinue());
    check.receive(ShortcutEvent::released);
    EXPECT_TRUE(check.succeeded);
    EXPECT_FALSE(check.isHeld);
    EXPECT_TRUE(check.canContinue());
    check.receive(ShortcutEvent::pressed);
    EXPECT_FALSE(check.canContinue());
    EXPECT_TRUE(check.succeeded);
    check.receive(ShortcutEvent::released);
    EXPECT_TRUE(check.canContinue());
}
