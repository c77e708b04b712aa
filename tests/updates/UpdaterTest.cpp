#include <gtest/gtest.h>

#include <cstdlib>

#include "FileContent.h"
#include "UpdateFixtures.h"
#include "core/Uuid.h"
#include "updates/Installation.h"
#include "updates/Relaunch.h"
#include "updates/UpdateCoordinator.h"
#include "updates/UpdateTerminationDelegate.h"
#include "updates/Updater.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveEntry;
using testing::FeedItem;

// Records what the framework reports; holds the install continuation like the coordinator.
class Recorder : public UpdaterDelegate, public UserDriverDelegate {
public:
    // Returning true postpones the relaunch; the updater calls this once the update is verified
    // and unpacked, and the test later runs the kept continuation to let the quit go ahead.
    bool updaterShouldPostponeRelaunch(std::function<void()> continuation) override
    {
        events.push_back("postpone");
        install = std::move(continuation);
        return true;
    }
    void updaterWillInstallUpdate(const AppcastItem& item) override { events.push_back("willInstall " + item.version); }
    void updaterDidAbort(const Error& error) override
    {
        events.push_back("abort");
        // Only an UpdaterError carries a kind; any other Error type leaves failure empty, so a
        // test expecting a kind fails on it.
        failure = dynamic_cast<const UpdaterError*>(&error) ? std::optional(static_cast<const UpdaterError&>(error).kind())
                                                            : std::nullopt;
    }
    void updaterDidFinishUpdateCycle() override { events.push_back("finished"); }
    void updaterDidNotFindUpdate() override { events.push_back("notFound"); }
    void userDriverWillShowUpdate(const AppcastItem& item) override { events.push_back("show " + item.displayVersion); }

    std::vector<std::string> events;
    std::function<void()> install;
    std::optional<UpdaterError::Kind> failure;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random UUID gives every test its own base folder, so tests never see each other's
        // versions, links or settings.
        base = fs::temp_directory_path() / ("lirra-updater-" + Uuid::random().string());
        root = base / "opt" / "lirra";
        testing::writeReleaseFolder(root / "0.1.0", "0.1.0", server.feedURL(), key.publicKey());
        // The link target is the relative name "0.1.0", so current resolves inside root wherever
        // base lies.
        fs::create_directory_symlink("0.1.0", root / "current");
    }
    void TearDown() override { fs::remove_all(base); }

    // Every updater in a test shares one settings file, so a setting saved by one is read by the
    // next. availableSpace is copied here, so a test must replace it before calling make. The
    // fixed system version 2.36 makes minimum-system comparisons predictable.
    std::unique_ptr<Updater> make(const std::string& version = "0.1.0", transfer::NetworkPolicy network = {})
    {
        auto updater = std::make_unique<Updater>(Updater::Settings {
            .releaseFolder = root / version,
            .information = readInformationDictionary(root / version),
            .settingsFile = base / "config" / "updates-v1.json",
            .systemVersion = "2.36",
            .mainLoop = loop,
            .terminateApplication = [this] { ++terminations; },
            .network = std::move(network),
            .availableSpace = availableSpace,
        }, recorder, recorder);
        // Started before it is returned, so each caller gets an updater that can check at once.
        updater->startUpdater();
        return updater;
    }

    // Serves `archive` as version `version`, announced with `length` and `signature` (unsigned
    // when absent).
    void offer(const std::string& version, const std::string& archive, std::size_t length,
               std::optional<std::string> signature, std::optional<std::string> minimumSystem = std::nullopt)
    {
        server.setFile("lirra-" + version + ".tar.gz", archive);
        // A 0.0.9 item is always listed beside the offered one; its file is never set on the
        // server, so the tests only pass if the updater takes the newer item.
        server.setAppcast(testing::makeAppcast({
            FeedItem { .version = "0.0.9", .url = server.fileURL("old.tar.gz"), .length = 1, .signature = "AAAA" },
            FeedItem { .version = version, .url = server.fileURL("lirra-" + version + ".tar.gz"),
                       .length = length, .signature = signature,
                       .minimumSystemVersion = minimumSystem },
        }));
    }

    // Turns the loop until the framework has reported `count` events in all.
    bool waitForEvents(std::size_t count)
    {
        // Real time runs out after 60 s; the return value lets ASSERT fail when the events never
        // come.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (recorder.events.size() < count && std::chrono::steady_clock::now() < end) {
            loop->runDue();
            std::this_thread::sleep_for(5ms);
        }
        return recorder.events.size() >= count;
    }

    // Checks and installs the update on offer, which must be refused with `expected` and leave
    // the installation as it was.
    void expectRefused(UpdaterError::Kind expected)
    {
        auto updater = make();
        updater->checkForUpdates();
        // Two events after the check (the shown update and the finished cycle); the install must
        // then add exactly one more, the abort.
        ASSERT_TRUE(waitForEvents(2));
        updater->installUpdate();
        ASSERT_TRUE(waitForEvents(3));
        EXPECT_EQ(recorder.events.back(), "abort");
        EXPECT_EQ(recorder.failure, expected);
        // Only the old version and its link may remain: a refused update leaves no unpacking
        // folder or partial version behind.
        EXPECT_EQ(rootEntries(), (std::vector<std::string> { "0.1.0", "current" }));
        EXPECT_EQ(Installation(root).currentVersion(), "0.1.0");
        EXPECT_EQ(updater->switchAtQuit(), std::nullopt);
        EXPECT_TRUE(updater->canCheckForUpdates().value());
    }

    std::vector<std::string> rootEntries() const
    {
        std::vector<std::string> names;
        // directory_iterator gives no order, so the names are sorted before they are compared to a
        // list.
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::FeedServer server;
    testing::SigningKey key;
    std::shared_ptr<testing::ManualMainLoop> loop = std::make_shared<testing::ManualMainLoop>();
    Recorder recorder;
    fs::path base;
    fs::path root;
    int terminations = 0;
    // By default the real free-space query; TooLittleFreeSpaceRefusesBeforeDownloading replaces it
    // before make runs.
    std::function<std::uintmax_t(const fs::path&)> availableSpace = &Updater::availableSpace;
};

