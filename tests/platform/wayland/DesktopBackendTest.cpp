/*
 * Checks three platform decisions as plain functions: which desktop session two environment-style
 * strings select, which paste chord an application id gets, and what accessibility message a set
 * of available Wayland paths produces. Each test runs a table of cases, so a failing row reports
 * its own inputs or name.
 */
#include <gtest/gtest.h>

#include "platform/DesktopBackend.h"
#include "platform/PasteChord.h"
#include "platform/wayland/WaylandAccess.h"

using namespace lirra::platform;

TEST(DesktopBackendTest, TheSessionTypeOrAWaylandDisplayChoosesWayland)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        DesktopSession expected;
    };
    // A non-empty Wayland display wins even over a "tty" session type. An empty display string
    // counts like a missing one, so "x11" with "" stays x11, and both null falls back to x11.
    const Case cases[] = {
        { "wayland", nullptr, DesktopSession::wayland },
        { nullptr, "wayland-0", DesktopSession::wayland },
        { "tty", "wayland-1", DesktopSession::wayland },
        { "x11", nullptr, DesktopSession::x11 },
        { "x11", "", DesktopSession::x11 },
        { nullptr, nullptr, DesktopSession::x11 },
    };
    for (const Case& test : cases)
        EXPECT_EQ(desktopSessionFrom(test.sessionType, test.waylandDisplay), test.expected)
            << (test.sessionType ? test.sessionType : "-") << " " << (test.waylandDisplay ? test.waylandDisplay : "-");
}

TEST(DesktopBackendTest, TerminalsByWaylandAppIdGetControlShiftV)
{
    EXPECT_TRUE(pasteChordForApplication({ "foot" }).withShift);
    EXPECT_TRUE(pasteChordForApplication({ "org.gnome.Terminal" }).withShift);
    EXPECT_TRUE(pasteChordForApplication({ "com.mitchellh.ghostty" }).withShift);
    EXPECT_FALSE(pasteChordForApplication({ "firefox" }).withShift);
    // An empty application id gets the plain Ctrl+V chord without Shift.
    EXPECT_FALSE(pasteChordForApplication({}).withShift);
}

TEST(DesktopBackendTest, WaylandAccessSaysWhatIsMissingAndWhatStillWorks)
{
    const WaylandPaths everything { .shortcut = "portal", .paste = "virtual keyboard", .clipboard = "data-control" };
    // With all three paths present, the status is trusted and carries no message.
    EXPECT_EQ(accessibilityOf(everything), (AccessibilityStatus { true, std::nullopt }));

    struct Case {
        const char* name;
        WaylandPaths paths;
        std::vector<const char*> mentions;
        std::vector<const char*> silentOn;
    };
    // Each case lists phrases the message must contain and phrases it must not. For example, with
    // only the shortcut service missing, paste still works, so "Ctrl+V" must not appear.
    const Case cases[] = {
        { "no shortcut service", { .shortcut = std::nullopt, .paste = "vk", .clipboard = "dc" },
            { "shortcut is unavailable", "GlobalShortcuts", "\"input\" group", "puts each dictation on the clipboard" },
            { "Ctrl+V" } },
        { "no typing", { .shortcut = "portal", .paste = std::nullopt, .clipboard = "dc" },
            { "left on the clipboard", "Ctrl+V", "/dev/uinput" }, { "shortcut is unavailable" } },
        { "nothing", {}, { "shortcut is unavailable", "left on the clipboard", "only while a Lirra window has focus" }, {} },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const AccessibilityStatus status = accessibilityOf(test.paths);
        // Any missing path makes the status untrusted and requires a message. ASSERT stops the
        // case before the message is dereferenced below.
        EXPECT_FALSE(status.trusted);
        ASSERT_TRUE(status.message);
        for (const char* words : test.mentions)
            EXPECT_NE(status.message->find(words), std::string::npos) << words << " in " << *status.message;
        for (const char* words : test.silentOn)
            EXPECT_EQ(status.message->find(words), std::string::npos) << words << " in " << *status.message;
    }
}
