#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "app/AppServices.h"
#include "app/RecordingPanelModel.h"

class QQmlEngine;
class QQuickWindow;
class QScreen;

namespace lirra::app {

// The floating capsule at the top centre of the screen that shows a dictation in progress. It
// never takes focus and lets every click through: the text is on its way to another window.
class RecordingIndicatorPanel final : public QObject, public RecordingIndicator {
    Q_OBJECT
public:
    // Room left between the top of the screen's work area and the capsule.
    static constexpr int topMargin = 8;

    explicit RecordingIndicatorPanel(QQmlEngine& engine, QObject* parent = nullptr);
    ~RecordingIndicatorPanel() override;

    void update(const DictationSnapshot& snapshot, bool showsLiveText) override;

    RecordingPanelModel& model() { return model_; }
    QQuickWindow* window() const { return window_.get(); }

private:
    void position();
    QScreen* screen() const;
    void shapeToCapsule();

    RecordingPanelModel model_;
    std::unique_ptr<QQuickWindow> window_;
    // The screen the panel is on while it is shown, so a re-position keeps it there.
    std::optional<QString> screenName_;
};

} // namespace lirra::app