TEST_F(UpdaterTest, UpdateIsFoundStagedAndSwitchedToAtQuit)
{
    const std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    offer("0.2.0", archive, archive.size(), key.sign(archive));
    auto updater = make();
    EXPECT_TRUE(updater->canCheckForUpdates().value());

    updater->checkForUpdates();
    // A second check is refused while the first is in flight.
    EXPECT_FALSE(updater->canCheckForUpdates().value()) << "one check at a time";
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "show 0.2.0", "finished" }));

    updater->installUpdate();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(recorder.events.back(), "postpone");
    EXPECT_TRUE(fs::exists(root / "0.2.0" / "bin" / "lirra"));
    EXPECT_EQ(Installation(root).currentVersion(), "0.1.0") << "nothing switches before the quit";
    // Before the continuation runs, a quit is ordinary and switchAtQuit switches nothing.
    EXPECT_EQ(updater->switchAtQuit(), std::nullopt) << "an ordinary quit installs nothing";
    EXPECT_EQ(terminations, 0);

    // Running the continuation reports willInstall and calls terminateApplication once; the switch
    // itself happens only in the switchAtQuit call that follows.
    recorder.install();
    EXPECT_EQ(recorder.events.back(), "willInstall 0.2.0");
    EXPECT_EQ(terminations, 1);
    const auto program = updater->switchAtQuit();
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(*program, root / "current" / "bin" / "lirra");
    EXPECT_EQ(Installation(root).currentVersion(), "0.2.0");
    EXPECT_EQ(Installation(root).previousVersion(), "0.1.0");
    // The previous link keeps 0.1.0 for rollback, and no unpacking folder is left among the
    // entries.
    EXPECT_EQ(rootEntries(), (std::vector<std::string> { "0.1.0", "0.2.0", "current", "previous" })) << "no leftovers";

    // The new version starts.
    const fs::path started = base / "started";
    ::setenv("LIRRA_TEST_STARTED", started.c_str(), 1);
    // relaunch starts a separate process, so the file it writes is polled in real time for up to
    // 30 s.
    ASSERT_TRUE(relaunch(*program));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (lirra::testing::readFile(started).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lirra::testing::readFile(started), "0.2.0\n");

    // Once it has run a while, the version it replaced goes.
    updater.reset();
    auto running = make("0.2.0");
    // One second short of the confirmation delay, 0.1.0 is still kept; the next second crosses it,
    // and both the old folder and the previous link are removed.
    loop->advance(Updater::startedConfirmationDelay - 1s);
    EXPECT_TRUE(fs::exists(root / "0.1.0"));
    loop->advance(1s);
    EXPECT_FALSE(fs::exists(root / "0.1.0"));
    EXPECT_EQ(rootEntries(), (std::vector<std::string> { "0.2.0", "current" }));
}

