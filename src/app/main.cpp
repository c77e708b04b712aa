// lirra: the desktop application. One instance per user session lives in the tray; a second
// start brings the first one's window forward.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>

#include "app/DesktopApplication.h"
#include "app/LinuxServices.h"
#include "app/SingleInstance.h"
#include "platform/BrokenPipes.h"
#include "updates/Relaunch.h"

int main(int argc, char** argv)
{
    lirra::platform::ignoreBrokenPipes();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lirra"));
    QApplication::setDesktopFileName(QStringLiteral("app.lirra.Lirra"));
    // Closing the main window leaves Lirra in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Private, offline voice dictation."));
    parser.addHelpOption();
    const QCommandLineOption folder(QStringLiteral("model-folder"),
        QStringLiteral("Use the speech model in DIR in place of the one chosen in the settings."), QStringLiteral("DIR"));
    const QCommandLineOption offline(QStringLiteral("offline"), QStringLiteral("Never use the network."));
    parser.addOptions({ folder, offline });
    parser.process(application);

    // A quit that installed an update names the new version to start, once this one is gone.
    std::optional<std::filesystem::path> relaunch;
    int status = 0;
    try {
        lirra::app::SingleInstance instance(lirra::app::SingleInstance::defaultName());
        if (instance.forwardToRunningInstance())
            return 0;
        lirra::app::LinuxServices services({
            .modelFolder = parser.isSet(folder) ? std::optional(parser.value(folder).toStdString()) : std::nullopt,
            .offline = parser.isSet(offline),
        });
        lirra::app::DesktopApplication desktop(services.appServices());
        services.setQuit([&desktop] { desktop.requestQuit(); });
        instance.listen([&desktop] { desktop.openMainWindow(); });
        desktop.start();
        status = QApplication::exec();
        relaunch = desktop.switchAtQuit();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "lirra: %s\n", failure.what());
        return 1;
    }
    if (relaunch && !lirra::updates::relaunch(*relaunch))
        std::fprintf(stderr, "lirra: the update is installed; start Lirra again to use it\n");
    return status;
}
