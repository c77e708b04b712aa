/*
 * Draws the tray icon for each state and keeps the icon and its menu in step with the app model.
 * The constructor builds the context menu, connects the app's and the update checker's change
 * signals to refresh, and shows the icon. refresh updates the tooltip and the update item's
 * enabled state. It redraws the icon only when look returns a new state. A click or double-click
 * places the panel window and shows it.
 */
#include "app/TrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "app/AppModel.h"

namespace lirra::app {

namespace {

const QColor accent(210, 92, 59);
const QColor ink(41, 41, 41);
const QColor recordingRed(184, 59, 54);

// The logo's sound bars on a round badge, coloured by state.
QPixmap drawIcon(TrayIcon::Look look, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // Recording gets the red badge, busy the ink badge, and idle and attention the accent badge.
    const QColor badge = look == TrayIcon::Look::recording ? recordingRed : look == TrayIcon::Look::busy ? ink : accent;
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge);
    painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.26, s * 0.26);

    painter.setBrush(Qt::white);
    // Each bar is centred on the middle line. At size 32, the second bar is 16.64 pixels tall,
    // runs from y 7.68 to 24.32, and starts at x 11.84.
    const qreal heights[] = { 0.28, 0.52, 0.36, 0.46 };
    for (int i = 0; i < 4; ++i) {
        const qreal h = s * heights[i];
        painter.drawRoundedRect(QRectF(s * (0.2 + i * 0.17), s * 0.5 - h / 2, s * 0.1, h), s * 0.05, s * 0.05);
    }
    // Attention adds a yellow dot at the top right with an exclamation mark drawn as a line and a
    // point.
    if (look == TrayIcon::Look::attention) {
        painter.setBrush(QColor(250, 200, 60));
        painter.drawEllipse(QRectF(s * 0.58, s * 0.0, s * 0.42, s * 0.42));
        painter.setPen(QPen(ink, s * 0.07, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s * 0.79, s * 0.08), QPointF(s * 0.79, s * 0.24));
        painter.drawPoint(QPointF(s * 0.79, s * 0.33));
    }
    return pixmap;
}

} // namespace

TrayIcon::TrayIcon(AppModel& app, QWindow& panel, std::function<void()> quit, QObject* parent)
    : QObject(parent), app_(app), panel_(panel), menu_(new QMenu)
{
    // Some panels only offer a menu: it opens the same places.
    menu_->addAction(tr("Open Lirra"), &app_, &AppModel::openMainWindow);
    menu_->addAction(tr("Settings"), &app_, [this] { app_.openSettings(app_.settingsPage()); });
    checkForUpdates_ = menu_->addAction(tr("Check for Updates\u2026"), app_.updates(),
                                        &updates::UpdateCoordinator::checkForUpdates);
    connect(app_.updates(), &updates::UpdateCoordinator::changed, this, &TrayIcon::refresh);
    menu_->addSeparator();
    menu_->addAction(tr("Quit Lirra"), this, std::move(quit));
    tray_.setContextMenu(menu_);

    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showPanel();
    });
    connect(&app_, &AppModel::changed, this, &TrayIcon::refresh);
    // Set once here because refresh only swaps the icon when the look differs from shown_, which
    // starts as idle.
    tray_.setIcon(icon(shown_));
    refresh();
    tray_.show();
}

TrayIcon::~TrayIcon()
{
    delete menu_;
}

bool TrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayIcon::Look TrayIcon::look(const AppModel& app)
{
    // Checked in order, so the recording and busy phases win over the route. Attention shows only
    // when neither of them applies.
    const DictationPhase phase = app.snapshot().phase;
    if (phase == DictationPhase::starting || phase == DictationPhase::recording)
        return Look::recording;
    if (phase == DictationPhase::preparing || phase == DictationPhase::transcribing || phase == DictationPhase::cleaning
        || phase == DictationPhase::inserting)
        return Look::busy;
    if (phase == DictationPhase::failed || phase == DictationPhase::unprepared || app.route() != AppRoute::workspace)
        return Look::attention;
    return Look::idle;
}

QIcon TrayIcon::icon(Look look)
{
    QIcon icon;
    // One pixmap per common tray size, so QIcon can pick the closest instead of scaling one image.
    for (int size : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(drawIcon(look, size));
    return icon;
}

void TrayIcon::refresh()
{
    tray_.setToolTip(tr("Lirra \u2014 ") + app_.statusTitle());
    checkForUpdates_->setEnabled(app_.updates()->canCheck());
    if (const Look now = look(app_); now != shown_) {
        shown_ = now;
        tray_.setIcon(icon(now));
    }
}

// Beside the icon when the panel tells where it is, else under the pointer.
void TrayIcon::showPanel()
{
    QRect anchor = tray_.geometry();
    if (anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint origin(anchor.center().x() - panel_.width() / 2, anchor.bottom() + 4);
    // A panel that would run past the bottom of the work area opens above the anchor instead.
    if (origin.y() + panel_.height() > area.bottom())
        origin.setY(anchor.top() - panel_.height() - 4);
    // Clamping keeps a 4 pixel margin inside the work area. For example, with an area of 0 to 1919
    // and a 400 wide panel, x stays between 4 and 1515.
    origin.setX(std::clamp(origin.x(), area.left() + 4, area.right() - panel_.width() - 4));
    origin.setY(std::clamp(origin.y(), area.top() + 4, area.bottom() - panel_.height() - 4));
    panel_.setPosition(origin);
    panel_.show();
    panel_.requestActivate();
}

} // namespace lirra::app