// The coordinator over this framework, as the application runs them: the install waits for a
// dictation's lease, then the quit for it is allowed and switches the version.
TEST_F(UpdaterTest, CoordinatorInstallsThroughTheGateAndQuitSwitches)
{
    const std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    offer("0.2.0", archive, archive.size(), key.sign(archive));
    const auto gate = UpdateActivityGate::make();
    UpdateTerminationDelegate termination;
    termination.gate = gate;
    std::vector<UpdateTerminationDelegate::TerminateReply> quits;
    // A release's feed is https; the framework under test reads the loopback one.
    InformationDictionary info = readInformationDictionary(root / "0.1.0");
    // The coordinator's own configuration sees an https feed, while the Updater that
    // makeController builds reads the release folder's loopback feed.
    info["feedURL"] = "https://updates.example.org/appcast.xml";
    UpdateCoordinator coordinator(gate, info, UpdateEnvironment {
        .mainLoop = loop,
        .makeController = [&](UpdaterDelegate& delegate, UserDriverDelegate& userDriver) {
            return std::make_unique<Updater>(Updater::Settings {
                .releaseFolder = root / "0.1.0",
                .information = readInformationDictionary(root / "0.1.0"),
                .settingsFile = base / "updates-v1.json",
                .systemVersion = "2.36",
                .mainLoop = loop,
                .terminateApplication = [&] { quits.push_back(termination.applicationShouldTerminate()); },
            }, delegate, userDriver);
        },
    });
    // Set after the coordinator exists, since the lambda captures it; the delegate uses it to tell
    // an update's quit from an ordinary one.
    termination.isUpdateInstallation = [&coordinator] { return coordinator.installationRequested(); };
    ASSERT_TRUE(coordinator.isConfigured());
    // Unlike waitForEvents, this advances the manual clock by 50 ms per pass, so the coordinator's
    // timed retries can fire.
    const auto turnUntil = [this](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop->advance(50ms);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };

    coordinator.checkForUpdates();
    ASSERT_TRUE(turnUntil([&] { return coordinator.availableVersion().has_value(); }));
    EXPECT_EQ(coordinator.availableVersion(), "0.2.0");
    EXPECT_EQ(termination.applicationShouldTerminate(), UpdateTerminationDelegate::TerminateReply::terminateNow)
        << "an ordinary quit is never delayed";
    EXPECT_FALSE(gate->isInstalling());

    // A held lease stands for a dictation in progress, which the gate waits for.
    auto lease = gate->beginWork();
    coordinator.installUpdate();
    ASSERT_TRUE(turnUntil([&] { return coordinator.waitingToInstall() || coordinator.statusDetail(); }))
        << coordinator.statusDetail().value_or("");
    // Two seconds of loop time pass with the lease held, and still no quit is requested.
    loop->advance(2s);
    EXPECT_TRUE(quits.empty()) << "a dictation holds the gate";
    EXPECT_EQ(Installation(root).currentVersion(), "0.1.0");

    lease->finish();
    // After the lease ends, one retry interval is enough for the coordinator to request the quit,
    // which the delegate allows at once.
    loop->advance(UpdateCoordinator::retryInterval);
    ASSERT_EQ(quits, std::vector { UpdateTerminationDelegate::TerminateReply::terminateNow });
    EXPECT_EQ(coordinator.message(), "Installing update\u2026");
    EXPECT_EQ(coordinator.switchAtQuit(), root / "current" / "bin" / "lirra");
    EXPECT_EQ(Installation(root).currentVersion(), "0.2.0");
}

TEST_F(UpdaterTest, NoNewerItemForThisSystemMeansNoUpdate)
{
    const std::string archive = testing::makeReleaseArchive("0.3.0", server.feedURL(), key.publicKey());
    auto updater = make();
    // Minimum system 2.99 is above the 2.36 the updater reports, so the only newer item is skipped
    // and the check finds nothing.
    offer("0.3.0", archive, archive.size(), key.sign(archive), "2.99");
    updater->checkForUpdates();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "notFound", "finished" })) << "it needs a newer system";

    // A feed whose only item is the running version 0.1.0 offers nothing newer.
    server.setAppcast(testing::makeAppcast({ FeedItem { .version = "0.1.0", .url = server.fileURL("x"), .length = 1 } }));
    updater->checkForUpdates();
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.events[2], "notFound") << "the running version itself is no update";
    updater->installUpdate();
    // installUpdate with nothing found posts no work that adds an event; the count stays at 4.
    loop->runDue();
    EXPECT_EQ(recorder.events.size(), 4U) << "nothing to install";
}

