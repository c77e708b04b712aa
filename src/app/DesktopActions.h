#pragma once

#include <functional>

#include <QDateTime>
#include <QObject>
#include <QString>

namespace lirra::app {

// What the screens ask of the desktop itself: the clipboard, and how a moment reads.
class DesktopActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString applicationPath READ applicationPath CONSTANT)
public:
    using QObject::QObject;

    Q_INVOKABLE void copyText(const QString& text) const;
    // "Kate · 5 minutes ago · 13 Dec 2026, 09:20": where a dictation went and when.
    Q_INVOKABLE QString describeDictation(const QString& appName, const QDateTime& date) const;

    // The running program, for help that asks the user to find it.
    QString applicationPath() const;
    Q_INVOKABLE void showApplicationFolder() const;

    // "just now", "1 minute ago", "3 hours ago", "2 days ago" against `now`.
    static QString relativeTime(const QDateTime& date, const QDateTime& now);

    // How the application quits; installed by its owner.
    void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }

public slots:
    void quit() const
    {
        if (quit_)
            quit_();
    }

private:
    std::function<void()> quit_;
};

} // namespace lirra::app
