/*
 * Runs SystemTextInserter against TestWindow, a focused X window of the tests' own. Inserted text
 * must reach the window through the CLIPBOARD and a paste chord. insert drives the inserter's
 * coroutine to the end on a private io_context. The window records pastes on its own thread, so
 * the tests poll for them. Further cases cover a text of over 1,500,000 bytes, a trust check that
 * returns false (text only on the clipboard, no key typed), and a window that never asks for the
 * paste, reported with requested false. They also cover the clipboard kept by a manager after the
 * copying process ends, and which window classes get Ctrl+Shift+V.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "ClipboardManagerStandIn.h"
#include "Polling.h"
#include "TestWindow.h"
#include "platform/x11/PasteChord.h"
#include "platform/x11/SystemTextInserter.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// use_future turns the coroutine into a future; run returns once the work queued on this context
// is done, and get rethrows any exception the insertion threw.
TextInsertionResult insert(SystemTextInserter& inserter, std::string text)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, inserter.insert(std::move(text)), asio::use_future);
    context.run();
    return result.get();
}

bool waitForPastes(const TestWindow& window, std::size_t count)
{
    return waitUntil([&] { return window.pastes().size() >= count; });
}

// What the clipboard holds now, asked for as an application would.
std::optional<std::string> clipboardOf(TestWindow& window)
{
    // Counting first lets the wait look for one paste more than before, so an earlier paste is not
    // taken as the answer; a timeout gives nullopt.
    const std::size_t before = window.pastes().size();
    window.requestClipboard();
    if (!waitForPastes(window, before + 1))
        return std::nullopt;
    return window.pastes().back().text;
}

// Collects the paste evidence the inserter reports.
class EvidenceLog {
public:
    SystemTextInserter::EvidenceObserver observer()
    {
        // The tests wait for evidence by polling, so the observer may run on another thread; the
        // mutex guards the single stored value, which each call overwrites.
        return [this](const PasteEvidence& evidence) {
            std::lock_guard lock(mutex_);
            evidence_ = evidence;
        };
    }
    std::optional<PasteEvidence> evidence() const
    {
        std::lock_guard lock(mutex_);
        return evidence_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<PasteEvidence> evidence_;
};

// Passed as the inserter's trust check: with trusted it presses the paste chord, with untrusted it
// only sets the clipboard, as the tests below expect.
const auto trusted = [] { return true; };
const auto untrusted = [] { return false; };

} // namespace

TEST(SystemTextInserterTest, TextArrivesInTheFocusedWindowThroughTheClipboard)
{
    TestWindow window("notes", "Notes");
    EvidenceLog log;
    SystemTextInserter inserter(trusted, log.observer());

    // Non-ASCII text checks that the UTF-8 bytes pass through the clipboard unchanged.
    EXPECT_EQ(insert(inserter, "Grüße aus Zürich — 42 €"), TextInsertionResult::inserted);

    ASSERT_TRUE(waitForPastes(window, 1));
    EXPECT_FALSE(window.pastes()[0].withShift);
    EXPECT_EQ(window.pastes()[0].text, "Grüße aus Zürich — 42 €");
    ASSERT_TRUE(waitUntil([&] { return log.evidence().has_value(); }));
    EXPECT_TRUE(log.evidence()->requested);
    EXPECT_EQ(log.evidence()->focused, (WindowClass { "notes", "Notes" }));
    EXPECT_EQ(log.evidence()->requestor, (WindowClass { "notes", "Notes" }));
}

TEST(SystemTextInserterTest, LongTextArrivesWholeInIncrementalSteps)
{
    TestWindow window("notes", "Notes");
    SystemTextInserter inserter(trusted);
    std::string text;
    // Adds numbered sentences until the text passes 1,500,000 bytes; the numbers make the chunks
    // differ, so a lost or repeated chunk changes the content and not only the length.
    for (int i = 0; text.size() < 1'500'000; ++i)
        text += "Satz " + std::to_string(i) + ": ünd weiter. ";

    EXPECT_EQ(insert(inserter, text), TextInsertionResult::inserted);

    ASSERT_TRUE(waitForPastes(window, 1));
    ASSERT_TRUE(window.pastes()[0].text.has_value());
    EXPECT_EQ(window.pastes()[0].text->size(), text.size());
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ keeps a failure from printing both
    // strings of over a megabyte.
    EXPECT_TRUE(window.pastes()[0].text == text);
}

TEST(SystemTextInserterTest, WithoutTheGrantTheTextWaitsOnTheClipboardAndNoKeyIsTyped)
{
    TestWindow window("notes", "Notes");
    SystemTextInserter inserter(untrusted);
    EXPECT_EQ(insert(inserter, "before"), TextInsertionResult::copiedToClipboard);

    // An empty text still replaces the clipboard: the next read returns an empty string, not the
    // earlier "before".
    EXPECT_EQ(insert(inserter, ""), TextInsertionResult::copiedToClipboard);
    EXPECT_EQ(clipboardOf(window), "");
    EXPECT_EQ(insert(inserter, "after"), TextInsertionResult::copiedToClipboard);
    EXPECT_EQ(clipboardOf(window), "after");
    // Without the grant no key event is sent, so the window recorded none.
    EXPECT_TRUE(window.keys().empty());
}

TEST(SystemTextInserterTest, AnUnansweredPasteIsReportedWithoutChangingTheResult)
{
    // The third argument false makes the window ignore Ctrl+V, so nothing requests the clipboard.
    TestWindow window("viewer", "Viewer", false);
    EvidenceLog log;
    SystemTextInserter inserter(trusted, log.observer());

    // The result is still inserted; only the evidence shows that no request came.
    EXPECT_EQ(insert(inserter, "lost?"), TextInsertionResult::inserted);

    ASSERT_TRUE(waitUntil([&] { return log.evidence().has_value(); }));
    EXPECT_FALSE(log.evidence()->requested);
    EXPECT_EQ(log.evidence()->focused, (WindowClass { "viewer", "Viewer" }));
}

TEST(SystemTextInserterTest, TheClipboardKeepsTheTextAfterTheProcessEndsWhenAManagerRuns)
{
    ClipboardManagerStandIn manager;
    TestWindow window("notes", "Notes");

    // The copy program runs as its own process and has ended when system returns, so the text the
    // window reads can only come from the clipboard manager.
    const std::string command = std::string(LIRRA_X11_COPY) + " 'kept after exit'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    EXPECT_EQ(manager.saved(), "kept after exit");
    EXPECT_EQ(clipboardOf(window), "kept after exit");
}

namespace {

struct ChordCase {
    WindowClass windowClass;
    bool withShift;
};

class PasteChordTest : public ::testing::TestWithParam<ChordCase> {};

// Terminal classes expect Ctrl+Shift+V and the others Ctrl+V; each row is checked both against
// pasteChordFor and against what the window receives.
const ChordCase chordCases[] = {
    { { "xterm", "XTerm" }, true },
    { { "gnome-terminal-server", "Gnome-terminal" }, true },
    { { "konsole", "konsole" }, true },
    { { "Alacritty", "Alacritty" }, true },
    { { "kitty", "kitty" }, true },
    { { "org.wezfurlong.wezterm", "org.wezfurlong.wezterm" }, true },
    { { "gedit", "Gedit" }, false },
    { { "Navigator", "firefox" }, false },
    { { "libreoffice", "libreoffice-writer" }, false },
};

} // namespace

TEST_P(PasteChordTest, TerminalsGetControlShiftVThroughTheRealClipboard)
{
    const ChordCase& chord = GetParam();
    EXPECT_EQ(pasteChordFor(chord.windowClass).withShift, chord.withShift);

    TestWindow window(chord.windowClass.instance, chord.windowClass.className);
    SystemTextInserter inserter(trusted);
    EXPECT_EQ(insert(inserter, "ls -la"), TextInsertionResult::inserted);

    ASSERT_TRUE(waitForPastes(window, 1));
    EXPECT_EQ(window.pastes()[0].withShift, chord.withShift);
    EXPECT_EQ(window.pastes()[0].text, "ls -la");
}

INSTANTIATE_TEST_SUITE_P(WindowClasses, PasteChordTest, ::testing::ValuesIn(chordCases));

TEST(PasteChord, AnUnknownWindowGetsControlV)
{
    // With no window class known, pasteChordFor gives Ctrl+V.
    EXPECT_FALSE(pasteChordFor(std::nullopt).withShift);
}