TEST_F(UpdaterTest, UnreachableFeedAbortsTheCheck)
{
    auto updater = make();
    // A 200 response that is not an appcast is reported as an unreadable feed, with a lone abort
    // and no finished event.
    server.setAppcast("<html>Service unavailable</html>");
    updater->checkForUpdates();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.events, std::vector<std::string> { "abort" });
    EXPECT_EQ(recorder.failure, UpdaterError::Kind::feedUnreadable);
    EXPECT_TRUE(updater->canCheckForUpdates().value()) << "the user can check again";
}

TEST_F(UpdaterTest, AnOfflinePolicyChecksWithoutContactingTheFeed)
{
    const std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    offer("0.2.0", archive, archive.size(), key.sign(archive));
    auto updater = make("0.1.0", transfer::NetworkPolicy { .offline = true });
    updater->checkForUpdates();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.events, std::vector<std::string> { "abort" });
    EXPECT_EQ(recorder.failure, UpdaterError::Kind::offline);
    // Zero requests shows the offline policy stops the check before any network contact.
    EXPECT_EQ(server.requests(), 0);
}

// Each case starts from a correctly signed 0.2.0 archive with its true length, and prepare changes
// the archive, announced length or signature in place.
struct RefusalCase {
    const char* name;
    UpdaterError::Kind expected;
    // Makes the served archive, its announced length and its signature.
    std::function<void(const testing::SigningKey& key, const std::string& feed, std::string& archive,
                       std::size_t& length, std::optional<std::string>& signature)> prepare;
};

