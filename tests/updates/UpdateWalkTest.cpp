// The whole way of an update through the real pieces: release archives made by the tools/
// scripts from this build, version A installed by scripts/install into a temporary home, B
// signed and listed in a feed on 127.0.0.1, found and unpacked by the updater, switched to at
// quit and started, then rolled back with the installer.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "FileContent.h"
#include "GeneratedFiles.h"
#include "UpdateFixtures.h"
#include "core/Uuid.h"
#include "updates/Installation.h"
#include "updates/Updater.h"

namespace lirra::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lirra::testing::shellQuoted;

// The output of a shell command; fails the test when it does not succeed.
std::string run(const std::string& command)
{
    std::string output;
    // Appending 2>&1 folds the command's error output into the returned text, so a failing step
    // shows its message in the test failure.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buffer {};
    // fread returns 0 at the end of the output, which ends the loop; each pass appends only the
    // bytes actually read, at most 4096.
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), read);
    const int status = ::pclose(pipe);
    // EXPECT rather than ASSERT: a failed command marks the test failed, but its output is still
    // returned and the test goes on.
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::string trimmed(std::string text)
{
    // Only trailing newlines and spaces go, so a tool's printed key or number compares as a bare
    // value.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Keeps the postponed install continuation instead of running it, so the test decides when the
// quit happens, and records the shown version, any failure text and the count of finished cycles.
class Driver : public UpdaterDelegate, public UserDriverDelegate {
public:
    bool updaterShouldPostponeRelaunch(std::function<void()> continuation) override
    {
        install = std::move(continuation);
        return true;
    }
    void updaterWillInstallUpdate(const AppcastItem&) override { }
    void updaterDidAbort(const Error& error) override { failure = error.description(); }
    void updaterDidFinishUpdateCycle() override { ++cycles; }
    void updaterDidNotFindUpdate() override { }
    void userDriverWillShowUpdate(const AppcastItem& item) override { shown = item.displayVersion; }

    std::function<void()> install;
    std::optional<std::string> failure;
    std::optional<std::string> shown;
    int cycles = 0;
};

TEST(UpdateWalkTest, InstallUpdateAtQuitRelaunchAndRollBack)
{
    // A random UUID names the folder, so separate runs never share a home, key or archives.
    const fs::path work = fs::temp_directory_path() / ("lirra-walk-" + Uuid::random().string());
    const fs::path home = work / "home";
    fs::create_directories(home);
    const std::string source = LIRRA_SOURCE_DIR;
    // The install script gets HOME set to the temporary home and both XDG variables set empty, so
    // values from the test's own environment do not reach it.
    const std::string environment = "HOME=" + shellQuoted(home.string()) + " XDG_DATA_HOME= XDG_CONFIG_HOME= ";
    testing::FeedServer server;

    // The release key, as the publisher keeps it: a PEM file outside the repository.
    const fs::path key = work / "release.pem";
    run("openssl genpkey -algorithm ed25519 -out " + shellQuoted(key.string()));
    // The public key printed by the signing tool, without its trailing newline, goes into both
    // releases' metadata.
    const std::string publicKey = trimmed(run(source + "/tools/sign_release.py --public-key --key " + shellQuoted(key.string())));
    // Both releases are built from this build with the loopback feed URL and the same public key,
    // so A can verify B's signature.
    for (const char* version : { "0.1.0", "0.2.0" })
        run(source + "/tools/make_release.py --build " + shellQuoted(LIRRA_BUILD_DIR) + " --version " + version
            + " --feed-url " + server.feedURL() + " --public-key " + publicKey + " --output " + shellQuoted(work.string()));
    const fs::path archiveB = work / "lirra-0.2.0-linux-x86_64.tar.gz";
    const std::string signed_ = run(source + "/tools/sign_release.py --key " + shellQuoted(key.string()) + " " + shellQuoted(archiveB.string()));
    // Takes the text after length= up to the first newline; the count find('\n') - 7 fits when
    // length= opens the output, e.g. "length=123\nsignature=..." gives "123".
    const std::string length = trimmed(signed_.substr(signed_.find("length=") + 7, signed_.find('\n') - 7));
    // The signature runs from after signature= to the end; trimmed drops the closing newline.
    const std::string signature = trimmed(signed_.substr(signed_.find("signature=") + 10));
    // The item joins version, download URL, length and signature with commas, then one last field,
    // as the appcast tool takes them.
    run(source + "/tools/write_appcast.py --output " + shellQuoted((work / "appcast.xml").string()) + " --item "
        + shellQuoted("0.2.0," + server.fileURL(archiveB.filename().string()) + "," + length + "," + signature + ",2.17"));
    server.setAppcast(lirra::testing::readFile(work / "appcast.xml"));
    // Only B's archive is served; A is installed from its local file.
    server.setFile(archiveB.filename().string(), lirra::testing::readFile(archiveB));

    // Version A installed.
    std::cout << run(environment + source + "/scripts/install --unsigned --archive " + shellQuoted((work / "lirra-0.1.0-linux-x86_64.tar.gz").string()));
    // The root where the install script put A, under the temporary home.
    const Installation installation(home / ".local/opt/lirra");
    ASSERT_EQ(installation.currentVersion(), "0.1.0");

    // A, running, finds B and unpacks it beside itself.
    const auto loop = std::make_shared<testing::ManualMainLoop>();
    Driver driver;
    int quits = 0;
    const fs::path releaseA = installation.versionFolder("0.1.0");
    // The updater runs from A's version folder with its settings under the temporary home;
    // terminateApplication only counts calls, so the test process keeps running.
    Updater updater(Updater::Settings { .releaseFolder = releaseA, .information = readInformationDictionary(releaseA),
                                        .settingsFile = home / ".config/lirra/updates-v1.json",
                                        .systemVersion = Updater::systemVersion(), .mainLoop = loop,
                                        .terminateApplication = [&quits] { ++quits; } },
                    driver, driver);
    updater.startUpdater();
    // Turns the manual loop every 5 ms while real time passes for the server thread, for up to 120
    // s; returning done() lets ASSERT fail on a timeout.
    const auto turnUntil = [&loop](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop->runDue();
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };
    updater.checkForUpdates();
    // A finished cycle or an abort ends the wait; the abort is checked next.
    ASSERT_TRUE(turnUntil([&driver] { return driver.cycles == 1 || driver.failure; }));
    ASSERT_EQ(driver.failure, std::nullopt);
    EXPECT_EQ(driver.shown, "0.2.0");
    std::cout << "0.1.0 found an update: " << driver.shown.value_or("none") << "\n";
    updater.installUpdate();
    // install is set only when the updater postpones the relaunch, after B is verified and
    // unpacked.
    ASSERT_TRUE(turnUntil([&driver] { return driver.install || driver.failure; })) << driver.failure.value_or("");
    ASSERT_EQ(driver.failure, std::nullopt);
    EXPECT_EQ(installation.currentVersion(), "0.1.0");
    std::cout << "verified and unpacked beside it:\n" << run("ls -l " + shellQuoted(installation.root().string()));

    // The gate allows it: the application quits, the link switches, B starts.
    driver.install();
    // The continuation requests exactly one quit.
    EXPECT_EQ(quits, 1);
    // The switch happens here, at quit, and returns the program to start.
    const auto program = updater.switchAtQuit();
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(installation.currentVersion(), "0.2.0");
    EXPECT_EQ(installation.previousVersion(), "0.1.0");
    std::cout << "switched at quit:\n" << run("ls -l " + shellQuoted(installation.root().string()));
    // The offscreen platform lets the new program answer --help without a display; only the text
    // up to the first blank line is printed.
    const std::string started = run("QT_QPA_PLATFORM=offscreen " + shellQuoted(program->string()) + " --help");
    std::cout << "started " << program->string() << " --help:\n" << started.substr(0, started.find("\n\n")) << "\n";
    EXPECT_NE(started.find("Private, offline voice dictation."), std::string::npos) << started;
    EXPECT_NE(lirra::testing::readFile(home / ".local/opt/lirra/current/release.json").find("\"0.2.0\""), std::string::npos);

    // B turns out broken: back to A.
    std::cout << run(environment + source + "/scripts/install --rollback");
    EXPECT_EQ(installation.currentVersion(), "0.1.0");
    EXPECT_FALSE(fs::exists(installation.versionFolder("0.2.0")));
    std::cout << run("ls -l " + shellQuoted((home / ".local/opt/lirra").string()));
    fs::remove_all(work);
}

} // namespace
} // namespace lirra::updates
