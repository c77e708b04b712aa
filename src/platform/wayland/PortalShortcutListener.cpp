/*
 * Binds the dictation shortcut through the portal's GlobalShortcuts interface and turns its
 * Activated and Deactivated signals into edges. start checks that the shortcut can be named as a
 * trigger, opens a PortalSession and matches both signals. bind then creates a portal session and
 * binds the trigger, waiting for the user's consent. On success the session is kept in portal_,
 * and listen pumps the bus on the listener thread. There receive filters signals for our session
 * and id and feeds state_. mutex_ guards onEvent_, enabled_, state_ and lastFailure_.
 */
#include "platform/wayland/PortalShortcutListener.h"

#include <poll.h>

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>

#include "platform/ApplicationPaths.h"
#include "platform/x11/KeyCodeTable.h"

namespace lirra::platform {

namespace {

constexpr const char* interface = "org.freedesktop.portal.GlobalShortcuts";
// CreateSession needs no user action, so it waits at most ten seconds.
constexpr std::chrono::seconds sessionLimit { 10 };
// The desktop may show the user a dialog to confirm the shortcut.
constexpr std::chrono::minutes consentLimit { 2 };

constexpr const char* description = "Dictate with Lirra while held";

// Gives the request's handle token and the token the portal names the session by.
int writeSessionOptions(sd_bus_message* call, const std::string& handleToken, const std::string& sessionToken)
{
    return sd_bus_message_append(call, "a{sv}", 2, "handle_token", "s", handleToken.c_str(), "session_handle_token", "s",
                                 sessionToken.c_str());
}

// BindShortcuts arguments in order: the session path, one shortcut with its description and
// preferred trigger, an empty parent window, and options holding the handle token.
int writeBinding(sd_bus_message* call, const std::string& handleToken, const std::string& session, const std::string& trigger)
{
    int result = sd_bus_message_append(call, "o", session.c_str());
    if (result >= 0)
        result = sd_bus_message_append(call, "a(sa{sv})", 1, PortalShortcutListener::shortcutId, 2, "description", "s",
                                       description, "preferred_trigger", "s", trigger.c_str());
    if (result >= 0)
        result = sd_bus_message_append(call, "s", "");
    if (result >= 0)
        result = sd_bus_message_append(call, "a{sv}", 1, "handle_token", "s", handleToken.c_str());
    return result;
}

// Whether the bound shortcuts of a BindShortcuts answer include ours.
bool includesOurShortcut(sd_bus_message* results)
{
    bool found = false;
    if (sd_bus_message_enter_container(results, 'a', "{sv}") < 0)
        return false;
    // Only the shortcuts entry is entered, down to each (sa{sv}) record, whose id is compared.
    // Other entries are skipped whole, and every entered container is exited so the next entry
    // starts in place.
    while (sd_bus_message_enter_container(results, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(results, "s", &name);
        if (name && std::strcmp(name, "shortcuts") == 0 && sd_bus_message_enter_container(results, 'v', "a(sa{sv})") >= 0) {
            sd_bus_message_enter_container(results, 'a', "(sa{sv})");
            while (sd_bus_message_enter_container(results, 'r', "sa{sv}") > 0) {
                const char* id = nullptr;
                sd_bus_message_read(results, "s", &id);
                found = found || (id && std::strcmp(id, PortalShortcutListener::shortcutId) == 0);
                sd_bus_message_skip(results, "a{sv}");
                sd_bus_message_exit_container(results);
            }
            sd_bus_message_exit_container(results);
            sd_bus_message_exit_container(results);
        } else {
            sd_bus_message_skip(results, "v");
        }
        sd_bus_message_exit_container(results);
    }
    return found;
}

} // namespace

PortalShortcutListener::PortalShortcutListener()
    : logger_(std::string(applicationIdentifier) + ".dev", "ShortcutEvents")
{
}

PortalShortcutListener::~PortalShortcutListener()
{
    stop();
}

// Modifiers come in the fixed order CTRL, ALT, SHIFT, LOGO, then the keysym's name: control and
// shift with a key named F9 give CTRL+SHIFT+F9. A lone modifier, or a key without a keysym or
// name, gives nothing.
std::optional<std::string> PortalShortcutListener::triggerFor(const DictationShortcut& shortcut)
{
    if (shortcut.modifierOnly)
        return std::nullopt;
    const auto keysym = keysymForKeyCode(shortcut.keyCode);
    std::array<char, 64> name {};
    if (!keysym || xkb_keysym_get_name(static_cast<xkb_keysym_t>(*keysym), name.data(), name.size()) <= 0)
        return std::nullopt;
    std::string trigger;
    if (shortcut.modifiers.contains(ShortcutModifiers::control))
        trigger += "CTRL+";
    if (shortcut.modifiers.contains(ShortcutModifiers::option))
        trigger += "ALT+";
    if (shortcut.modifiers.contains(ShortcutModifiers::shift))
        trigger += "SHIFT+";
    if (shortcut.modifiers.contains(ShortcutModifiers::command))
        trigger += "LOGO+";
    return trigger + name.data();
}

void PortalShortcutListener::setOnEvent(EventCallback onEvent)
{
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(onEvent);
}

void PortalShortcutListener::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    // Disabling forces the state off and reports the release. Enabling raises nothing, and the
    // next activation does.
    if (!enabled)
        report(state_.update(false));
}

bool PortalShortcutListener::isRunning() const
{
    return thread_.running();
}

std::optional<std::string> PortalShortcutListener::lastFailure() const
{
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

void PortalShortcutListener::fail(std::string reason)
{
    logger_.error("Cannot bind the shortcut through the desktop portal: " + reason);
    // Logged before locking; the stored reason is what lastFailure returns.
    std::lock_guard lock(mutex_);
    lastFailure_ = std::move(reason);
}

bool PortalShortcutListener::start(const DictationShortcut& shortcut)
{
    stop();
    if (!shortcut.isValid())
        return false;
    {
        std::lock_guard lock(mutex_);
        lastFailure_.reset();
    }
    // Any shortcut triggerFor cannot name fails here, before the bus is opened.
    if (!triggerFor(shortcut)) {
        fail("the desktop's shortcut service cannot bind a lone modifier key such as " + shortcut.displayName()
            + "; choose a key with modifiers");
        return false;
    }
    std::optional<PortalSession> portal = PortalSession::open();
    if (!portal) {
        fail("there is no session bus");
        return false;
    }
    // Watched before the binding, so no edge after it can be missed.
    watchEdges(portal->bus());
    // Unmatching on failure leaves no handler pointing at this listener once the session is
    // destroyed on return.
    if (!bind(*portal, shortcut)) {
        unwatchEdges();
        return false;
    }
    // The move hands over the bus pointer, so the matches made on that bus stay in force under
    // portal_.
    portal_ = std::move(portal);
    thread_.start([this] { listen(); });
    logger_.info("Shortcut bound through the desktop portal: " + *triggerFor(shortcut));
    return true;
}

bool PortalShortcutListener::bind(PortalSession& portal, const DictationShortcut& shortcut)
{
    // No version means no GlobalShortcuts interface, or no portal at all; its error text goes into
    // the failure.
    if (!portal.version(interface)) {
        fail("the desktop offers no GlobalShortcuts portal (" + portal.lastError() + ")");
        return false;
    }
    portal.registerApplication(std::string(applicationIdentifier));
    const std::string sessionToken = portal.token();
    auto created = portal.request(interface, "CreateSession",
        [&](sd_bus_message* call, const std::string& handle) { return writeSessionOptions(call, handle, sessionToken); },
        sessionLimit);
    // Only a successful answer is searched for session_handle; a cancelled or ended one fails
    // below.
    std::optional<std::string> session = created && created->response == PortalSession::Response::success
        ? readStringResult(created->results, "session_handle") : std::nullopt;
    if (!session) {
        fail("the desktop did not open a shortcut session" + (created ? std::string() : " (" + portal.lastError() + ")"));
        return false;
    }
    // Stored before BindShortcuts, because receive compares against it, and signals can be
    // dispatched while request pumps the bus on this thread.
    sessionHandle_ = *session;
    const std::string trigger = *triggerFor(shortcut);
    auto bound = portal.request(interface, "BindShortcuts",
        [&](sd_bus_message* call, const std::string& handle) { return writeBinding(call, handle, *session, trigger); },
        consentLimit);
    if (!bound) {
        fail(portal.lastError());
    } else if (bound->response == PortalSession::Response::cancelled) {
        fail("the shortcut was not confirmed in the desktop's dialog");
    } else if (bound->response != PortalSession::Response::success || !includesOurShortcut(bound->results)) {
        fail("the desktop did not bind the shortcut");
    } else {
        return true;
    }
    // Every failed binding closes the portal session it created; errors of the Close call are
    // ignored.
    sd_bus_call_method(portal.bus(), PortalSession::service, sessionHandle_.c_str(), "org.freedesktop.portal.Session", "Close",
                       nullptr, nullptr, "");
    return false;
}

void PortalShortcutListener::listen()
{
    sd_bus* bus = portal_->bus();
    while (!thread_.stopping()) {
        // sd_bus_process returns positive while more work is queued, so everything pending is
        // dispatched before waiting; receive runs from here.
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        // The bus descriptor is polled for what sd-bus currently wants, beside the wake descriptor
        // stop uses to break the wait.
        std::array<pollfd, 2> descriptors { pollfd { thread_.wakeDescriptor(), POLLIN, 0 },
            pollfd { sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0 } };
        if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
            break;
        // A hang-up or error on the bus ends the thread, and stop still closes the session later.
        if ((descriptors[1].revents & (POLLHUP | POLLERR)) != 0) {
            logger_.error("The session bus went away: the dictation shortcut stops working");
            break;
        }
    }
}

void PortalShortcutListener::watchEdges(sd_bus* bus)
{
    const auto handler = [](bool on) {
        // Unary + turns each captureless lambda into the plain function pointer sd-bus takes, with
        // `this` passed back as userdata.
        return on ? +[](sd_bus_message* m, void* self, sd_bus_error*) { static_cast<PortalShortcutListener*>(self)->receive(m, true); return 0; }
                  : +[](sd_bus_message* m, void* self, sd_bus_error*) { static_cast<PortalShortcutListener*>(self)->receive(m, false); return 0; };
    };
    sd_bus_match_signal(bus, &activatedSlot_, PortalSession::service, PortalSession::objectPath, interface, "Activated",
                        handler(true), this);
    sd_bus_match_signal(bus, &deactivatedSlot_, PortalSession::service, PortalSession::objectPath, interface, "Deactivated",
                        handler(false), this);
}

void PortalShortcutListener::unwatchEdges()
{
    // sd_bus_slot_unref returns null, so the fields are cleared and a second call does nothing.
    activatedSlot_ = sd_bus_slot_unref(activatedSlot_);
    deactivatedSlot_ = sd_bus_slot_unref(deactivatedSlot_);
}

void PortalShortcutListener::receive(sd_bus_message* message, bool activated)
{
    const char* session = nullptr;
    const char* id = nullptr;
    // Both signals start with the session path and the shortcut id. Signals for another session or
    // shortcut, or with an unreadable body, are dropped.
    if (sd_bus_message_read(message, "os", &session, &id) < 0 || !session || !id || sessionHandle_ != session
        || std::strcmp(id, shortcutId) != 0)
        return;
    logger_.notice(std::string("Portal shortcut ") + (activated ? "activated" : "deactivated"));
    std::lock_guard lock(mutex_);
    // While disabled, activations are dropped but deactivations still pass, so a press held when
    // disabling can end.
    if (activated && !enabled_)
        return;
    report(state_.update(activated));
}

void PortalShortcutListener::report(std::optional<ShortcutEvent> edge)
{
    // Callers hold mutex_, so the callback must not call members that lock it.
    if (edge && onEvent_)
        onEvent_(*edge);
}

void PortalShortcutListener::stop()
{
    {
        std::lock_guard lock(mutex_);
        // The release is reported even when nothing is bound, as when start calls stop first.
        report(state_.update(false));
    }
    if (!portal_)
        return;
    // The thread stops before the matches go and the session closes, since listen still uses the
    // bus.
    thread_.stop();
    unwatchEdges();
    sd_bus_call_method(portal_->bus(), PortalSession::service, sessionHandle_.c_str(), "org.freedesktop.portal.Session", "Close",
                       nullptr, nullptr, "");
    // Resetting portal_ destroys the PortalSession, which closes the bus connection.
    portal_.reset();
    sessionHandle_.clear();
}

} // namespace lirra::platform
