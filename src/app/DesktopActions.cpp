/*
 * Carries out what the QML screens ask of the desktop: copying text, giving the program's path,
 * opening its folder, and wording where and when a dictation went. describeDictation builds its
 * line from relativeTime and a locale date.
 */
#include "app/DesktopActions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QGuiApplication>
#include <QLocale>
#include <QStringList>

namespace lirra::app {

void DesktopActions::copyText(const QString& text) const
{
    QGuiApplication::clipboard()->setText(text);
}

QString DesktopActions::applicationPath() const
{
    return QCoreApplication::applicationFilePath();
}

void DesktopActions::showApplicationFolder() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath()));
}

QString DesktopActions::describeDictation(const QString& appName, const QDateTime& date) const
{
    QStringList parts;
    // Each part is optional: an empty name and an invalid date give an empty string, and a name
    // alone gives no separator.
    if (!appName.isEmpty())
        parts << appName;
    if (date.isValid()) {
        parts << relativeTime(date, QDateTime::currentDateTime());
        parts << QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString DesktopActions::relativeTime(const QDateTime& date, const QDateTime& now)
{
    // A date later than `now` gives negative seconds and so reads "just now". For 7200 seconds the
    // hour branch gives "2 hours ago", and 90 seconds gives the singular "1 minute ago".
    const qint64 seconds = date.secsTo(now);
    const auto ago = [](qint64 count, const char* unit) {
        return QStringLiteral("%1 %2%3 ago").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
    };
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return ago(seconds / 60, "minute");
    if (seconds < 86400)
        return ago(seconds / 3600, "hour");
    if (seconds < 7 * 86400)
        return ago(seconds / 86400, "day");
    // Each unit truncates: 13 days is "1 week ago", and 364 days falls to the month branch as "12
    // months ago".
    if (seconds < 30 * 86400)
        return ago(seconds / (7 * 86400), "week");
    if (seconds < 365 * 86400)
        return ago(seconds / (30 * 86400), "month");
    return ago(seconds / (365 * 86400), "year");
}

} // namespace lirra::app
