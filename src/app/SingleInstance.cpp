#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace lirra::app {

namespace {

constexpr int answerMilliseconds = 1000;
const QByteArray knock = "activate\n";

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

// In the runtime folder, which only the user can enter; else the temporary folder, per user.
QString SingleInstance::defaultName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("app.lirra.Lirra-%1.socket").arg(::getuid()));
}

bool SingleInstance::forwardToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(answerMilliseconds))
        return false;
    socket.write(knock);
    socket.waitForBytesWritten(answerMilliseconds);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void()> activate)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a crashed instance answers nobody: take its place.
    QLocalServer::removeServer(name_);
    if (!server_.listen(name_))
        return false;
    connect(&server_, &QLocalServer::newConnection, this, [this, activate = std::move(activate)] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [socket, activate] {
                if (socket->readAll().contains(knock.trimmed()))
                    activate();
            });
        }
    });
    return true;
}

} // namespace lirra::app
