/*
 * Keeps the shortcut listener in step with access and the chosen shortcut. reconcile decides from
 * the access flag, the remembered shortcut and the retry flag whether anything must change, and
 * activate restarts the listener and records ready or failed. Without access the listener is
 * stopped and the remembered shortcut dropped, so the first call after access returns always
 * activates.
 */
#include "platform/ShortcutActivationController.h"

#include "platform/ApplicationPaths.h"

namespace lirra::platform {

ShortcutActivationController::ShortcutActivationController(ShortcutListener& listener)
    : listener_(listener)
    , logger_(std::string(applicationIdentifier) + ".dev", "Shortcut")
{
}

ShortcutActivationController::State ShortcutActivationController::reconcile(bool accessGranted,
    const DictationShortcut& shortcut, bool retry)
{
    if (!accessGranted) {
        if (state_ != State::needsAccess || listener_.isRunning())
            listener_.stop();
        state_ = State::needsAccess;
        selectedShortcut_.reset();
        return state_;
    }
    // A failed start is kept for the same shortcut until a retry is asked; ready is kept only
    // while the listener still runs, so a listener that stopped on its own is restarted.
    const bool unchanged = !retry && selectedShortcut_ == shortcut;
    if (unchanged && (state_ == State::failed || (state_ == State::ready && listener_.isRunning())))
        return state_;
    activate(shortcut);
    return state_;
}

void ShortcutActivationController::activate(const DictationShortcut& shortcut)
{
    selectedShortcut_ = shortcut;
    listener_.stop();
    const bool started = listener_.start(shortcut);
    // A true from start is not enough: the listener must also report that it runs.
    state_ = started && listener_.isRunning() ? State::ready : State::failed;
    if (state_ == State::failed)
        listener_.stop();
    logger_.info(std::string("Shortcut listener activation: ") + (state_ == State::ready ? "true" : "false"));
}

} // namespace lirra::platform
