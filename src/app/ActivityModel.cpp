/*
 * Loads the dictation usage record once at construction, keeps it in memory and writes it back
 * through the store whenever save is called. It exposes totals, a formatted time-saved string and
 * recent dictations to Qt properties. A failed load turns off every later write and sets a fixed
 * error message. Each save first takes a lease from the shared update gate. If a save fails, one
 * lease is kept, which holds updates back until a later save succeeds and releases it.
 */
#include "app/ActivityModel.h"
#include "app/QtText.h"

#include <cmath>

#include <QDateTime>
#include <QVariantMap>

#include "app/Publish.h"

namespace lirra::app {

namespace {

QString formatTimeSaved(double seconds)
{
    // Zero or negative input reads "0m", and anything under a minute reads "<1m".
    if (seconds <= 0)
        return QStringLiteral("0m");
    if (seconds < 60)
        return QStringLiteral("<1m");
    // Minutes round down. For example, 3725 seconds gives 62 minutes, shown as "1h 2m", and 150
    // seconds gives "2m".
    const auto minutes = static_cast<qint64>(std::floor(seconds / 60));
    if (minutes >= 60)
        return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1m").arg(minutes);
}

QVariantMap entry(const RecentDictation& dictation)
{
    QVariantMap map{
        {QStringLiteral("id"), QString::fromStdString(dictation.id.string())},
        {QStringLiteral("text"), QString::fromStdString(dictation.text)},
        {QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    dictation.date.time_since_epoch())
                                                                    .count())},
        {QStringLiteral("recordingSeconds"), dictation.recordingSeconds},
    };
    // An absent optional field leaves its key out of the map instead of inserting a value.
    auto addPresent = [&map](const char* key, const std::optional<std::string>& value) {
        if (value)
            map.insert(QString::fromLatin1(key), QString::fromStdString(*value));
    };
    addPresent("originalText", dictation.originalText);
    addPresent("appName", dictation.appName);
    addPresent("bundleIdentifier", dictation.bundleIdentifier);
    return map;
}

} // namespace

ActivityModel::ActivityModel(platform::DictationActivityStore store, bool historyEnabled,
                             std::shared_ptr<UpdateActivityGate> activityGate, QObject* parent)
    : QObject(parent), activityGate_(std::move(activityGate)), store_(std::move(store))
{
    try {
        // On a read failure data_ keeps its default value and storageReadable_ becomes false, so
        // save returns early for the rest of the run and the existing file is not overwritten.
        data_ = store_.load();
    } catch (const platform::DictationActivityStoreError&) {
        storageReadable_ = false;
        errorMessage_ = std::string(unreadableMessage);
        return;
    }
    // With history turned off, recent entries left in the file are dropped and written back at
    // once.
    if (!historyEnabled && !data_.recent.empty()) {
        data_.clearHistory();
        save();
    }
}

void ActivityModel::setData(DictationActivity data)
{
    data_ = std::move(data);
    emit changed();
}

void ActivityModel::save()
{
    if (!storageReadable_)
        return;
    auto lease = activityGate_->beginWork();
    // If the gate hands out no lease, nothing is written and the error message is left as it was.
    if (!lease)
        return;
    try {
        store_.save(data_);
    } catch (const platform::DictationActivityStoreError&) {
        // One kept lease is enough to hold updates back.
        if (!unsavedLease_)
            unsavedLease_ = std::move(lease);
        publish(*this, errorMessage_, std::string(unsavedMessage));
        return;
    }
    // A successful save releases both the kept lease and the current one, and it clears any
    // earlier save error.
    unsavedLease_.reset();
    lease.reset();
    publish(*this, errorMessage_, std::nullopt);
}

QString ActivityModel::timeSaved() const
{
    return formatTimeSaved(data_.estimatedSecondsSaved());
}

QVariantList ActivityModel::recentDictations() const
{
    QVariantList list;
    for (const RecentDictation& dictation : data_.recent)
        list.append(entry(dictation));
    return list;
}

QString ActivityModel::errorMessageText() const
{
    return toQString(errorMessage_);
}

} // namespace lirra::app
