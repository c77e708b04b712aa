#include <gtest/gtest.h>

#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "ChildProcess.h"
#include "SwaySession.h"
#include "platform/wayland/WaylandDesktopBackend.h"
#include "platform/wayland/WaylandTextInserter.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

const auto* const sway = ::testing::AddGlobalTestEnvironment(new SwaySession);

TextInsertionResult insert(WaylandTextInserter& inserter, std::string text)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, inserter.insert(std::move(text)), asio::use_future);
    context.run();
    return result.get();
}

// The clipboard as another program reads it (wl-paste, through data-control).
std::string clipboard()
{
    ChildProcess paste({ "wl-paste", "--no-newline" }, {});
    paste.wait(std::chrono::seconds(10));
    std::string text;
    for (const std::string& line : paste.lines())
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

TEST(WaylandTextInserterTest, PastesThroughTheVirtualKeyboardIntoTheFocusedWindow)
{
    ChildProcess recorder({ LIRRA_PASTE_RECORDER }, {});
    WaylandTextInserter inserter;
    ASSERT_TRUE(inserter.hasVirtualKeyboard());
    ASSERT_TRUE(inserter.hasDataControl());
    // The window gets the keyboard once the seat has one: ours.
    const auto focused = recorder.waitForLine("focused");
    ASSERT_TRUE(focused) << "the test window never got the keyboard";

    EXPECT_EQ(insert(inserter, "Grüße aus Zürich — 42 €"), TextInsertionResult::inserted);
    const auto pasted = recorder.waitForLine("paste ", *focused);
    ASSERT_TRUE(pasted) << "nothing was pasted";
    EXPECT_EQ(recorder.lines().at(*pasted), "paste ctrl+v Grüße aus Zürich — 42 €");

    // A second dictation replaces the first on the clipboard and in the next paste.
    EXPECT_EQ(insert(inserter, "second"), TextInsertionResult::inserted);
    const auto again = recorder.waitForLine("paste ", *pasted + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(recorder.lines().at(*again), "paste ctrl+v second");
}

TEST(WaylandTextInserterTest, TheClipboardHoldsTheDictationForOtherPrograms)
{
    ChildProcess copy({ "wl-copy", "what was there before" }, {});
    copy.wait(std::chrono::seconds(10));
    WaylandTextInserter inserter;

    EXPECT_EQ(insert(inserter, "dictated words"), TextInsertionResult::inserted);
    EXPECT_EQ(clipboard(), "dictated words");
    EXPECT_EQ(insert(inserter, ""), TextInsertionResult::inserted);
    EXPECT_EQ(clipboard(), "");
}

TEST(WaylandTextInserterTest, ATerminalGetsControlShiftVAndTheFocusedAppIsNamed)
{
    ChildProcess terminal({ LIRRA_PASTE_RECORDER, "foot" }, {});
    WaylandTextInserter inserter;
    const auto focused = terminal.waitForLine("focused");
    ASSERT_TRUE(focused);

    WaylandDesktopBackend desktop;
    EXPECT_EQ(desktop.frontmostApplication(), (DictationContext { .appName = "foot", .bundleIdentifier = "foot" }));

    EXPECT_EQ(insert(inserter, "ls -l"), TextInsertionResult::inserted);
    const auto pasted = terminal.waitForLine("paste ", *focused);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(terminal.lines().at(*pasted), "paste ctrl+shift+v ls -l");
}
