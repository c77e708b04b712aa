/*
 * Tests RemoteDesktopKeyboard through FakePortalBus. The paste chord must be typed as keysym
 * presses and releases. The portal's restore token must be kept in a file only the owner can read
 * and write, and offered on the next open. A refusal or a missing portal must fail with a reason
 * and write no token.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SwaySession.h"
#include "platform/wayland/RemoteDesktopKeyboard.h"

using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// A temporary folder removed with everything in it on destruction. file() lies in a subfolder that
// is not created here, so the expected token file shows that open created the path.
struct TokenFolder {
    std::filesystem::path path;
    TokenFolder()
    {
        char pattern[] = "/tmp/lirra-token-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TokenFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path file() const { return path / "lirra/remote-desktop-token"; }
    std::string token() const
    {
        // Reads the whole file; a missing file gives an empty string.
        std::ifstream in(file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST(RemoteDesktopKeyboardTest, TypesTheChordAsKeysymsAndKeepsTheRestoreTokenForNextTime)
{
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    const TokenFolder folder;
    std::string failure;
    {
        const auto keyboard = RemoteDesktopKeyboard::open(folder.file(), failure);
        ASSERT_TRUE(keyboard) << failure;
        EXPECT_TRUE(keyboard->type({ .withShift = true }));
        EXPECT_TRUE(keyboard->type({ .withShift = false }));
    }
    // Each chord presses Control, then Shift if wanted, then v, and releases them in reverse; the
    // second chord has no Shift.
    EXPECT_EQ(bus.typed(), (std::vector<std::string> { "+Control_L", "+Shift_L", "+v", "-v", "-Shift_L", "-Control_L",
                               "+Control_L", "+v", "-v", "-Control_L" }));
    EXPECT_EQ(folder.token(), "token-1");
    EXPECT_EQ(std::filesystem::status(folder.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The session ended with the keyboard.
    EXPECT_EQ(bus.openSessions(), 0U);

    // The next session shows the token, so the desktop need not ask again, and keeps the new one.
    ASSERT_TRUE(RemoteDesktopKeyboard::open(folder.file(), failure)) << failure;
    // The first open offered no token, shown as "", and the second offered the saved "token-1";
    // the file now holds "token-2".
    EXPECT_EQ(bus.restoreTokens(), (std::vector<std::string> { "", "token-1" }));
    EXPECT_EQ(folder.token(), "token-2");
}

TEST(RemoteDesktopKeyboardTest, ARefusalOrAMissingPortalIsToldAndTypesNothing)
{
    struct Case {
        const char* name;
        FakePortalBus::Options bus;
        const char* reason;
    };
    const Case cases[] = {
        { "refused", { .refuseTyping = true }, "not allowed in the desktop's dialog" },
        { "no portal", { .withoutPortal = true }, "offers no RemoteDesktop portal" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakePortalBus bus(test.bus);
        ASSERT_TRUE(bus.ready());
        const TokenFolder folder;
        std::string failure;
        EXPECT_FALSE(RemoteDesktopKeyboard::open(folder.file(), failure));
        EXPECT_NE(failure.find(test.reason), std::string::npos) << failure;
        EXPECT_FALSE(std::filesystem::exists(folder.file()));
        // As in the portal tests, the bus checks mean something only while the fake portal runs.
        if (!test.bus.withoutPortal) {
            EXPECT_TRUE(bus.typed().empty());
            EXPECT_EQ(bus.openSessions(), 0U);
        }
    }
}
