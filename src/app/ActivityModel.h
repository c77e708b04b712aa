#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "core/DictationActivity.h"
#include "core/UpdateActivityGate.h"
#include "platform/DictationActivityStore.h"

namespace lirra::app {

// Owns the usage record and its file. A file that could not be read is never written during
// this run; changes that could not be saved hold back application updates until a save works.
class ActivityModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 totalWords READ totalWords NOTIFY changed)
    Q_PROPERTY(qint64 totalDictations READ totalDictations NOTIFY changed)
    Q_PROPERTY(QString timeSaved READ timeSaved NOTIFY changed)
    Q_PROPERTY(QVariantList recentDictations READ recentDictations NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)

public:
    static constexpr std::string_view unreadableMessage =
        "Saved activity could not be read. The existing file has been left untouched.";
    static constexpr std::string_view unsavedMessage = "Activity changes could not be saved. Keep Lirra open and try again.";

    ActivityModel(platform::DictationActivityStore store, bool historyEnabled,
                  std::shared_ptr<UpdateActivityGate> activityGate, QObject* parent = nullptr);

    const DictationActivity& data() const { return data_; }
    void setData(DictationActivity data);
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // Writes the record unless the file was unreadable or an update installation is reserved.
    Q_INVOKABLE void save();
    // False when the file on disk could not be read: then nothing here ever writes it.
    bool storageReadable() const { return storageReadable_; }

    qint64 totalWords() const { return data_.totalWords; }
    qint64 totalDictations() const { return data_.totalDictations; }
    // The estimated typing time saved: "0m", "<1m", "23m", "4h 10m".
    QString timeSaved() const;
    QVariantList recentDictations() const;
    QString errorMessageText() const;

signals:
    void changed();

private:
    DictationActivity data_;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<UpdateActivityGate> activityGate_;
    std::unique_ptr<UpdateActivityGate::Lease> unsavedLease_;
    platform::DictationActivityStore store_;
    bool storageReadable_ = true;
};

} // namespace lirra::app
