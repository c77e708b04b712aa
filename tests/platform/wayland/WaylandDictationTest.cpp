/*
 * Runs lirra-cli end to end inside the headless sway. A fake portal bus delivers the shortcut, a
 * paste recorder window receives the result, and the pasted text is scored against the recording's
 * known transcript. Each test builds a private home whose settings already hold a Ctrl+Alt+D
 * shortcut in hold mode, with setup marked complete. The dictation test waits for the CLI's prompt
 * and the recorder's focus before pressing, and waits for the pressed edge before releasing. The
 * status test checks that status names Wayland and the portal, virtual keyboard and data-control
 * ways.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../support/WordErrors.h"
#include "ChildProcess.h"
#include "SwaySession.h"
#include "platform/PreferencesStore.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// Registering at static initialisation makes gtest set the one sway session up before the first
// test and tear it down after the last.
const auto* const sway = ::testing::AddGlobalTestEnvironment(new SwaySession);

// The demo recordings and their texts.json live in the source tree, located through the build's
// LIRRA_SOURCE_DIR.
const std::filesystem::path samples = std::filesystem::path(LIRRA_SOURCE_DIR) / "models/demo-samples";
constexpr const char* recording = "demo4-paul-discussed-the-last.wav";

// The demo model's word errors on this recording stay well under this bound; text that never
// arrived or belongs to another recording does not.
constexpr double wordErrorBound = 0.3;

// texts.json maps each recording's file name to an object with a "text" field; a missing name or
// field makes at() throw, which fails the test.
std::string said(const char* name)
{
    std::ifstream texts(samples / "texts.json");
    return nlohmann::json::parse(texts).at(name).at("text").get<std::string>();
}

// A fresh home whose settings hold a shortcut the portal can bind, in hold mode.
struct Home {
    std::filesystem::path path;

    // The settings go to path/config/lirra/settings.json, the folder XDG_CONFIG_HOME from
    // environment() points the CLI at, and setup is also marked completed there.
    Home()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, hence a writable array rather than a
        // string literal.
        char pattern[] = "/tmp/lirra-wayland-home-XXXXXX";
        path = mkdtemp(pattern);
        DictationPreferences preferences;
        preferences.shortcut = { .keyCode = 2, .modifiers = ShortcutModifiers::control | ShortcutModifiers::option,
            .keyLabel = "D", .modifierOnly = false };
        preferences.recordingMode = RecordingMode::hold;
        const PreferencesStore store(path / "config/lirra/settings.json");
        store.save(preferences);
        store.completeSetup();
    }
    ~Home()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // HOME and all three XDG base folders point into the temporary home, so the child reads the
    // settings written above and keeps its config, data and cache inside it.
    std::vector<std::string> environment() const
    {
        return { "HOME=" + path.string(), "XDG_CONFIG_HOME=" + (path / "config").string(),
            "XDG_DATA_HOME=" + (path / "data").string(), "XDG_CACHE_HOME=" + (path / "cache").string() };
    }
};

} // namespace

TEST(WaylandDictationTest, TheShortcutThroughThePortalDictatesIntoTheFocusedWaylandWindow)
{
    // Default options: consent and typing are allowed, and the portal runs on the bus.
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    const Home home;
    // The recorder is the window that takes focus and logs each paste it receives as a line.
    ChildProcess recorder({ LIRRA_PASTE_RECORDER }, {});
    ChildProcess cli({ LIRRA_CLI, "dictate", "--shortcut", "--audio", (samples / recording).string(), "--model-folder",
                         (std::filesystem::path(LIRRA_SOURCE_DIR) / "models/demo").string(), "--offline" },
        { .environment = home.environment(), .readErrors = true });

    // The long timeout covers the CLI's whole start-up. The returned index is where the next wait
    // begins, so an earlier line cannot satisfy it.
    const auto waiting = cli.waitForLine("Hold Ctrl+Alt+D to dictate", 0, std::chrono::seconds(120));
    ASSERT_TRUE(waiting) << "lirra-cli did not start listening:\n" << ::testing::PrintToString(cli.lines());
    ASSERT_TRUE(recorder.waitForLine("focused")) << "the window never got the keyboard";

    // Press is sent only once both the CLI is listening and the window has the keyboard, so
    // neither the edge nor the paste can be missed.
    ASSERT_TRUE(bus.control("Press", "dictation"));
    ASSERT_TRUE(cli.waitForLine("Shortcut edge: pressed", *waiting));
    // Half a second between press and release gives the hold-mode dictation a span to run. Waiting
    // for the pressed edge first keeps the release from overtaking the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(bus.control("Release", "dictation"));

    // Transcription and the paste come after the release, so this wait is also allowed two
    // minutes.
    const auto pasted = recorder.waitForLine("paste ", 0, std::chrono::seconds(120));
    ASSERT_TRUE(pasted) << "no text arrived:\n" << ::testing::PrintToString(cli.lines());
    const std::string line = recorder.lines().at(*pasted);
    // rfind at position 0 is a prefix test: the recorder must report a plain Ctrl+V paste, not
    // Ctrl+Shift+V.
    ASSERT_EQ(line.rfind("paste ctrl+v ", 0), 0U) << line;
    const std::string text = line.substr(std::string("paste ctrl+v ").size());
    // With the bound at 0.3, a reference of 20 words passes with at most 6 word errors and fails
    // with 7.
    EXPECT_LE(lirra::testing::wordErrorRate(text, said(recording)), wordErrorBound) << "heard " << text;
}

TEST(WaylandDictationTest, StatusNamesTheWaylandBackendAndTheWayForEachPart)
{
    FakePortalBus bus({});
    ASSERT_TRUE(bus.ready());
    const Home home;
    // status runs to completion, and its lines are compared whole, so the padding after "Desktop:"
    // is part of each expectation.
    ChildProcess status({ LIRRA_CLI, "status" }, { .environment = home.environment() });
    ASSERT_EQ(status.wait(std::chrono::seconds(60)), 0);
    const std::vector<std::string> lines = status.lines();
    const auto has = [&lines](const std::string& wanted) { return std::ranges::find(lines, wanted) != lines.end(); };
    EXPECT_TRUE(has("Desktop:         Wayland")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("  shortcut: the desktop portal's global shortcuts"));
    EXPECT_TRUE(has("  paste: the compositor's virtual keyboard"));
    EXPECT_TRUE(has("  clipboard: the compositor's data-control clipboard"));
}
