#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "core/DictationShortcut.h"

class QKeyEvent;

namespace lirra::app {

class AppModel;

// The "Record a shortcut" dialog's key capture. While it runs it sees every key Lirra's windows
// receive (the global listener is paused meanwhile): a key pressed with modifiers, or a right
// modifier key pressed and released on its own, becomes the candidate when the shortcut rules
// allow it; Escape cancels.
class ShortcutCapture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool hasCandidate READ hasCandidate NOTIFY changed)
    Q_PROPERTY(QString candidateName READ candidateName NOTIFY changed)
    Q_PROPERTY(QString candidateSpokenName READ candidateSpokenName NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    static constexpr std::uint16_t escapeKeyCode = 53;
    static constexpr const char* reservedMessage
        = "Choose another combination. Plain keys and common system/editing shortcuts are reserved.";

    explicit ShortcutCapture(AppModel& app, QObject* parent = nullptr);

    bool active() const { return active_; }
    bool hasCandidate() const { return candidate_.has_value(); }
    QString candidateName() const;
    QString candidateSpokenName() const;
    QString error() const;
    const std::optional<DictationShortcut>& candidate() const { return candidate_; }

    Q_INVOKABLE void begin();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void save();

    // One key event, in the shortcut's key codes; false when the event is not the capture's.
    void keyDown(std::uint16_t keyCode, ShortcutModifiers modifiers, const std::string& label, bool isRepeat);
    void keyUp(std::uint16_t keyCode, ShortcutModifiers modifiers);

    // "F5" for the function keys; else the key's own name.
    static std::string keyLabel(std::uint16_t keyCode, const QString& qtName);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void capture(DictationShortcut shortcut);
    void finish();

    AppModel& app_;
    bool active_ = false;
    std::optional<DictationShortcut> candidate_;
    std::optional<std::string> error_;
    // A right modifier key pressed with nothing else held: it counts once released alone.
    std::optional<std::uint16_t> loneModifier_;
};

} // namespace lirra::app
