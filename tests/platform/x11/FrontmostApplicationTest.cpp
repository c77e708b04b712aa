/*
 * Tests how the focused X window is named from desktop entries, how one entry file is parsed, and
 * how entries from several data folders are combined. DataFolders gives each test a private
 * applications folder first in XDG_DATA_DIRS and an empty XDG_DATA_HOME. It restores the old
 * values and deletes its folders when it goes out of scope. A TestWindow gives
 * frontmostApplication() a focused window whose class the entries are matched against.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "TestWindow.h"
#include "platform/DesktopEntries.h"
#include "platform/x11/FrontmostApplication.h"

using namespace lirra;
using namespace lirra::platform;
using namespace lirra::platform::testing;

namespace {

// A data folder of the test's own, put first in XDG_DATA_DIRS, with an empty XDG_DATA_HOME.
class DataFolders {
public:
    DataFolders()
    {
        // The process id keeps test programs running at the same time from sharing a folder. Both
        // folders share one parent, so the destructor removes them together.
        const auto base = std::filesystem::temp_directory_path() / ("lirra-desktop-" + std::to_string(::getpid()));
        root_ = base / "dirs";
        home_ = base / "home";
        std::filesystem::create_directories(root_ / "applications");
        std::filesystem::create_directories(home_);
        // Only variables that were set are saved. The destructor unsets both first, so a variable
        // that was unset before stays unset afterwards.
        for (const char* name : { "XDG_DATA_DIRS", "XDG_DATA_HOME" }) {
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        }
        ::setenv("XDG_DATA_DIRS", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    ~DataFolders()
    {
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
        // remove_all on the common parent deletes the dirs and home folders in one step.
        std::filesystem::remove_all(root_.parent_path());
    }

    // relative may include subfolders, which are created first. The temporary ofstream closes at
    // the end of the statement, so the file is complete before anything reads it.
    std::filesystem::path write(const std::string& relative, const std::string& content) const
    {
        const auto file = root_ / "applications" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
        return file;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace

TEST(FrontmostApplicationTest, NamedByTheDesktopEntryWhoseStartupWMClassMatches)
{
    DataFolders folders;
    // The file sits in a lirra-test subfolder, and the expected id lirra-test-notes shows the
    // folder joined to the file name by a hyphen. The \s escape in Name becomes a space, and
    // Name[de] is not used.
    folders.write("lirra-test/notes.desktop",
        "[Desktop Entry]\nType=Application\nName=Lirra\\sNotes\nName[de]=Notizen\nExec=touch /tmp/never\n"
        "StartupWMClass=LirraNotes\n");
    TestWindow window("lirranotes", "LirraNotes");

    // The entry is found through StartupWMClass=LirraNotes matching the window's class.
    const DictationContext context = frontmostApplication();

    EXPECT_EQ(context.appName, "Lirra Notes");
    EXPECT_EQ(context.bundleIdentifier, "lirra-test-notes");
}

TEST(FrontmostApplicationTest, NamedByTheEntryWhoseIdIsTheWindowClass)
{
    DataFolders folders;
    // This entry has no StartupWMClass, so the match is on its file id equalling the window class.
    folders.write("org.example.Sketch.desktop", "[Desktop Entry]\nType=Application\nName=Sketch\n");
    TestWindow window("sketch", "org.example.Sketch");

    const DictationContext context = frontmostApplication();

    EXPECT_EQ(context.appName, "Sketch");
    EXPECT_EQ(context.bundleIdentifier, "org.example.Sketch");
}

TEST(FrontmostApplicationTest, FallsBackToTheWindowClass)
{
    DataFolders folders;
    // The only entry claims the class Other, so nothing matches, and both fields fall back to the
    // class Scratchpad.
    folders.write("other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nStartupWMClass=Other\n");
    TestWindow window("scratch", "Scratchpad");

    const DictationContext context = frontmostApplication();

    EXPECT_EQ(context.appName, "Scratchpad");
    EXPECT_EQ(context.bundleIdentifier, "Scratchpad");
}

namespace {

struct EntryCase {
    const char* content;
    std::optional<DesktopEntry> expected;
};

class DesktopEntryTest : public ::testing::TestWithParam<EntryCase> {};

// In order, the cases cover: spaces around the key, the equals sign and the value are trimmed;
// comments are skipped, and keys in a later group are ignored; the \t escape becomes a tab. A file
// without a [Desktop Entry] group yields nothing. A Link entry, a Hidden entry, an entry with only
// a localized name and an empty file are all refused.
const EntryCase entryCases[] = {
    { "[Desktop Entry]\nType=Application\nName = Editor \nStartupWMClass=Ed\n", DesktopEntry { "app", "Editor", "Ed" } },
    { "# comment\n[Desktop Entry]\nName=Tab\\tbed\nType=Application\n[Desktop Action new]\nName=New\n",
        DesktopEntry { "app", "Tab\tbed", std::nullopt } },
    { "[Desktop Action new]\nName=New\nType=Application\n", std::nullopt },
    { "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", std::nullopt },
    { "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", std::nullopt },
    { "[Desktop Entry]\nType=Application\nName[fr]=Seulement\n", std::nullopt },
    { "", std::nullopt },
};

} // namespace

TEST_P(DesktopEntryTest, ReadsOnlyThePlainKeysOfTheMainGroup)
{
    DataFolders folders;
    const auto file = folders.write("app.desktop", GetParam().content);

    // The id passed in is "app", which is also the first field each expected DesktopEntry carries.
    EXPECT_EQ(readDesktopEntry(file, "app"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, DesktopEntryTest, ::testing::ValuesIn(entryCases));

TEST(DesktopEntriesTest, AnEarlierFolderHidesTheSameIdAndOversizedFilesAreSkipped)
{
    DataFolders folders;
    // This folder is made outside DataFolders and listed before it, so the test removes it by hand
    // at the end.
    const auto first = std::filesystem::temp_directory_path() / ("lirra-first-" + std::to_string(::getpid()));
    std::filesystem::create_directories(first / "applications");
    std::ofstream(first / "applications" / "tool.desktop") << "[Desktop Entry]\nType=Application\nName=Mine\n";
    folders.write("tool.desktop", "[Desktop Entry]\nType=Application\nName=System\n");
    // The Comment value alone makes this file larger than 300 KiB; the test expects such a file to
    // be skipped.
    folders.write("huge.desktop",
        "[Desktop Entry]\nType=Application\nName=Huge\nComment=" + std::string(300 * 1024, 'x') + "\n");
    // The variable is read after DataFolders has set it, so it names the test's own folder.
    const auto second = std::filesystem::path(std::getenv("XDG_DATA_DIRS"));

    const DesktopEntries entries({ first, second });

    // Both folders hold tool.desktop, and the entry from the earlier folder, Mine, hides the one
    // named System.
    EXPECT_EQ(entries.matching("tool", "Tool")->name, "Mine");
    EXPECT_EQ(entries.matching("huge", "Huge"), std::nullopt);
    std::filesystem::remove_all(first);
}
