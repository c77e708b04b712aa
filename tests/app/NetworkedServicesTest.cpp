// The application's networked services under an offline policy, against a loopback server that
// fails the test when anything contacts it: "Download and enable" of the cleanup model and the
// update check send nothing.
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "EventLoop.h"
#include "FileContent.h"
#include "app/CleanupModel.h"
#include "app/NetworkedServices.h"
#include "updates/UpdaterError.h"

namespace fs = std::filesystem;

namespace lirra::app {
namespace {

// A loopback HTTP server on a port the system picks. It records a test failure for any GET and
// answers 500, so any contact by a service that should be offline shows up as a failed test.
class UntouchableServer {
public:
    UntouchableServer()
    {
        server_.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            ADD_FAILURE() << "an offline service contacted the server: " << request.path;
            response.status = 500;
        });
        // Binding happens before the listener thread starts, so port_ is known as soon as the
        // constructor returns and url() can use it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Spinning until the server runs means a request made right after construction cannot
        // arrive before the server listens.
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~UntouchableServer()
    {
        // stop makes listen_after_bind return on the server thread, which lets the join below
        // finish.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Every callback is a no-op. The offline test only needs objects to hand to makeController, which
// it expects to throw before any callback could run.
class Delegates : public updates::UpdaterDelegate, public updates::UserDriverDelegate {
public:
    bool updaterShouldPostponeRelaunch(std::function<void()>) override { return true; }
    void updaterWillInstallUpdate(const updates::AppcastItem&) override {}
    void updaterDidAbort(const Error&) override {}
    void updaterDidFinishUpdateCycle() override {}
    void updaterDidNotFindUpdate() override {}
    void userDriverWillShowUpdate(const updates::AppcastItem&) override {}
};

class NetworkedServicesTest : public ::testing::Test {
protected:
    // Joining the pool first lets any work still queued finish before the folder it may use is
    // deleted.
    void TearDown() override
    {
        pool_.join();
        fs::remove_all(folder_);
    }

    NetworkedServices offlineServices()
    {
        // The feed address in release.json points at the untouchable server, so an update check
        // that ignored the offline policy would trip its failure.
        lirra::testing::writeFile(folder_ / "release" / "release.json",
                                  "{\"version\": \"0.1.0\", \"feedURL\": \"" + server_.url("/appcast.xml") +
                                      "\", \"publicEDKey\": \"AAAA\"}\n");
        // The cleanup model's source is also on the untouchable server, and network.offline is
        // set. A download attempt would therefore both fail the test and be visible.
        return NetworkedServices::make({
            .executor = pool_.get_executor(),
            .network = {.offline = true},
            .releaseFolder = folder_ / "release",
            .updateSettingsFile = folder_ / "config" / "updates-v1.json",
            .cleanupSource = {server_.url("/model.gguf"), 10, std::string(64, 'a')},
            .cleanupFolder = folder_ / "cleanup",
            .quit = nullptr,
        });
    }

    // folder_ is declared before server_ and pool_, so it is built first and destroyed last.
    const fs::path folder_ = fs::path(::testing::TempDir()) / ("lirra-networked-" + std::to_string(::getpid()));
    UntouchableServer server_;
    asio::thread_pool pool_{2};
};

TEST_F(NetworkedServicesTest, OfflineTheCleanupDownloadFailsWithoutARequestOrAFile)
{
    NetworkedServices services = offlineServices();
    const auto gate = UpdateActivityGate::make();
    CleanupModel model(gate, pool_.get_executor(), services.cleanupStore);
    model.setEnabled(true, true); // "Download and enable"
    // Waits until both the model and the gate are idle, so the state checked below is the final
    // outcome and not a step along the way.
    ASSERT_TRUE(testing::waitUntil([&] { return !model.busy() && !gate->isBusy(); }));
    EXPECT_FALSE(model.enabled());
    EXPECT_FALSE(model.installed());
    ASSERT_TRUE(model.error());
    // The error must mention being offline, and no cleanup folder may exist, so nothing was
    // fetched or written.
    EXPECT_NE(model.error()->find("offline"), std::string::npos) << *model.error();
    EXPECT_FALSE(fs::exists(folder_ / "cleanup"));
}

TEST_F(NetworkedServicesTest, OfflineNoUpdaterIsMadeToCheck)
{
    NetworkedServices services = offlineServices();
    Delegates delegates;
    try {
        // Offline, makeController must throw an UpdaterError of kind offline. Reaching the next
        // line means a controller was made.
        services.updateEnvironment.makeController(delegates, delegates);
        ADD_FAILURE() << "an updater was made offline";
    } catch (const updates::UpdaterError& error) {
        EXPECT_EQ(error.kind(), updates::UpdaterError::Kind::offline);
    }
}

} // namespace
} // namespace lirra::app
