// Qt Quick Test runner for the screens' own logic: the QML files are loaded from the
// application's resources with the singletons the screens expect.
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

#include "app/DesktopActions.h"

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/LirraPalette.qml")), "Lirra", 1, 0, "LirraPalette");
        qmlRegisterSingletonInstance("Lirra", 1, 0, "Desktop", &desktop_);
        engine->addImportPath(QStringLiteral("qrc:/"));
    }

private:
    lirra::app::DesktopActions desktop_;
};

QUICK_TEST_MAIN_WITH_SETUP(AppQuickTests, Setup)

#include "QuickTestMain.moc"
