/*
 * Builds the desktop shell around one AppModel. It registers the QML types and singletons, loads
 * the main window and the tray panel, and links them to the model and DesktopActions. Every quit,
 * from the panel, the tray or the screens, goes through requestQuit, where the termination
 * delegate may hold back a quit that installs an update. start() must follow construction: it
 * gives that delegate the activity gate and the update check, and then starts the model. The main
 * window's size follows the model's route through sizedForOnboarding_.
 */
#include "app/DesktopApplication.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtQml>
#include <QScreen>

#include "app/AppModel.h"
#include "core/AppRoute.h"
#include "app/DesktopActions.h"
#include "app/RecordingIndicatorPanel.h"
#include "app/ShortcutCapture.h"
#include "app/TrayIcon.h"
#include "platform/ApplicationPaths.h"

namespace lirra::app {

namespace {

// The main window's wanted sizes (setup, home), and the room it leaves on a small screen.
constexpr QSize onboardingWindowSize { 760, 650 };
constexpr QSize mainWindowSize { 800, 860 };
// For example, on an available area of 1280x800 the home size of 800x860 shrinks to 800x760.
constexpr int screenMargin = 40;

} // namespace

DesktopApplication::DesktopApplication(AppServices services)
    : logger_(std::string(platform::applicationIdentifier) + ".dev", "DictationLifecycle")
{
    // All registrations come before the first load, because the QML files use these names when
    // they are created.
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/LirraPalette.qml")), "Lirra", 1, 0, "LirraPalette");
    const QString madeByLirra = QStringLiteral("Made by the application");
    qmlRegisterUncreatableType<AppModel>("Lirra", 1, 0, "AppModel", madeByLirra);
    qmlRegisterUncreatableType<ActivityModel>("Lirra", 1, 0, "ActivityModel", madeByLirra);
    qmlRegisterUncreatableType<CleanupModel>("Lirra", 1, 0, "CleanupModel", madeByLirra);
    qmlRegisterUncreatableType<PermissionController>("Lirra", 1, 0, "PermissionController", madeByLirra);
    qmlRegisterUncreatableType<RecordingPanelModel>("Lirra", 1, 0, "RecordingPanelModel", madeByLirra);
    qmlRegisterUncreatableType<updates::UpdateCoordinator>("Lirra", 1, 0, "UpdateCoordinator", madeByLirra);
    // The indicator is made with the engine and put into `services` before AppModel is built from
    // them. It is shared because both this class and the services hold it.
    indicator_ = std::make_shared<RecordingIndicatorPanel>(engine_);
    services.recordingIndicator = indicator_;
    app_ = std::make_unique<AppModel>(std::move(services));
    desktop_ = std::make_unique<DesktopActions>();
    qmlRegisterSingletonInstance("Lirra", 1, 0, "App", app_.get());
    qmlRegisterSingletonInstance("Lirra", 1, 0, "Desktop", desktop_.get());
    capture_ = std::make_unique<ShortcutCapture>(*app_);
    qmlRegisterSingletonInstance("Lirra", 1, 0, "Capture", capture_.get());

    // qobject_cast gives null when a file's root object is not a window, and the check below turns
    // that into an exception.
    mainWindow_ = qobject_cast<QQuickWindow*>(load("MainWindowView.qml"));
    menuBarPanel_ = qobject_cast<QWindow*>(load("MenuBarView.qml"));
    if (!mainWindow_ || !menuBarPanel_)
        throw std::runtime_error("The main window and the tray panel must be windows");
    // The screens' quit and the panel's quitRequested both reach requestQuit through
    // DesktopActions.
    desktop_->setQuit([this] { requestQuit(); });
    // The signal is declared in QML, so it is connected by its string signature, which is looked
    // up at run time.
    QObject::connect(menuBarPanel_, SIGNAL(quitRequested()), desktop_.get(), SLOT(quit()));
    app_->setOpenMainWindow([this] { openMainWindow(); });
    // Setup and the home screen want windows of different sizes.
    QObject::connect(app_.get(), &AppModel::changed, mainWindow_, [this] {
        // The window is refitted only when the route crosses into or out of onboarding while it is
        // shown. A hidden window is fitted when openMainWindow next shows it.
        const bool onboarding = app_->route() == AppRoute::onboarding;
        if (onboarding != sizedForOnboarding_) {
            sizedForOnboarding_ = onboarding;
            if (mainWindow_->isVisible())
                fitMainWindow();
        }
    });
    tray_ = std::make_unique<TrayIcon>(*app_, *menuBarPanel_, [this] { requestQuit(); });
    // Coming back to Lirra is when a grant given elsewhere shows.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, app_->permissions(),
        [permissions = app_->permissions()](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                permissions->refreshInBackground();
        });
}

// The windows go first: their bindings must never see the coordinator gone.
DesktopApplication::~DesktopApplication()
{
    // The tray was given the panel when it was built, so it goes before the panel is deleted. Both
    // windows are deleted before app_, which members destroy before the engine.
    tray_.reset();
    delete menuBarPanel_;
    delete mainWindow_;
}

QObject* DesktopApplication::load(const char* file)
{
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qml/") + QLatin1String(file)));
    QObject* object = component.create();
    if (!object)
        throw std::runtime_error("Could not load " + std::string(file) + ": " + component.errorString().toStdString());
    // With the engine as parent, each loaded object goes with the engine if it has not been
    // deleted before.
    object->setParent(&engine_);
    return object;
}

void DesktopApplication::start()
{
    // requestQuit asks the delegate, which reads this gate and whether the update coordinator has
    // asked for an installation.
    termination_.gate = app_->activityGate();
    termination_.isUpdateInstallation = [updates = app_->updates()] { return updates->installationRequested(); };
    app_->start();
    logger_.notice("Started on the " + app_->routeName().toStdString() + " screen");
    // A first run needs the window; so does a desktop without a tray to find Lirra in.
    if (!app_->setupCompleted() || !tray_->isAvailable())
        openMainWindow();
}

// The size the route wants, within the screen, centred.
void DesktopApplication::fitMainWindow()
{
    const QSize wanted = sizedForOnboarding_ ? onboardingWindowSize : mainWindowSize;
    // Each side is the smaller of the wanted size and the screen's available area minus the
    // margin. The window is then centred on that area: 800x760 on an area at 0,0 of 1280x800 lands
    // at about 239,19.
    const QRect area = mainWindow_->screen()->availableGeometry();
    const QSize size(std::min(wanted.width(), area.width() - screenMargin),
                     std::min(wanted.height(), area.height() - screenMargin));
    mainWindow_->resize(size);
    mainWindow_->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void DesktopApplication::requestQuit()
{
    // Only terminateNow ends the event loop. Any other reply keeps the application running and
    // logs why.
    if (termination_.applicationShouldTerminate() == updates::UpdateTerminationDelegate::TerminateReply::terminateNow)
        QCoreApplication::quit();
    else
        logger_.notice("Quit for the update held back: dictation work is in progress");
}

std::optional<std::filesystem::path> DesktopApplication::switchAtQuit()
{
    return app_->updates()->switchAtQuit();
}

void DesktopApplication::openMainWindow()
{
    // A window that is already shown keeps its size and place, and only a hidden one is refitted
    // to its route.
    if (!mainWindow_->isVisible()) {
        sizedForOnboarding_ = app_->route() == AppRoute::onboarding;
        fitMainWindow();
    }
    // The window is shown, raised and activated, so a window behind others also comes forward.
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
}

} // namespace lirra::app
