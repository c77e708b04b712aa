/*
 * Declares the QObject that exposes the recording indicator to QML. Four properties read from the
 * single indicator state and share indicatorChanged. The recording identifier and the notch size
 * each have their own signal, so changing one group does not refresh the others.
 */
#pragma once

#include <QObject>
#include <QString>

#include "core/RecordingIndicatorState.h"
#include "core/Uuid.h"

namespace lirra::app {

// What the floating recording indicator shows.
class RecordingPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase NOTIFY indicatorChanged)
    Q_PROPERTY(QString label READ label NOTIFY indicatorChanged)
    Q_PROPERTY(QString text READ text NOTIFY indicatorChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY indicatorChanged)
    Q_PROPERTY(QString recordingID READ recordingID NOTIFY recordingIDChanged)
    Q_PROPERTY(double notchWidth READ notchWidth NOTIFY notchChanged)
    Q_PROPERTY(double notchHeight READ notchHeight NOTIFY notchChanged)

public:
    // Only the newest words of a long live transcript are worth the room.
    static constexpr int shownTextLength = 240;

    explicit RecordingPanelModel(QObject* parent = nullptr);

    const RecordingIndicatorState& indicator() const { return indicator_; }
    void setIndicator(RecordingIndicatorState indicator);
    void renewRecordingID();
    void setNotch(double width, double height);

    QString phase() const;
    QString label() const;
    QString text() const;
    bool recording() const;
    QString recordingID() const;
    double notchWidth() const { return notchWidth_; }
    double notchHeight() const { return notchHeight_; }

signals:
    void indicatorChanged();
    void recordingIDChanged();
    void notchChanged();

private:
    // Starts as the initial snapshot with live text off, set in the constructor's initialiser
    // list.
    RecordingIndicatorState indicator_;
    // Random from construction on; only renewRecordingID replaces it, and it emits its own signal.
    Uuid recordingID_ = Uuid::random();
    // Both stay zero until setNotch is given a size.
    double notchWidth_ = 0;
    double notchHeight_ = 0;
};

} // namespace lirra::app
