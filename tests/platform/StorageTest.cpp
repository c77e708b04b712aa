/*
 * Tests the two JSON stores, `PreferencesStore` and `DictationActivityStore`, against real files
 * under a fresh temporary folder per test. Preferences tolerate damage: missing, malformed or
 * mistyped entries read as defaults, entries the store does not know survive saves, and a file it
 * cannot read is not overwritten. The activity store instead throws `DictationActivityStoreError`
 * with reason `unreadable` or `unsaved`, and the failure tests check that the existing file and
 * the folder listing stay as they were. Permission cases drop file-permission capabilities on the
 * calling thread through `PermissionBitsEnforced`, so they also hold when run as root.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <linux/capability.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/DictationActivityStore.h"
#include "platform/PreferencesStore.h"

using namespace lirra;
using namespace lirra::platform;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, because
// the failed stream yields no characters.
std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes exactly these bytes, truncating any earlier content and adding no newline.
void writeBytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the permission bits, including the setuid, setgid and sticky bits, with the file type
// masked off. A failed `stat` is reported as a test failure and yields 0 from the zeroed struct.
unsigned mode(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Direct entries only, sorted. Used to prove that no temporary or backup file is left beside the
// store's file.
std::set<std::string> names(const fs::path& folder)
{
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

// Root passes every permission check; while this lives, the calling thread is held to the
// permission bits like any user. Capabilities are per thread, and the stores run on the caller's.
class PermissionBitsEnforced {
public:
    // `capget` fills `saved_` with the two 32-bit words of the version-3 sets. Clearing bits in
    // word 0 is enough, because these three capabilities number below 32. Only the effective set
    // is reduced; the permitted set is untouched, which is what lets the destructor raise them
    // again.
    PermissionBitsEnforced()
    {
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[0].effective &= ~(1u << capability);
        EXPECT_EQ(::syscall(SYS_capset, &header_, reduced), 0);
    }
    // Reinstates the saved sets, which is possible because the permitted set was never lowered.
    ~PermissionBitsEnforced() { ::syscall(SYS_capset, &header_, saved_); }
    // Not copyable, so the restore runs exactly once for each reduction.
    PermissionBitsEnforced(const PermissionBitsEnforced&) = delete;
    PermissionBitsEnforced& operator=(const PermissionBitsEnforced&) = delete;

private:
    // Version 3 headers carry two data words. A pid of 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A fresh folder for each test, removed afterwards whatever permissions the test left.
class StorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "lirra-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    // Tests leave folders read-only or unsearchable, so owner rwx is added to every directory
    // first. Otherwise `remove_all` could not list or unlink their contents. Files need no change,
    // since unlinking depends on the folder's bits.
    void TearDown() override
    {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    fs::path root;
};

// One recorded dictation with a fixed date, the given text and duration, and a random id.
DictationActivity activityWith(std::string_view text, double seconds)
{
    DictationActivity activity;
    activity.record(RecentDictation::make(Uuid::random(), dateFromReferenceSeconds(786000000.5), text, seconds,
                                          "Editor", "org.editor", std::nullopt),
                    true);
    return activity;
}

// Runs `step` and returns the store error's reason, or `nullopt` when nothing is thrown. Other
// exceptions propagate to the test. Every caught error must also carry a non-empty detail.
std::optional<DictationActivityStoreError::Reason> failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const DictationActivityStoreError& error) {
        EXPECT_FALSE(error.detail().empty());
        return error.reason();
    }
    return std::nullopt;
}

using Reason = DictationActivityStoreError::Reason;

// Preferences with the right-shift shortcut, whereas the default shortcut is right control, as the
// first preferences test checks. A round trip therefore cannot pass by reading defaults.
DictationPreferences customPreferences()
{
    DictationPreferences preferences;
    preferences.shortcut = DictationShortcut::rightShift();
    preferences.recordingMode = RecordingMode::toggle;
    preferences.speechModel = SpeechModel::parakeetV2;
    preferences.recordingStopSound = RecordingSound::glass;
    preferences.cleanupEnabled = true;
    return preferences;
}

} // namespace

class PreferencesStoreTest : public StorageTest {
protected:
    // Mirrors the default layout under `root`. Nothing on this path exists until something is
    // saved.
    fs::path file() const { return root / "config" / "lirra" / "settings.json"; }
    nlohmann::json storedEntries() const { return nlohmann::json::parse(readBytes(file())); }
    // Writes the entries object directly, bypassing the store, to plant damaged or foreign values.
    void storeEntries(const nlohmann::json& entries) const
    {
        fs::create_directories(file().parent_path());
        writeBytes(file(), entries.dump());
    }
};

TEST_F(PreferencesStoreTest, NothingStoredReadsAsDefaultsAndCreatesNothing)
{
    const PreferencesStore store(file());
    EXPECT_EQ(store.load(), DictationPreferences{});
    EXPECT_EQ(store.load().shortcut, DictationShortcut::rightControl());
    EXPECT_FALSE(store.setupCompleted());
    EXPECT_EQ(store.onboardingStep(), OnboardingStep::welcome);
    // Reading a missing file must not create its folders.
    EXPECT_FALSE(fs::exists(root / "config"));
}

TEST_F(PreferencesStoreTest, SavedValuesReadBackWithTheirTypesInAPrivateFile)
{
    const PreferencesStore store(file());
    store.save(customPreferences());
    store.completeSetup();
    store.saveOnboardingStep(OnboardingStep::shortcut);

    const PreferencesStore reopened(file());
    EXPECT_EQ(reopened.load(), customPreferences());
    EXPECT_TRUE(reopened.setupCompleted());
    EXPECT_EQ(reopened.onboardingStep(), OnboardingStep::model); // never resumes past the model step

    const auto entries = storedEntries();
    // Preferences are stored as a JSON string nested inside the entries object, encoded with
    // `ordered_json`, not as a nested object.
    EXPECT_EQ(entries.at("dictation.preferences.v1"), nlohmann::ordered_json(customPreferences()).dump());
    EXPECT_EQ(entries.at("setup.completed.v1"), true);
    EXPECT_EQ(entries.at("setup.step.v1"), 4); // stored unmapped
    // The step must be written as an integer, not as a float that equals 4.
    EXPECT_TRUE(entries.at("setup.step.v1").is_number_integer());
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_EQ(mode(file().parent_path()), 0700u);
    // No temporary or backup file remains beside the settings.
    EXPECT_EQ(names(file().parent_path()), std::set<std::string>{"settings.json"});
}

TEST_F(PreferencesStoreTest, InvalidStoredShortcutBecomesRightControlAndOtherSettingsStay)
{
    auto stored = nlohmann::json::parse(nlohmann::ordered_json(customPreferences()).dump());
    // Replaces only the shortcut with one the store does not accept. The other custom fields must
    // survive the reset.
    stored["shortcut"] = {{"keyCode", 8}, {"modifiers", 1}, {"keyLabel", "C"}, {"modifierOnly", false}};
    storeEntries({{"dictation.preferences.v1", stored.dump()}});

    auto expected = customPreferences();
    expected.shortcut = DictationShortcut::rightControl();
    EXPECT_EQ(PreferencesStore(file()).load(), expected);
}

TEST_F(PreferencesStoreTest, StoredGlobeShortcutIsKept)
{
    auto preferences = customPreferences();
    preferences.shortcut = DictationShortcut::globe();
    PreferencesStore(file()).save(preferences);
    EXPECT_EQ(PreferencesStore(file()).load().shortcut, DictationShortcut::globe());
}

class PreferencesStoreDamagedEntryTest : public PreferencesStoreTest,
                                         public testing::WithParamInterface<nlohmann::json> {};

TEST_P(PreferencesStoreDamagedEntryTest, ReadsDefaultsKeepsOtherEntriesAndIsReplacedOnlyBySavingPreferences)
{
    // The fixture pairs one damaged preferences value with valid setup entries and a key the store
    // does not know.
    storeEntries({{"dictation.preferences.v1", GetParam()},
                  {"setup.completed.v1", true},
                  {"setup.step.v1", 3},
                  {"future.setting.v2", {1, 2}}});
    // The bytes are captured so the test can prove that reading never rewrites the file.
    const auto before = readBytes(file());
    const PreferencesStore store(file());

    EXPECT_EQ(store.load(), DictationPreferences{});
    EXPECT_TRUE(store.setupCompleted());
    // A stored step of 3 also reads back as the model step.
    EXPECT_EQ(store.onboardingStep(), OnboardingStep::model);
    EXPECT_EQ(readBytes(file()), before);

    // Saving an unrelated entry rewrites the file, yet the damaged preferences value and the
    // unknown key come back unchanged.
    store.saveOnboardingStep(OnboardingStep::accessibility);
    EXPECT_EQ(storedEntries().at("dictation.preferences.v1"), GetParam());
    EXPECT_EQ(storedEntries().at("future.setting.v2"), nlohmann::json({1, 2}));

    // Only saving preferences replaces the damaged entry. The setup entries written earlier
    // remain.
    store.save(customPreferences());
    EXPECT_EQ(store.load(), customPreferences());
    EXPECT_TRUE(store.setupCompleted());
    EXPECT_EQ(store.onboardingStep(), OnboardingStep::accessibility);
}

// Parameters: a cut-off JSON string, a string that is not JSON, an unknown model name, a mistyped
// field, an array, a bare number, and an object where a string is expected.
INSTANTIATE_TEST_SUITE_P(Entries, PreferencesStoreDamagedEntryTest,
                         testing::Values(nlohmann::json("{\"speechModel\":\"unif"), nlohmann::json("not json"),
                                         nlohmann::json(R"({"speechModel":"parakeetV9"})"),
                                         nlohmann::json(R"({"historyEnabled":"yes"})"), nlohmann::json("[]"),
                                         nlohmann::json(42), nlohmann::json({{"speechModel", "parakeetV2"}})));

TEST_F(PreferencesStoreTest, SetupEntriesOfTheWrongTypeReadAsAbsent)
{
    // Strings in place of a boolean and an integer read as absent.
    storeEntries({{"setup.completed.v1", "true"}, {"setup.step.v1", "4"}});
    EXPECT_FALSE(PreferencesStore(file()).setupCompleted());
    EXPECT_EQ(PreferencesStore(file()).onboardingStep(), OnboardingStep::welcome);
    // 1 is not a boolean and 4.5 is not an integer, so both still read as absent.
    storeEntries({{"setup.completed.v1", 1}, {"setup.step.v1", 4.5}});
    EXPECT_FALSE(PreferencesStore(file()).setupCompleted());
    EXPECT_EQ(PreferencesStore(file()).onboardingStep(), OnboardingStep::welcome);
    storeEntries({{"setup.step.v1", 2}});
    EXPECT_EQ(PreferencesStore(file()).onboardingStep(), OnboardingStep::accessibility);
}

TEST_F(PreferencesStoreTest, DamagedFileReadsAsNothingStoredAndIsReplacedAtTheNextSave)
{
    fs::create_directories(file().parent_path());
    // Cut inside a key, so the whole file fails to parse and even the `true` before the cut is
    // ignored.
    const std::string damaged = R"({"setup.completed.v1":true,"setup.st)";
    writeBytes(file(), damaged);
    const PreferencesStore store(file());
    EXPECT_EQ(store.load(), DictationPreferences{});
    EXPECT_FALSE(store.setupCompleted());
    EXPECT_EQ(readBytes(file()), damaged);

    // Saving after damage writes a fresh document. Preferences stay at their defaults because
    // nothing survived the parse.
    store.completeSetup();
    EXPECT_TRUE(store.setupCompleted());
    EXPECT_EQ(store.load(), DictationPreferences{});
}

TEST_F(PreferencesStoreTest, AFileNestedTooDeeplyIsDamagedAndDoesNotOverflowTheStack)
{
    // 160 000 nested arrays under a key of a later version: copying or writing the document
    // back recursively overflows the stack.
    fs::create_directories(file().parent_path());
    // 160 000 opening brackets followed by the same number of closing ones.
    const std::string nested = std::string(160000, '[') + std::string(160000, ']');
    writeBytes(file(), R"({"setup.completed.v1":true,"future.key":)" + nested + "}");
    const PreferencesStore store(file());
    EXPECT_EQ(store.load(), DictationPreferences{});
    // `setupCompleted` is false despite the `true` in the file, so the whole file is treated as
    // damaged.
    EXPECT_FALSE(store.setupCompleted());

    store.save(customPreferences());
    EXPECT_EQ(store.load(), customPreferences());
    // Saving replaced the whole document, and the lost setup flag stays lost.
    EXPECT_FALSE(store.setupCompleted());
}

TEST_F(PreferencesStoreTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    storeEntries({{"setup.completed.v1", true}});
    const auto before = readBytes(file());
    // With no permission bits, and the capabilities dropped, the store cannot open the file.
    fs::permissions(file(), fs::perms::none);
    {
        PermissionBitsEnforced enforced;
        const PreferencesStore store(file());
        // The unreadable file reads as nothing stored. Neither save below may replace it, or its
        // setup entry would be lost.
        EXPECT_FALSE(store.setupCompleted());
        store.save(customPreferences());
        store.saveOnboardingStep(OnboardingStep::model);
    }
    // Restores owner access so the test itself can compare the bytes.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readBytes(file()), before);
    EXPECT_EQ(names(file().parent_path()), std::set<std::string>{"settings.json"});
}

TEST_F(PreferencesStoreTest, APathThatIsAFolderReadsAsDefaultsAndSavingLeavesItAlone)
{
    // The settings path is a folder with content, so every write must fail.
    fs::create_directories(file() / "inside");
    const PreferencesStore store(file());
    store.completeSetup();
    EXPECT_FALSE(store.setupCompleted());
    EXPECT_EQ(store.load(), DictationPreferences{});
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    // Only the folder named `settings.json` is present: no temporary file is left.
    EXPECT_EQ(names(file().parent_path()), std::set<std::string>{"settings.json"});
}

TEST_F(PreferencesStoreTest, DefaultLocationIsInTheConfigHome)
{
    // Restored by hand at the end. `EXPECT` does not abort, so the restore line always runs.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    EXPECT_EQ(PreferencesStore().file(), root / "lirra" / "settings.json");
    saved ? setenv("XDG_CONFIG_HOME", previous.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

class DictationActivityStoreTest : public StorageTest {
protected:
    // Mirrors the default data layout under `root`, with nothing created in advance.
    fs::path folder() const { return root / "data" / "lirra"; }
    fs::path url() const { return folder() / "dictation-activity-v1.json"; }
    void place(std::string_view bytes) const
    {
        fs::create_directories(folder());
        writeBytes(url(), bytes);
    }
};

TEST_F(DictationActivityStoreTest, MissingFileIsAnEmptyRecordAndCreatesNothing)
{
    const DictationActivityStore store(url());
    EXPECT_EQ(store.url(), url());
    EXPECT_EQ(store.load(), DictationActivity{});
    // Loading a missing file gives an empty record and creates no folders.
    EXPECT_FALSE(fs::exists(root / "data"));
}

TEST_F(DictationActivityStoreTest, SaveCreatesPrivateFoldersAndFileThatLoadReadsBack)
{
    const DictationActivityStore store(url());
    const auto activity = activityWith("hello from the test", 2.5);
    store.save(activity);

    EXPECT_EQ(store.load(), activity);
    // The file holds exactly the compact dump of the activity's JSON form.
    EXPECT_EQ(readBytes(url()), nlohmann::json(activity).dump());
    // The intermediate `data` folder the store creates also gets mode 0700.
    EXPECT_EQ(mode(root / "data"), 0700u);
    EXPECT_EQ(mode(folder()), 0700u);
    EXPECT_EQ(mode(url()), 0600u);
    EXPECT_EQ(names(folder()), std::set<std::string>{"dictation-activity-v1.json"});
}

TEST_F(DictationActivityStoreTest, PermissionsAreExactWhateverTheUmask)
{
    // A umask of 0377 would strip the owner's write and search bits from anything created. The
    // modes checked below show the store sets them explicitly.
    const auto previous = ::umask(0377);
    DictationActivityStore(url()).save(activityWith("private", 1));
    ::umask(previous);
    EXPECT_EQ(mode(folder()), 0700u);
    EXPECT_EQ(mode(url()), 0600u);
}

TEST_F(DictationActivityStoreTest, SaveReplacesTheFileAndItsLooserPermissions)
{
    place("{}");
    // Mode 0644 beforehand; after the save, the file is back to 0600.
    fs::permissions(url(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const DictationActivityStore store(url());
    const auto activity = activityWith("second version", 1);
    store.save(activity);
    EXPECT_EQ(store.load(), activity);
    EXPECT_EQ(mode(url()), 0600u);
}

class DictationActivityStoreUnreadableTest : public DictationActivityStoreTest,
                                             public testing::WithParamInterface<std::string> {};

TEST_P(DictationActivityStoreUnreadableTest, LoadFailsAndLeavesTheFileUntouched)
{
    place(GetParam());
    // The unusual mode 0640 shows afterwards that a failed load neither rewrote the file nor
    // changed its mode.
    fs::permissions(url(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const DictationActivityStore store(url());

    EXPECT_EQ(failureOf([&] { store.load(); }), Reason::unreadable);
    EXPECT_EQ(readBytes(url()), GetParam());
    EXPECT_EQ(mode(url()), 0640u);
    EXPECT_EQ(names(folder()), std::set<std::string>{"dictation-activity-v1.json"});
}

// The first half of a valid dump, which is not valid JSON.
std::string truncatedRecord()
{
    const auto full = nlohmann::json(activityWith("a record cut short", 3)).dump();
    return full.substr(0, full.size() / 2);
}

// A saved record with one value changed, as an edit or damage could leave it.
std::string editedRecord(const std::function<void(nlohmann::json&)>& edit)
{
    auto record = nlohmann::json(activityWith("an edited record", 3));
    edit(record);
    return record.dump();
}

// Dates centuries away (9e9 s is beyond what the clock can hold) and totals outside their range.
std::vector<std::string> outOfRangeRecords()
{
    std::vector<std::string> records;
    for (const double date : {1e300, 9e9, -9e9, -1e10})
        records.push_back(editedRecord([date](nlohmann::json& record) { record["recent"][0]["date"] = date; }));
    records.push_back(editedRecord([](nlohmann::json& record) { record["totalWords"] = 9223372036854775808ull; }));
    records.push_back(editedRecord([](nlohmann::json& record) { record["totalDictations"] = -1; }));
    return records;
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, DictationActivityStoreUnreadableTest, testing::ValuesIn(outOfRangeRecords()));

// Rejected contents: a half record, an empty file, an empty object, null, a total given as a
// string, and a stray 0xFF byte that is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Contents, DictationActivityStoreUnreadableTest,
                         testing::Values(truncatedRecord(), std::string(), std::string("{}"), std::string("null"),
                                         std::string(R"({"recent":[],"totalWords":"12","totalDictations":1,"totalRecordingSeconds":1})"),
                                         std::string("{\"recent\":[],\"totalWords\":1,\"totalDictations\":1,"
                                                     "\"totalRecordingSeconds\":1,\"note\":\"\xff\"}")));

TEST_F(DictationActivityStoreTest, LeftoverTemporaryFileFromACrashIsNeitherReadNorInTheWay)
{
    const DictationActivityStore store(url());
    const auto before = activityWith("saved before the crash", 1);
    store.save(before);
    // What a crash between writing and renaming leaves behind: a half-written temporary file.
    const auto leftover = folder() / ".dictation-activity-v1.json.tmp-Ab12Cd";
    const auto interrupted = nlohmann::json(activityWith("never renamed", 2)).dump();
    writeBytes(leftover, interrupted.substr(0, 20));

    EXPECT_EQ(store.load(), before);
    const auto after = activityWith("saved after the restart", 4);
    store.save(after);
    EXPECT_EQ(store.load(), after);
    // The leftover is neither removed nor read, and the store saves around it.
    EXPECT_EQ(names(folder()), (std::set<std::string>{"dictation-activity-v1.json", leftover.filename().string()}));
}

TEST_F(DictationActivityStoreTest, APathThatIsAFolderFailsBothWaysAndStaysAsItIs)
{
    // A folder with content sits where the record file belongs.
    fs::create_directories(url());
    writeBytes(url() / "keep.txt", "mine");
    const DictationActivityStore store(url());

    EXPECT_EQ(failureOf([&] { store.load(); }), Reason::unreadable);
    EXPECT_EQ(failureOf([&] { store.save(activityWith("nowhere to go", 1)); }), Reason::unsaved);
    EXPECT_EQ(readBytes(url() / "keep.txt"), "mine");
    EXPECT_EQ(names(folder()), std::set<std::string>{"dictation-activity-v1.json"});
}

TEST_F(DictationActivityStoreTest, AFileInPlaceOfTheFolderFailsBothWays)
{
    fs::create_directories(root / "data");
    // A plain file sits where the store's folder belongs.
    writeBytes(folder(), "not a folder");
    const DictationActivityStore store(url());
    EXPECT_EQ(failureOf([&] { store.load(); }), Reason::unreadable);
    EXPECT_EQ(failureOf([&] { store.save(DictationActivity{}); }), Reason::unsaved);
    EXPECT_EQ(readBytes(folder()), "not a folder");
}

TEST_F(DictationActivityStoreTest, ReadOnlyFolderFailsTheSaveCleanlyAndKeepsTheOldFile)
{
    const DictationActivityStore store(url());
    const auto before = activityWith("the file to keep", 1);
    store.save(before);
    const auto bytes = readBytes(url());
    // With read and search but no write, the folder accepts no new or renamed entry.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        PermissionBitsEnforced enforced;
        EXPECT_EQ(failureOf([&] { store.save(activityWith("cannot be written", 2)); }), Reason::unsaved);
        EXPECT_EQ(store.load(), before);
    }
    EXPECT_EQ(readBytes(url()), bytes);
    // The failed save left no temporary file behind.
    EXPECT_EQ(names(folder()), std::set<std::string>{"dictation-activity-v1.json"});
}

TEST_F(DictationActivityStoreTest, AFileWithoutReadPermissionFailsToLoad)
{
    place(nlohmann::json(DictationActivity{}).dump());
    // Write-only, so under enforced bits opening for reading fails. `enforced` lives until the
    // test body ends, before `TearDown` runs.
    fs::permissions(url(), fs::perms::owner_write);
    PermissionBitsEnforced enforced;
    EXPECT_EQ(failureOf([&] { DictationActivityStore(url()).load(); }), Reason::unreadable);
}

TEST_F(DictationActivityStoreTest, ARecordThatCannotBeEncodedIsReportedAndTheOldFileKept)
{
    const DictationActivityStore store(url());
    const auto before = activityWith("valid text", 1);
    store.save(before);
    // Records made as the session makes them are repaired; one edited afterwards is not.
    auto broken = activityWith("valid text", 1);
    // A lone UTF-8 lead byte, placed after construction, bypasses whatever repair `make` applies.
    broken.recent.front().text = "broken \xc3 text";
    EXPECT_EQ(failureOf([&] { store.save(broken); }), Reason::unsaved);
    EXPECT_EQ(store.load(), before);
    EXPECT_EQ(names(folder()), std::set<std::string>{"dictation-activity-v1.json"});
}

TEST_F(DictationActivityStoreTest, ARecordMadeFromIllFormedTextIsSavedRepaired)
{
    const DictationActivityStore store(url());
    // Built through `RecentDictation::make`, the lone byte comes back as U+FFFD.
    store.save(activityWith("broken \xc3 text", 1));
    EXPECT_EQ(store.load().recent.front().text, "broken \uFFFD text");
}

TEST(DictationActivityStoreErrorTest, DescriptionsAreFixed)
{
    // The description ignores the detail argument and depends only on the reason.
    EXPECT_EQ(DictationActivityStoreError(Reason::unreadable, "x").description(), "Saved activity could not be read.");
    EXPECT_EQ(DictationActivityStoreError(Reason::unsaved, "x").description(), "Activity changes could not be saved.");
}

TEST(DictationActivityStoreLocationTest, DefaultIsNamedAfterTheApplicationInTheDataHome)
{
    // Restored by hand as in the preferences location test, including unsetting a variable that
    // was originally absent.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/tmp/lirra-data-home", 1);
    EXPECT_EQ(DictationActivityStore().url(), "/tmp/lirra-data-home/lirra/dictation-activity-v1.json");
    saved ? setenv("XDG_DATA_HOME", previous.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}
