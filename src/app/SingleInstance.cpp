#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/ApplicationPaths.h"

namespace lirra::app {

namespace {

constexpr int answerMilliseconds = 1000;
const QByteArray knock = "activate\n";

// Whether the other end of a connected local socket runs as this user: a socket of another
// user's must neither end this start nor bring this instance forward.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

// In the runtime folder, which only the user can enter (Qt makes and checks one when the session
// has none); failing that in Lirra's settings folder, never in a folder others can write to.
QString SingleInstance::defaultName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QString::fromStdString(platform::configFolder().string());
        if (!QDir(folder).exists() && QDir().mkpath(folder))
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QDir(folder).filePath(QStringLiteral("app.lirra.Lirra-%1.socket").arg(::getuid()));
}

bool SingleInstance::forwardToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(answerMilliseconds))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor()))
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
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [socket, activate] {
                if (socket->readAll().contains(knock.trimmed()))
                    activate();
            });
        }
    });
    return true;
}

} // namespace lirra::app
