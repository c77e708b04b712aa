/*
 * Records a dictation shortcut from live key events. begin installs an application-wide event
 * filter and tells the app model a capture is running. eventFilter maps each Qt key event to the
 * shortcut's key codes and passes it to keyDown or keyUp. These either capture a key with its
 * modifiers or remember a lone modifier until it is released. capture keeps a valid shortcut as
 * the candidate, or else sets the reserved message, and cancel or save end the capture through
 * finish.
 */
#include "app/ShortcutCapture.h"

#include <array>
#include <utility>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>

#include "app/AppModel.h"
#include "app/QtText.h"
#include "platform/x11/KeyCodeTable.h"

// Xlib's event-type macros would shadow QEvent's names.
#undef KeyPress
#undef KeyRelease

namespace lirra::app {

namespace {

// Looked up by key code before Qt's own name is used; a code not in this table falls through to
// the upper-cased Qt name.
constexpr std::array<std::pair<std::uint16_t, const char*>, 12> functionKeyLabels {{
    { 122, "F1" }, { 120, "F2" }, { 99, "F3" }, { 118, "F4" }, { 96, "F5" }, { 97, "F6" },
    { 98, "F7" }, { 100, "F8" }, { 101, "F9" }, { 109, "F10" }, { 103, "F11" }, { 111, "F12" },
}};

ShortcutModifiers modifiersOf(Qt::KeyboardModifiers held)
{
    ShortcutModifiers modifiers;
    if (held & Qt::ControlModifier)
        modifiers = modifiers | ShortcutModifiers::control;
    if (held & Qt::AltModifier)
        modifiers = modifiers | ShortcutModifiers::option;
    if (held & Qt::ShiftModifier)
        modifiers = modifiers | ShortcutModifiers::shift;
    if (held & Qt::MetaModifier)
        modifiers = modifiers | ShortcutModifiers::command;
    return modifiers;
}

} // namespace

ShortcutCapture::ShortcutCapture(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

QString ShortcutCapture::candidateName() const
{
    return candidate_ ? toQString(candidate_->displayName()) : QString();
}

QString ShortcutCapture::candidateSpokenName() const
{
    return candidate_ ? toQString(candidate_->displayName()) : tr("Press your shortcut");
}

QString ShortcutCapture::error() const
{
    return toQString(error_);
}

void ShortcutCapture::begin()
{
    // A second begin while active, or any begin while settings cannot change, does nothing, so the
    // filter is never installed twice.
    if (active_ || !app_.canChangeSettings())
        return;
    active_ = true;
    candidate_.reset();
    error_.reset();
    loneModifier_.reset();
    app_.setCapturingShortcut(true);
    QCoreApplication::instance()->installEventFilter(this);
    emit changed();
}

void ShortcutCapture::cancel()
{
    finish();
}

void ShortcutCapture::save()
{
    if (!active_ || !candidate_)
        return;
    // Copied first, so the app model hears that capturing is off before it receives the new
    // shortcut.
    const DictationShortcut chosen = *candidate_;
    finish();
    app_.setShortcut(chosen);
}

void ShortcutCapture::finish()
{
    if (!active_)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    active_ = false;
    loneModifier_.reset();
    app_.setCapturingShortcut(false);
    emit changed();
}

void ShortcutCapture::keyDown(std::uint16_t keyCode, ShortcutModifiers modifiers, const std::string& label, bool isRepeat)
{
    if (isRepeat)
        return;
    if (keyCode == escapeKeyCode) {
        cancel();
        return;
    }
    if (platform::isModifierKey(keyCode)) {
        // Alone means: no modifier held but the one this key makes.
        const bool alone = modifiers == ShortcutModifiers() || modifiers == platform::modifierOfKey(keyCode);
        // For example, a modifier key pressed with only its own modifier held is remembered, while
        // one pressed with Control also held clears any earlier lone modifier.
        loneModifier_ = alone ? std::optional(keyCode) : std::nullopt;
        return;
    }
    // An ordinary key ends a lone-modifier candidate, so releasing that modifier later captures
    // nothing.
    loneModifier_.reset();
    capture({ .keyCode = keyCode, .modifiers = modifiers, .keyLabel = label, .modifierOnly = false });
}

void ShortcutCapture::keyUp(std::uint16_t keyCode, ShortcutModifiers modifiers)
{
    // Counts only when the released key is the remembered one and nothing else is held;
    // eventFilter has already cleared this key's own modifier bit.
    const bool releasedAlone = loneModifier_ == keyCode && modifiers.isEmpty();
    loneModifier_.reset();
    if (!releasedAlone)
        return;
    // A lone modifier becomes a shortcut only through a preset with its key code; a modifier
    // without a preset is ignored.
    for (const DictationShortcut& preset : DictationShortcut::presets())
        if (preset.keyCode == keyCode) {
            capture(preset);
            return;
        }
}

void ShortcutCapture::capture(DictationShortcut shortcut)
{
    // An invalid shortcut also drops any earlier candidate, so save does nothing until a valid one
    // is pressed.
    if (shortcut.isValid()) {
        candidate_ = std::move(shortcut);
        error_.reset();
    } else {
        candidate_.reset();
        error_ = reservedMessage;
    }
    emit changed();
}

std::string ShortcutCapture::keyLabel(std::uint16_t keyCode, const QString& qtName)
{
    for (const auto& [code, label] : functionKeyLabels)
        if (code == keyCode)
            return label;
    return qtName.toUpper().toStdString();
}

// Key events reach Lirra's focused window; on X11 their native virtual key is the keysym.
bool ShortcutCapture::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto keyCode = platform::keyCodeForKeysym(static_cast<KeySym>(key->nativeVirtualKey()));
    if (!keyCode)
        return true;
    // A key's own modifier is not part of what is held while it goes down.
    ShortcutModifiers held = modifiersOf(key->modifiers());
    if (event->type() == QEvent::KeyPress) {
        const QString name = QKeySequence(key->key()).toString(QKeySequence::PortableText);
        keyDown(*keyCode, held, keyLabel(*keyCode, name), key->isAutoRepeat());
    } else if (!key->isAutoRepeat()) {
        // Clearing the released key's own bit lets keyUp see an empty set when that modifier was
        // the only one down.
        held.rawValue &= ~platform::modifierOfKey(*keyCode).rawValue;
        keyUp(*keyCode, held);
    }
    // Every key event is consumed while the capture runs, so none reach the focused control.
    return true;
}

} // namespace lirra::app
