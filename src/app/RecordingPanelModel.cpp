/*
 * Holds the floating indicator's state for QML and derives its properties from it. Each setter
 * compares before storing, so a signal fires only on a real change. Phase, label, text and
 * recording are all computed on read from the one stored indicator state.
 */
#include "app/RecordingPanelModel.h"

#include "app/QtText.h"

namespace lirra::app {

RecordingPanelModel::RecordingPanelModel(QObject* parent)
    : QObject(parent), indicator_(DictationSnapshot::initial(), false)
{
}

void RecordingPanelModel::setIndicator(RecordingIndicatorState indicator)
{
    // Equal state is dropped, so bindings on the four indicator properties are not refreshed for
    // nothing.
    if (indicator == indicator_)
        return;
    indicator_ = std::move(indicator);
    emit indicatorChanged();
}

void RecordingPanelModel::renewRecordingID()
{
    recordingID_ = Uuid::random();
    emit recordingIDChanged();
}

void RecordingPanelModel::setNotch(double width, double height)
{
    if (width == notchWidth_ && height == notchHeight_)
        return;
    notchWidth_ = width;
    notchHeight_ = height;
    emit notchChanged();
}

QString RecordingPanelModel::phase() const
{
    return toQString(rawValue(indicator_.phase));
}

QString RecordingPanelModel::label() const
{
    return toQString(indicator_.label());
}

// The last characters of the live text (whole code points).
QString RecordingPanelModel::text() const
{
    const QString text = toQString(indicator_.text);
    // Counting in UCS-4 keeps the cut from splitting a surrogate pair. For example, with 300 code
    // points the last 240 are kept, starting at index 60.
    const auto codePoints = text.toUcs4();
    if (codePoints.size() <= shownTextLength)
        return text;
    return QString::fromUcs4(codePoints.constData() + (codePoints.size() - shownTextLength), shownTextLength);
}

bool RecordingPanelModel::recording() const
{
    return indicator_.phase == DictationPhase::recording;
}

QString RecordingPanelModel::recordingID() const
{
    return toQString(recordingID_.string());
}

} // namespace lirra::app
