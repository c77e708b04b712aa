/*
 * Opens a RemoteDesktop portal session in three requests, CreateSession, then SelectDevices asking
 * for a keyboard, then Start, which may show the user a consent dialog. It then types the paste
 * chord as keysym press and release calls on that session. A restore token from an earlier Start
 * is read from a file and sent with SelectDevices so the desktop can skip the dialog, and any
 * token Start hands back replaces the file. A failed step closes the half-made session and writes
 * a reason into the caller's string. The destructor closes the session the same way.
 */
#include "platform/wayland/RemoteDesktopKeyboard.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "log/Logger.h"
#include "platform/ApplicationPaths.h"
#include "platform/AtomicFile.h"

namespace lirra::platform {

namespace {

constexpr const char* interface = "org.freedesktop.portal.RemoteDesktop";
// Sent as the "types" option of SelectDevices.
constexpr std::uint32_t keyboardDevice = 1;
// Kept until the user revokes it.
constexpr std::uint32_t persistUntilRevoked = 2;
// Used for CreateSession and SelectDevices, which need no answer from the user; Start gets the
// longer consentLimit because it may wait on a dialog.
constexpr std::chrono::seconds sessionLimit { 10 };
// The desktop shows the user a dialog.
constexpr std::chrono::minutes consentLimit { 2 };

const log::Logger& logger()
{
    static const log::Logger instance(std::string(applicationIdentifier) + ".dev", "TextInsertion");
    return instance;
}

// Gives an empty string when the file is absent or cannot be read; writeSelection then leaves
// restore_token out, so a broken token file only costs the user another dialog, never a failed
// session.
std::string readToken(const std::filesystem::path& file)
{
    try {
        return readFileIfPresent(file).value_or("");
    } catch (const std::system_error& error) {
        logger().warning(std::string("Cannot read the remote-desktop token: ") + error.what());
        return "";
    }
}

// A failure to store is only logged: the session has already started, so pasting still works and
// only the next session asks again.
void keepToken(const std::filesystem::path& file, const std::string& token)
{
    try {
        createPrivateFolders(file.parent_path());
        replaceFileAtomically(file, token);
    } catch (const std::system_error& error) {
        logger().warning(std::string("Cannot keep the remote-desktop token: ") + error.what());
    }
}

// The dictionary's entry count must match the key/type/value triples that follow: 3 without a
// token, 4 once restore_token is added. Returns the first negative sd-bus result, or the last one.
int writeSelection(sd_bus_message* call, const std::string& handle, const std::string& session, const std::string& token)
{
    int result = sd_bus_message_append(call, "o", session.c_str());
    if (result >= 0 && token.empty())
        result = sd_bus_message_append(call, "a{sv}", 3, "handle_token", "s", handle.c_str(), "types", "u", keyboardDevice,
                                       "persist_mode", "u", persistUntilRevoked);
    else if (result >= 0)
        result = sd_bus_message_append(call, "a{sv}", 4, "handle_token", "s", handle.c_str(), "types", "u", keyboardDevice,
                                       "persist_mode", "u", persistUntilRevoked, "restore_token", "s", token.c_str());
    return result;
}

} // namespace

std::filesystem::path RemoteDesktopKeyboard::defaultTokenFile()
{
    return configFolder() / "remote-desktop-token";
}

bool RemoteDesktopKeyboard::available()
{
    // Opens a portal connection only to ask for the interface's version; it is dropped on return.
    auto portal = PortalSession::open();
    return portal && portal->version(interface).has_value();
}

std::unique_ptr<RemoteDesktopKeyboard> RemoteDesktopKeyboard::open(const std::filesystem::path& tokenFile, std::string& failure)
{
    std::optional<PortalSession> portal = PortalSession::open();
    if (!portal || !portal->version(interface)) {
        failure = "the desktop offers no RemoteDesktop portal";
        return nullptr;
    }
    portal->registerApplication(std::string(applicationIdentifier));
    const std::string sessionToken = portal->token();
    auto created = portal->request(interface, "CreateSession", [&](sd_bus_message* call, const std::string& handle) {
        return sd_bus_message_append(call, "a{sv}", 2, "handle_token", "s", handle.c_str(), "session_handle_token", "s",
                                     sessionToken.c_str());
    }, sessionLimit);
    // The handle is read only from a successful CreateSession answer; a missing answer, any other
    // response or a missing session_handle key all leave `session` empty.
    const std::optional<std::string> session = created && created->response == PortalSession::Response::success
        ? readStringResult(created->results, "session_handle") : std::nullopt;
    if (!session) {
        failure = "the desktop did not open a remote-desktop session";
        return nullptr;
    }
    const std::string token = readToken(tokenFile);
    auto selected = portal->request(interface, "SelectDevices", [&](sd_bus_message* call, const std::string& handle) {
        return writeSelection(call, handle, *session, token);
    }, sessionLimit);
    // Start is requested only after SelectDevices succeeded; otherwise `started` stays empty and
    // the check below takes the generic failure.
    std::optional<PortalSession::Answer> started;
    if (selected && selected->response == PortalSession::Response::success)
        started = portal->request(interface, "Start", [&](sd_bus_message* call, const std::string& handle) {
            return sd_bus_message_append(call, "osa{sv}", session->c_str(), "", 1, "handle_token", "s", handle.c_str());
        }, consentLimit);
    if (!started || started->response != PortalSession::Response::success) {
        // Only an explicit cancelled answer to Start is reported as the user's refusal; timeouts
        // and other failures get the generic reason.
        failure = started && started->response == PortalSession::Response::cancelled
            ? "typing into other applications was not allowed in the desktop's dialog"
            : "the desktop did not start the remote-desktop session";
        // Closes the session made above through its Session object; the reply is not read, since
        // the function fails either way.
        sd_bus_call_method(portal->bus(), PortalSession::service, session->c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, "");
        return nullptr;
    }
    // The file is rewritten only when Start hands out a token; otherwise the stored one stays as
    // it was.
    if (const auto restore = readStringResult(started->results, "restore_token"))
        keepToken(tokenFile, *restore);
    // The portal connection moves into the keyboard, which uses its bus for every key and for
    // closing the session.
    return std::unique_ptr<RemoteDesktopKeyboard>(new RemoteDesktopKeyboard(std::move(*portal), *session));
}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard()
{
    sd_bus_call_method(portal_.bus(), PortalSession::service, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                       nullptr, nullptr, "");
}

bool RemoteDesktopKeyboard::key(unsigned keysym, bool down)
{
    // Arguments are the session path, an empty option dictionary (count 0), the keysym as a signed
    // int, and 1 for press or 0 for release; success means a nonnegative result.
    return sd_bus_call_method(portal_.bus(), PortalSession::service, PortalSession::objectPath, interface,
                              "NotifyKeyboardKeysym", nullptr, nullptr, "oa{sv}iu", session_.c_str(), 0,
                              static_cast<int>(keysym), down ? 1U : 0U) >= 0;
}

bool RemoteDesktopKeyboard::type(const PasteChord& chord)
{
    // Control, Shift when asked, then V; the release loop walks this list backwards, so V goes up
    // first and Control last.
    std::vector<unsigned> keys { XKB_KEY_Control_L };
    if (chord.withShift)
        keys.push_back(XKB_KEY_Shift_L);
    keys.push_back(XKB_KEY_v);
    bool sent = true;
    for (const unsigned keysym : keys)
        sent = sent && key(keysym, true);
    for (auto keysym = keys.rbegin(); keysym != keys.rend(); ++keysym)
        sent = key(*keysym, false) && sent;
    return sent;
}

} // namespace lirra::platform
