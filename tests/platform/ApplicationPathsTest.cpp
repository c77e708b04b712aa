/*
 * Checks how the application folders are derived from the environment and how
 * `moveEarlierDataFolders` relocates data left in earlier layouts. `XDG_CONFIG_HOME` and
 * `XDG_DATA_HOME` count only when absolute; otherwise the folders fall back to defaults under
 * `HOME`. Every test wraps the variables it changes in `SavedVariable`, whose destructor puts them
 * back, so no test leaks its environment into the next. The `EarlierLayoutTest` fixture points
 * `HOME` at a fresh temporary folder, so the migration only ever touches throwaway files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "FileContent.h"
#include "core/ReferenceDate.h"
#include "core/Uuid.h"
#include "platform/ApplicationPaths.h"
#include "platform/DictationActivityStore.h"
#include "platform/PreferencesStore.h"

using namespace lirra;
using namespace lirra::platform;
namespace fs = std::filesystem;
using lirra::testing::readFile;
using lirra::testing::writeFile;

namespace {

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    // Captures the current value, or `nullopt` when unset, so the destructor can tell "was unset"
    // from "was empty".
    explicit SavedVariable(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    // Rewrites the saved value with overwrite on, or removes a variable that was originally
    // absent.
    ~SavedVariable()
    {
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. Every use here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> value_;
};

} // namespace

TEST(ApplicationPathsTest, XdgVariablesWinWhenAbsoluteElseHomeDefaults)
{
    // Declared before any `setenv`, so the saved values are the originals, and restoring happens
    // when the test body returns.
    const SavedVariable home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
    // Because this value is relative, `dataHome` below falls back to `$HOME/.local/share`.
    setenv("XDG_DATA_HOME", "relative/data", 1); // relative paths are ignored by the base-directory rules
    EXPECT_EQ(configHome(), "/tmp/config");
    EXPECT_EQ(dataHome(), "/home/tester/.local/share");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // With both variables unset, the config base falls back to `$HOME/.config`.
    EXPECT_EQ(configHome(), "/home/tester/.config");
}

TEST(ApplicationPathsTest, EveryFolderIsALirraFolderOfItsBaseDirectory)
{
    const SavedVariable home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_DATA_HOME", "/data/tester", 1);
    // The config side follows `HOME` because `XDG_CONFIG_HOME` is unset. The data side follows the
    // absolute `XDG_DATA_HOME`.
    EXPECT_EQ(configFolder(), "/home/tester/.config/lirra");
    EXPECT_EQ(dataFolder(), "/data/tester/lirra");
    EXPECT_EQ(speechModelsFolder(), "/data/tester/lirra/models");
    EXPECT_EQ(cleanupModelFolder(), "/data/tester/lirra/models/cleanup");
    EXPECT_EQ(PreferencesStore::defaultLocation(), "/home/tester/.config/lirra/settings.json");
    EXPECT_EQ(DictationActivityStore::defaultLocation(), "/data/tester/lirra/dictation-activity-v1.json");
}

// A home as earlier releases left it, under a fresh $HOME with the default base directories.
class EarlierLayoutTest : public ::testing::Test {
protected:
    // `mkdtemp` rewrites the XXXXXX in place, so `pattern` ends up naming the created folder. The
    // assertion stops the test if creation failed.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "lirra-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        // Both XDG variables are cleared so every base directory derives from the fresh `HOME`.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // Removes the whole fake home, moved and unmoved files alike.
    void TearDown() override { fs::remove_all(home_); }

    // The default data base under the fake home, where the earlier folders are placed.
    fs::path data() const { return home_ / ".local" / "share"; }

    // Members are initialised when the fixture is constructed, before `SetUp` changes the
    // environment, and destroyed after `TearDown`. The originals are therefore captured first and
    // restored last.
    const SavedVariable savedHome_{"HOME"}, savedConfig_{"XDG_CONFIG_HOME"}, savedData_{"XDG_DATA_HOME"};
    fs::path home_;
};

// Builds three earlier folders and an earlier history file, then runs the move twice. The second
// run must find nothing to do and must leave the moved files intact.
TEST_F(EarlierLayoutTest, ModelsSettingsAndHistoryMoveToTheirNewPlacesOnce)
{
    const fs::path speechModel = data() / "Audrel" / "Models" / "parakeet-tdt-0.6b-v3";
    writeFile(speechModel / "Encoder.gguf", "encoder weights");
    // A hidden partial-download file must move along with the finished files.
    writeFile(speechModel / ".Decoder.gguf.partial", "half a decoder");
    writeFile(data() / "Lirra" / "Models" / "Cleanup" / "kelvora-qwen3-0.6b-0123abcd.gguf", "cleanup weights");
    DictationActivity history;
    history.record(RecentDictation::make(Uuid::random(), dateFromReferenceSeconds(786000000.5), "kept words", 1.5,
                                         "Editor", "org.editor", std::nullopt),
                   true);
    // The history is written straight into the earlier location, bypassing the default path.
    DictationActivityStore(data() / "app.lirra.Lirra" / "dictation-activity-v1.json").save(history);
    // Settings live under the config base, which does not move. They are saved before the
    // migration, and each pass checks they still read back.
    const PreferencesStore settings; // the settings folder keeps its place
    settings.completeSetup();
    settings.saveOnboardingStep(OnboardingStep::shortcut);
    const OnboardingStep resumed = settings.onboardingStep();
    ASSERT_NE(resumed, OnboardingStep::welcome) << "the saved step must say something the defaults do not";

    // Two passes: the first performs the move, the second checks the move is idempotent.
    for (int start = 0; start < 2; ++start) {
        moveEarlierDataFolders();
        EXPECT_EQ(readFile(speechModelsFolder() / "parakeet-tdt-0.6b-v3" / "Encoder.gguf"), "encoder weights");
        EXPECT_EQ(readFile(speechModelsFolder() / "parakeet-tdt-0.6b-v3" / ".Decoder.gguf.partial"), "half a decoder");
        EXPECT_EQ(readFile(cleanupModelFolder() / "kelvora-qwen3-0.6b-0123abcd.gguf"), "cleanup weights");
        EXPECT_EQ(DictationActivityStore().load(), history);
        EXPECT_TRUE(PreferencesStore().setupCompleted());
        EXPECT_EQ(PreferencesStore().onboardingStep(), resumed);
        // Each earlier folder must be gone after either pass.
        for (const char* earlier : {"Audrel", "Lirra", "app.lirra.Lirra"})
            EXPECT_FALSE(fs::exists(data() / earlier)) << earlier << " after start " << start;
    }
}

// The earlier copy of a file that already exists in the new place stays where it was. Its sibling
// still moves, so the earlier folder survives, still holding the unmoved file.
TEST_F(EarlierLayoutTest, AFileAlreadyInItsNewPlaceIsNeverReplaced)
{
    writeFile(data() / "app.lirra.Lirra" / "dictation-activity-v1.json", "earlier");
    writeFile(data() / "app.lirra.Lirra" / "other.json", "moved");
    writeFile(dataFolder() / "dictation-activity-v1.json", "newer");
    moveEarlierDataFolders();
    EXPECT_EQ(readFile(dataFolder() / "dictation-activity-v1.json"), "newer");
    EXPECT_EQ(readFile(data() / "app.lirra.Lirra" / "dictation-activity-v1.json"), "earlier");
    EXPECT_EQ(readFile(dataFolder() / "other.json"), "moved");
}
