#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QUrl>
#include <QString>
#include <QVariant>

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

#include "cleanup/CleanupModelStore.h"
#include "cleanup/LocalDictationCleaner.h"
#include "core/UpdateActivityGate.h"

namespace lirra::app {

// Turns cleanup on (downloading and loading its model) and off. A switch-on runs one step at a
// time on the executor and publishes on the main thread; it holds a lease for as long as it runs.
class CleanupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(QString modelFileName READ modelFileName NOTIFY changed)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(QString modelSummary READ modelSummary CONSTANT)

public:
    // `store` absent: the model's default location.
    CleanupModel(std::shared_ptr<UpdateActivityGate> activityGate, asio::any_io_executor executor,
                 std::shared_ptr<cleanup::CleanupModelStore> store = nullptr, QObject* parent = nullptr);
    ~CleanupModel() override;

    // The cleaner the coordinator hands to the dictation session.
    std::shared_ptr<cleanup::LocalDictationCleaner> cleaner() const { return cleaner_; }

    bool enabled() const { return enabled_; }
    bool busy() const { return busy_; }
    // The download fraction 0...1 while downloading.
    const std::optional<double>& progress() const { return progress_; }
    // Why the last switch-on failed.
    const std::optional<std::string>& error() const { return error_; }
    bool installed() const { return installed_; }

    QVariant progressValue() const;
    // "Downloading 42%" while the download counts, else what is being done.
    QString progressText() const;
    QString errorText() const;
    static QString modelName();
    // The name and the download's size, in megabytes.
    static QString modelSummary();

    // Told every change of `enabled`.
    void setOnEnabled(std::function<void(bool)> onEnabled) { onEnabled_ = std::move(onEnabled); }

    // Does nothing while a switch-on runs or while an update installation is reserved.
    Q_INVOKABLE void setEnabled(bool enabled, bool download);
    // Stops a running switch-on; cleanup then ends up off without an error.
    Q_INVOKABLE void cancel();

    // The user's own model file in place of the published one: checked, loaded and, once it
    // works, kept (onModelFile tells the owner). A published download forgets it again.
    Q_INVOKABLE void useModelFile(const QUrl& file);
    void setModelFile(std::optional<std::filesystem::path> file);
    void setOnModelFile(std::function<void(std::optional<std::filesystem::path>)> onModelFile)
    {
        onModelFile_ = std::move(onModelFile);
    }
    // The chosen file's name; empty with the published model.
    QString modelFileName() const;

signals:
    void changed();

private:
    // Shared by the callbacks of a task; the lease ends when the last of them is gone.
    using Lease = std::shared_ptr<UpdateActivityGate::Lease>;
    // The handle of a running switch-on.
    struct Task {
        asio::cancellation_signal signal;
        bool cancelled = false;
    };

    void switchOn(bool download, Lease lease, std::optional<std::filesystem::path> modelFile);
    void switchedOn(const Lease& lease, const std::optional<std::filesystem::path>& modelFile);
    void announceModelFile(std::optional<std::filesystem::path> file);
    void switchOnFailed(std::exception_ptr failure, Lease lease);
    void unloadCleaner(Lease lease);
    // Sets `enabled` and tells onEnabled, even when the value stays: a failed start-up switch-on
    // must still store the preference as off.
    void announceEnabled(bool enabled);

    std::shared_ptr<UpdateActivityGate> activityGate_;
    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<cleanup::LocalDictationCleaner> cleaner_;
    std::shared_ptr<cleanup::CleanupModelStore> store_;
    bool enabled_ = false;
    bool busy_ = false;
    std::optional<double> progress_;
    std::optional<std::string> error_;
    bool installed_ = false;
    std::function<void(bool)> onEnabled_;
    std::optional<std::filesystem::path> modelFile_;
    std::function<void(std::optional<std::filesystem::path>)> onModelFile_;
    std::shared_ptr<Task> task_;
};

} // namespace lirra::app
