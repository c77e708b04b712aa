/*
 * Supplies the test environments. SwaySession starts a headless sway compositor in a fresh runtime
 * folder and points this process's environment at it. FakePortalBus starts a private D-Bus session
 * bus, optionally with the fake portal script, and queries that script's test control interface.
 * Each query opens its own user-bus connection, which follows the DBUS_SESSION_BUS_ADDRESS set in
 * the constructor, so the FakePortalBus must still be alive. The destructor stops the portal, then
 * the bus, and unsets that variable.
 */
#include "SwaySession.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace lirra::platform::testing {

namespace {

// Used as both user and group id for sway when the tests run as root.
constexpr uid_t nobody = 65534;

// A function-local static, so the static runtimeFolder can return it and SetUp and TearDown share
// it.
std::filesystem::path& folder()
{
    static std::filesystem::path path;
    return path;
}

// Owns one connection and its reply; the destructor releases both on every return path, and the
// sd-bus unref calls accept null.
struct BusReply {
    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    ~BusReply()
    {
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
    }
};

} // namespace

const std::filesystem::path& SwaySession::runtimeFolder()
{
    return folder();
}

void SwaySession::SetUp()
{
    char pattern[] = "/tmp/lirra-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder() = pattern;
    // As root, sway runs as nobody, so the folder is handed to that user first.
    const bool root = getuid() == 0;
    if (root) {
        ASSERT_EQ(chown(pattern, nobody, nobody), 0);
    }
    // A single headless output at 640x480.
    std::ofstream(folder() / "config") << "output HEADLESS-1 resolution 640x480\n";
    // sway gets the new folder as runtime folder and home, a headless wlroots backend with the
    // pixman renderer and no input devices. WAYLAND_DISPLAY and DISPLAY are cleared so it does not
    // nest in an outer session.
    sway_ = std::make_unique<ChildProcess>(std::vector<std::string> { "sway", "-c", (folder() / "config").string() },
        ChildProcess::Options { .user = root ? std::optional<uid_t>(nobody) : std::nullopt,
            .environment = { "XDG_RUNTIME_DIR=" + folder().string(), "HOME=" + folder().string(), "WLR_BACKENDS=headless",
                "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY=" } });
    // sway names its socket once it is ready for clients.
    for (int attempt = 0; attempt < 1000 && !std::filesystem::exists(folder() / "wayland-1"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Up to 1000 tries of 10 ms, about ten seconds, before giving up.
    ASSERT_TRUE(std::filesystem::exists(folder() / "wayland-1")) << "sway did not start";
    // Clients of this process are pointed at the new socket only once it exists.
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    setenv("WAYLAND_DISPLAY", "wayland-1", 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    unsetenv("DISPLAY");
}

void SwaySession::TearDown()
{
    // sway is stopped before its folder is removed.
    sway_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

FakePortalBus::FakePortalBus(Options options)
{
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string> { "dbus-daemon", "--session", "--nofork", "--print-address=1" }, ChildProcess::Options {});
    // With --print-address=1 the daemon writes its address to stdout; waitForLine gives the index
    // of the line containing "unix:". Without it, ready_ stays false.
    const auto line = daemon_->waitForLine("unix:");
    if (!line)
        return;
    address_ = daemon_->lines()[*line];
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // Without the portal only the bare bus runs, which counts as ready at once.
    if (options.withoutPortal) {
        ready_ = true;
        return;
    }
    std::vector<std::string> arguments { LIRRA_SYSTEM_PYTHON3, LIRRA_FAKE_PORTAL };
    if (options.refuseConsent)
        arguments.emplace_back("--refuse");
    if (options.refuseTyping)
        arguments.emplace_back("--refuse-typing");
    portal_ = std::make_unique<ChildProcess>(arguments, ChildProcess::Options {});
    // Ready only once the script prints "ready".
    ready_ = portal_->waitForLine("ready").has_value();
}

FakePortalBus::~FakePortalBus()
{
    // The portal goes before the daemon it is connected to.
    portal_.reset();
    daemon_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool FakePortalBus::control(const char* method, const char* shortcutId)
{
    BusReply call;
    return sd_bus_open_user(&call.bus) >= 0
        && sd_bus_call_method(call.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.lirra.test.FakePortal", method, nullptr, &call.reply, "s", shortcutId) >= 0;
}

unsigned FakePortalBus::openSessions()
{
    BusReply call;
    const char* registered = nullptr;
    std::uint32_t sessions = 0;
    if (sd_bus_open_user(&call.bus) < 0
        || sd_bus_call_method(call.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.lirra.test.FakePortal", "State", nullptr, &call.reply, "") < 0)
        return 0;
    // The State reply is read in order: registered app id, an array of (id, trigger) pairs, then
    // the session count. The first two are read past here.
    sd_bus_message_read(call.reply, "s", &registered);
    sd_bus_message_skip(call.reply, "a(ss)");
    sd_bus_message_read(call.reply, "u", &sessions);
    return sessions;
}

std::string FakePortalBus::bindings()
{
    BusReply call;
    const char* registered = nullptr;
    if (sd_bus_open_user(&call.bus) < 0
        || sd_bus_call_method(call.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.lirra.test.FakePortal", "State", nullptr, &call.reply, "") < 0)
        return "";
    sd_bus_message_read(call.reply, "s", &registered);
    std::string text = std::string("app=") + (registered ? registered : "");
    // Each pair is appended as " id=trigger", giving for example "app=app.lirra.Lirra
    // dictation=CTRL+ALT+d".
    sd_bus_message_enter_container(call.reply, 'a', "(ss)");
    const char* id = nullptr;
    const char* trigger = nullptr;
    while (sd_bus_message_read(call.reply, "(ss)", &id, &trigger) > 0)
        text += std::string(" ") + id + "=" + trigger;
    return text;
}

namespace {

// Calls Typing on the portal's test control; the reply is positioned at its first argument.
bool askTyping(BusReply& call)
{
    return sd_bus_open_user(&call.bus) >= 0
        && sd_bus_call_method(call.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.lirra.test.FakePortal", "Typing", nullptr, &call.reply, "") >= 0;
}

} // namespace

std::vector<std::string> FakePortalBus::typed()
{
    BusReply call;
    std::vector<std::string> keys;
    if (!askTyping(call))
        return keys;
    // Each entry is a keysym and a state; a nonzero state becomes "+name" and zero becomes
    // "-name", for example "+Control_L".
    sd_bus_message_enter_container(call.reply, 'a', "(iu)");
    std::int32_t keysym = 0;
    std::uint32_t state = 0;
    while (sd_bus_message_read(call.reply, "(iu)", &keysym, &state) > 0) {
        std::array<char, 64> name {};
        xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysym), name.data(), name.size());
        keys.push_back((state ? "+" : "-") + std::string(name.data()));
    }
    return keys;
}

std::vector<std::string> FakePortalBus::restoreTokens()
{
    BusReply call;
    std::vector<std::string> tokens;
    if (!askTyping(call))
        return tokens;
    // The Typing reply holds the typed keys first, so they are skipped to reach the array of
    // restore tokens.
    sd_bus_message_skip(call.reply, "a(iu)");
    sd_bus_message_enter_container(call.reply, 'a', "s");
    const char* token = nullptr;
    while (sd_bus_message_read(call.reply, "s", &token) > 0)
        tokens.emplace_back(token);
    return tokens;
}

} // namespace lirra::platform::testing
