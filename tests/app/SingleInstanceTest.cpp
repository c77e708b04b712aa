/*
 * Tests the single-instance guard that runs over a local socket. A first instance listens at a
 * name, and a later start that forwards to that name makes the first run its activation callback.
 * Two tests that only run as root check two more things: the folder chosen for the socket when no
 * runtime folder is set, and that a listener owned by another user is not taken for a running
 * instance.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "EventLoop.h"
#include "app/SingleInstance.h"

namespace lirra::app {
namespace {

TEST(SingleInstanceTest, ALaterStartBringsTheFirstForwardAndEnds)
{
    QTemporaryDir folder;
    const QString name = QDir(folder.path()).filePath("instance.socket");
    SingleInstance first(name);
    int activations = 0;
    ASSERT_TRUE(first.listen([&activations] { ++activations; }));

    SingleInstance second(name);
    EXPECT_TRUE(second.forwardToRunningInstance());
    // waitUntil runs the Qt event loop, so the first instance can accept the connection and call
    // back.
    EXPECT_TRUE(testing::waitUntil([&activations] { return activations == 1; }));
}

// Without a session runtime folder Qt makes its own in the temporary folder, and gives none when
// another user made that one first.
TEST(SingleInstanceTest, WithoutARuntimeFolderTheSocketStaysInAFolderOnlyTheUserCanWriteTo)
{
    // Only root can give the folder to another user with chown, so the test is skipped for anyone
    // else.
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give the runtime folder's place to another user";
    QTemporaryDir temporary, home;
    // Creates in advance, under the test's TMPDIR, a folder named runtime- plus the user name,
    // falling back to "root". It is then given to another owner, so that folder cannot be used.
    const QString taken = QDir(temporary.path()).filePath("runtime-" + QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "root" : qgetenv("USER")));
    ASSERT_TRUE(QDir().mkdir(taken));
    ASSERT_EQ(::chown(taken.toLocal8Bit().constData(), 65534, 65534), 0);
    // The environment is saved, set up for defaultName, and restored right after the call, so the
    // rest of the test run sees its original values.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), config = qgetenv("XDG_CONFIG_HOME"), tmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("TMPDIR", temporary.path().toUtf8());
    const QString name = SingleInstance::defaultName();
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CONFIG_HOME", config);
    tmp.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);

    const QString folder = QFileInfo(name).absolutePath();
    // The chosen folder must not be the one under the test's temporary folder. lstat does not
    // follow a link, so it must be a real folder, owned by this user, with no group or other write
    // bits (022).
    EXPECT_FALSE(folder.startsWith(temporary.path())) << name.toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(folder.toLocal8Bit().constData(), &status), 0) << folder.toStdString();
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(status.st_mode & 022, 0u) << "others may write in " << folder.toStdString();
}

// A socket of another user's at the instance's address (as in a shared temporary folder) must not
// make every start of Lirra end at once.
TEST(SingleInstanceTest, AnotherUsersSocketIsNotARunningInstance)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can start the other user's listener";
    QTemporaryDir folder;
    // The folder is made writable by others, so a process running as another user can bind its
    // socket there.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString name = QDir(folder.path()).filePath("instance.socket");
    QProcess other;
    // setpriv runs Python as another user. It binds the socket, opens its mode to 0777 so this
    // process can connect, prints "ready" and accepts connections forever.
    other.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                               "import os, socket, sys, time\n"
                               "s = socket.socket(socket.AF_UNIX)\n"
                               "s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o777); s.listen()\n"
                               "print('ready', flush=True)\n"
                               "while True: s.accept()\n",
                               name });
    // Waits up to 10 s for "ready", so the socket exists before the forward is tried.
    ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().toStdString();

    SingleInstance start(name);
    // Even though the socket accepts connections, forwarding must report no running instance.
    EXPECT_FALSE(start.forwardToRunningInstance());
    // The listener loops forever, so it is killed and reaped here.
    other.kill();
    other.waitForFinished();
}

} // namespace
} // namespace lirra::app
