#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QQmlApplicationEngine>

#include "app/AppServices.h"
#include "log/Logger.h"
#include "updates/UpdateTerminationDelegate.h"

class QQuickWindow;
class QWindow;

namespace lirra::app {

class AppModel;
class DesktopActions;
class RecordingIndicatorPanel;
class ShortcutCapture;
class TrayIcon;

// Lirra's surfaces around one coordinator: the main window, the tray icon with its panel and the
// recording indicator, all drawn by QML over the coordinator.
class DesktopApplication {
public:
    // `services` gets the indicator panel filled in here.
    explicit DesktopApplication(AppServices services);
    ~DesktopApplication();

    // Connects the shortcut and the session, and shows the main window when it is needed.
    void start();

    AppModel& app() { return *app_; }
    QQuickWindow& mainWindow() { return *mainWindow_; }
    QWindow& menuBarPanel() { return *menuBarPanel_; }
    RecordingIndicatorPanel& indicator() { return *indicator_; }
    ShortcutCapture& capture() { return *capture_; }

    void openMainWindow();
    // Every quit goes through here: an ordinary quit ends the event loop at once; one that
    // installs an update only when no dictation work holds the gate.
    void requestQuit();
    // After the event loop ends: the new version to start when this quit installed an update.
    std::optional<std::filesystem::path> switchAtQuit();

private:
    QObject* load(const char* file);
    void fitMainWindow();

    log::Logger logger_;
    QQmlApplicationEngine engine_;
    std::shared_ptr<RecordingIndicatorPanel> indicator_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<DesktopActions> desktop_;
    std::unique_ptr<ShortcutCapture> capture_;
    QQuickWindow* mainWindow_ = nullptr;
    QWindow* menuBarPanel_ = nullptr;
    std::unique_ptr<TrayIcon> tray_;
    updates::UpdateTerminationDelegate termination_;
    bool sizedForOnboarding_ = false;
};

} // namespace lirra::app
