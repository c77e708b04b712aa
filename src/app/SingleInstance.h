#pragma once

#include <functional>

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace lirra::app {

// One Lirra per user session: two would fight over the shortcut and the files. The first
// instance listens on a socket in the user's runtime folder; a later start asks it to come
// forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);

    // True when another instance answered (it has been asked to come forward).
    bool forwardToRunningInstance();
    // Starts listening; `activate` runs whenever a later start knocks.
    bool listen(std::function<void()> activate);

    static QString defaultName();

private:
    QString name_;
    QLocalServer server_;
};

} // namespace lirra::app
