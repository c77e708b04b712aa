#pragma once

#include <functional>

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWindow;

namespace lirra::app {

class AppModel;

// Lirra's place in the panel of the desktop: an icon that shows the state, whose tooltip
// reads "Lirra — " and the status title, and whose click opens the small panel beside it.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum class Look { idle, recording, busy, attention };

    TrayIcon(AppModel& app, QWindow& panel, std::function<void()> quit, QObject* parent = nullptr);
    ~TrayIcon() override;

    bool isAvailable() const;
    static Look look(const AppModel& app);
    static QIcon icon(Look look);

private:
    void refresh();
    void showPanel();

    AppModel& app_;
    QWindow& panel_;
    QSystemTrayIcon tray_;
    QMenu* menu_;
    QAction* checkForUpdates_;
    Look shown_ = Look::idle;
};

} // namespace lirra::app
