#include "app/RecordingIndicatorPanel.h"

#include <stdexcept>

#include <QGuiApplication>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>

namespace lirra::app {

namespace {

constexpr qreal capsuleRadius = 18;

// The capsule's outline as a window shape: without a compositor, a transparent window would
// show black corners.
QRegion capsuleRegion(QSize size, bool squareTop)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), capsuleRadius, capsuleRadius);
    if (squareTop)
        path.addRect(QRectF(0, 0, size.width(), size.height() / 2.0));
    return QRegion(path.simplified().toFillPolygon().toPolygon());
}

} // namespace

RecordingIndicatorPanel::RecordingIndicatorPanel(QQmlEngine& engine, QObject* parent) : QObject(parent)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/RecordingIndicatorView.qml")));
    QObject* root = component.createWithInitialProperties({ { QStringLiteral("panel"), QVariant::fromValue(&model_) } });
    window_.reset(qobject_cast<QQuickWindow*>(root));
    if (!window_)
        throw std::runtime_error("The recording indicator could not be created: " + component.errorString().toStdString());
    // Override-redirect: no window manager decorates, moves or focuses it.
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint);
    window_->setTitle(QObject::tr("Lirra recording"));

    const auto reposition = [this] {
        if (window_->isVisible())
            position();
    };
    // The capsule grows with its text and stays centred.
    connect(window_.get(), &QWindow::widthChanged, this, reposition);
    connect(window_.get(), &QWindow::heightChanged, this, [this] { shapeToCapsule(); });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, reposition);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, reposition);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, reposition);
}

RecordingIndicatorPanel::~RecordingIndicatorPanel() = default;

void RecordingIndicatorPanel::update(const DictationSnapshot& snapshot, bool showsLiveText)
{
    model_.setIndicator(RecordingIndicatorState(snapshot, showsLiveText));
    if (!model_.indicator().isVisible()) {
        window_->hide();
        screenName_.reset();
        return;
    }
    if (window_->isVisible())
        return;
    position();
    model_.renewRecordingID();
    window_->show();
}

// The remembered screen while shown; else the primary screen; else the first one.
QScreen* RecordingIndicatorPanel::screen() const
{
    const auto screens = QGuiApplication::screens();
    if (screenName_)
        for (QScreen* candidate : screens)
            if (candidate->name() == *screenName_)
                return candidate;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    return screens.isEmpty() ? nullptr : screens.first();
}

// X11 tells nothing of camera housings: the capsule sits just below the top of the work area.
void RecordingIndicatorPanel::position()
{
    QScreen* target = screen();
    if (!target)
        return;
    screenName_ = target->name();
    model_.setNotch(0, 0);
    const QRect frame = target->geometry();
    const QRect visible = target->availableGeometry();
    window_->setScreen(target);
    window_->setPosition(frame.center().x() - window_->width() / 2, visible.top() + topMargin);
    shapeToCapsule();
}

void RecordingIndicatorPanel::shapeToCapsule()
{
    window_->setMask(capsuleRegion(window_->size(), model_.notchHeight() > 0));
}

} // namespace lirra::app