// Prints the case name in gtest messages instead of the struct's bytes.
void PrintTo(const RefusalCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class UpdaterRefusalTest : public UpdaterTest, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(UpdaterRefusalTest, RefusesAndChangesNothing)
{
    std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    std::size_t length = archive.size();
    std::optional<std::string> signature = key.sign(archive);
    // prepare runs before offer, so the served file and the feed carry the changed values.
    GetParam().prepare(key, server.feedURL(), archive, length, signature);
    offer("0.2.0", archive, length, signature);
    expectRefused(GetParam().expected);
    // The escaping case's entry points here; it must never be written.
    EXPECT_FALSE(fs::exists(base / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterRefusalTest, ::testing::Values(
    RefusalCase { "badSignature", UpdaterError::Kind::badSignature,
        [](const testing::SigningKey&, const std::string&, std::string&, std::size_t&, std::optional<std::string>& signature) {
            const testing::SigningKey stranger;
            // A valid signature, but by another key over other content.
            signature = stranger.sign("something else");
        } },
    RefusalCase { "tamperedArchive", UpdaterError::Kind::badSignature,
        [](const testing::SigningKey&, const std::string&, std::string& archive, std::size_t&, std::optional<std::string>&) {
            // One bit flipped after signing: the length still matches, so only the signature check
            // can catch it.
            archive[archive.size() / 2] ^= 0x20;
        } },
    RefusalCase { "unsigned", UpdaterError::Kind::unsigned_,
        [](const testing::SigningKey&, const std::string&, std::string&, std::size_t&, std::optional<std::string>& signature) {
            signature = std::nullopt;
        } },
    RefusalCase { "longerThanAnnounced", UpdaterError::Kind::wrongLength,
        [](const testing::SigningKey&, const std::string&, std::string&, std::size_t& length, std::optional<std::string>&) {
            // Announced 10 bytes short, so the download comes out longer than announced.
            length -= 10;
        } },
    RefusalCase { "shorterThanAnnounced", UpdaterError::Kind::wrongLength,
        [](const testing::SigningKey&, const std::string&, std::string&, std::size_t& length, std::optional<std::string>&) {
            length += 10;
        } },
    RefusalCase { "truncatedButSigned", UpdaterError::Kind::damagedArchive,
        [](const testing::SigningKey& key, const std::string& feed, std::string& archive, std::size_t& length,
           std::optional<std::string>& signature) {
            // The large incompressible entry makes sure halving the gzip stream cuts file data.
            // The cut archive is then signed and announced at its new length, so only unpacking
            // can find the damage.
            archive = testing::makeReleaseArchive("0.2.0", feed, key.publicKey(),
                                                  { ArchiveEntry { .path = "lib/big", .content = testing::incompressibleBytes(300000) } });
            archive.resize(archive.size() / 2);
            length = archive.size();
            signature = key.sign(archive);
        } },
    RefusalCase { "escapingFolder", UpdaterError::Kind::escapingArchive,
        [](const testing::SigningKey& key, const std::string& feed, std::string& archive, std::size_t& length,
           std::optional<std::string>& signature) {
            // From the unpacking folder beside the versions, up to the test's own folder.
            archive = testing::makeReleaseArchive("0.2.0", feed, key.publicKey(),
                                                  { ArchiveEntry { .path = "../../../escaped", .content = "x" } });
            // Signed and announced correctly, so only the path check while unpacking refuses it.
            length = archive.size();
            signature = key.sign(archive);
        } },
    RefusalCase { "announcedLengthOverTheCap", UpdaterError::Kind::tooLarge,
        [](const testing::SigningKey&, const std::string&, std::string&, std::size_t& length, std::optional<std::string>&) {
            // One byte over the cap; the archive and signature are untouched, so the announced
            // length alone decides.
            length = Updater::archiveSizeLimit + 1;
        } },
    RefusalCase { "olderVersionInside", UpdaterError::Kind::wrongVersion,
        [](const testing::SigningKey& key, const std::string& feed, std::string& archive, std::size_t& length,
           std::optional<std::string>& signature) {
            // The feed still announces 0.2.0, but release.json inside says 0.0.5.
            archive = testing::makeReleaseArchive("0.0.5", feed, key.publicKey());
            length = archive.size();
            signature = key.sign(archive);
        } }),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, TooLittleFreeSpaceRefusesBeforeDownloading)
{
    const std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    offer("0.2.0", archive, archive.size(), key.sign(archive));
    std::vector<fs::path> asked;
    // Reports twice the archive's size, which the test expects the updater to refuse, and records
    // each folder it is asked about.
    availableSpace = [&](const fs::path& folder) {
        asked.push_back(folder);
        return std::uintmax_t(archive.size() * 2);
    };
    expectRefused(UpdaterError::Kind::notEnoughSpace);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_TRUE(fs::equivalent(asked.front(), root));
    // The single request is the feed: the refusal comes before any download.
    EXPECT_EQ(server.requests(), 1) << "only the feed was read";
}

TEST_F(UpdaterTest, BuildOutsideAnInstallationCannotStart)
{
    const fs::path build = base / "build";
    testing::writeReleaseFolder(build, "0.1.0", server.feedURL(), key.publicKey());
    // A release folder at base/build, outside the root that SetUp made with its current link.
    Updater updater(Updater::Settings { .releaseFolder = build, .information = readInformationDictionary(build),
                                        .settingsFile = base / "updates.json", .systemVersion = "2.36", .mainLoop = loop },
                    recorder, recorder);
    try {
        updater.startUpdater();
        // Reached only when startUpdater does not throw.
        FAIL() << "started";
    } catch (const UpdaterError& error) {
        EXPECT_EQ(error.kind(), UpdaterError::Kind::notInstalledPerUser);
    }
}

TEST(InstallationTest, KnowsWhatADistributionPackageInstalled)
{
    EXPECT_TRUE(Installation::isManagedByPackageManager("/usr"));
    EXPECT_TRUE(Installation::isManagedByPackageManager("/usr/lib/lirra"));
    EXPECT_FALSE(Installation::isManagedByPackageManager("/usr/local"));
    EXPECT_FALSE(Installation::isManagedByPackageManager("/usr/local/lib/lirra"));
    // "/usrx" shares the string prefix "/usr" but not the path component, and must not count.
    EXPECT_FALSE(Installation::isManagedByPackageManager("/usrx"));
    EXPECT_FALSE(Installation::isManagedByPackageManager("/home/ada/.local/opt/lirra/0.1.0"));
}

TEST_F(UpdaterTest, AutomaticChecksAreRememberedAndScheduled)
{
    const std::string archive = testing::makeReleaseArchive("0.2.0", server.feedURL(), key.publicKey());
    offer("0.2.0", archive, archive.size(), key.sign(archive));
    {
        // The first updater saves the setting and is destroyed at the end of this scope, before
        // the second reads the shared settings file.
        auto updater = make();
        EXPECT_FALSE(updater->automaticallyChecksForUpdates().value()) << "off until the user turns it on";
        updater->setAutomaticallyChecksForUpdates(true);
    }
    auto updater = make();
    EXPECT_TRUE(updater->automaticallyChecksForUpdates().value());
    // Until the first scheduled delay has passed, no request reaches the server; the next second
    // starts the check.
    loop->advance(Updater::firstScheduledCheckDelay - 1s);
    EXPECT_EQ(server.requests(), 0);
    loop->advance(1s);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "show 0.2.0", "finished" }));
    // One interval later the second scheduled check runs, giving two requests and four events.
    loop->advance(Updater::scheduledCheckInterval);
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(server.requests(), 2);

    updater->setAutomaticallyChecksForUpdates(false);
    // With checks off, two whole intervals pass and no further request is made.
    loop->advance(2 * Updater::scheduledCheckInterval);
    EXPECT_EQ(server.requests(), 2);
}

} // namespace
} // namespace lirra::updates
