#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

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

// A client that asks for the clipboard through a pipe nobody reads any more: the write fails
// (with SIGPIPE, which this program does not ignore) and must end only that transfer.
TEST(WaylandTextInserterTest, AReaderWhosePipeIsClosedEndsOnlyItsTransfer)
{
    WaylandTextInserter inserter;
    ASSERT_TRUE(inserter.hasDataControl());
    EXPECT_EQ(insert(inserter, std::string(100000, 'a')), TextInsertionResult::inserted);
    ChildProcess reader({ LIRRA_CLIPBOARD_READER, "closed" }, {});
    ASSERT_TRUE(reader.waitForLine("asked"));

    EXPECT_EQ(insert(inserter, "after the closed pipe"), TextInsertionResult::inserted);
    EXPECT_EQ(clipboard(), "after the closed pipe");
}

// A client that asks for the clipboard through a one-page pipe and never reads it: later
// insertions and the inserter's end must not wait for it. All of it runs on a thread of its own,
// so that a hang fails the test instead of holding the program.
TEST(WaylandTextInserterTest, AReaderThatNeverReadsHoldsNothingUp)
{
    auto finished = std::make_shared<std::promise<std::string>>();
    auto outcome = finished->get_future();
    std::thread([finished] {
        auto inserter = std::make_unique<WaylandTextInserter>();
        insert(*inserter, std::string(1 << 20, 'a'));
        ChildProcess reader({ LIRRA_CLIPBOARD_READER, "stalled" }, {});
        if (!reader.waitForLine("asked")) {
            finished->set_value("the reader never asked");
            return;
        }
        insert(*inserter, "after the stalled reader");
        const std::string text = clipboard();
        inserter.reset();
        finished->set_value(text);
    }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "an insertion or the inserter's end waits for the reader";
    EXPECT_EQ(outcome.get(), "after the stalled reader");
}
