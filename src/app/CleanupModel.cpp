/*
 * Drives the cleanup model's switch-on and switch-off. setEnabled and useModelFile take a lease
 * from the activity gate, and switchOn then runs switchOnSteps as a coroutine on the strand, with
 * a cancellation slot bound to a shared Task. MainThread::run hands the outcome to switchedOn or
 * switchOnFailed on the main thread. Progress and the end of the download are posted back through
 * a QPointer guard and published there. Turning cleanup off, and any failed or cancelled
 * switch-on, unloads the cleaner on the executor, and the lease ends once that unload is done.
 */
#include "app/CleanupModel.h"

#include "app/QtText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/MainThread.h"
#include "app/Publish.h"
#include "cleanup/CleanupModelSource.h"
#include "cleanup/LocalModelFile.h"
#include "core/Error.h"

namespace lirra::app {

namespace {

// The switch-on's waits, in order; `downloaded` runs once the verified file is in place. With
// the user's own model file there is nothing to download: the file is checked instead.
asio::awaitable<void> switchOnSteps(std::shared_ptr<cleanup::CleanupModelStore> store,
                                    std::shared_ptr<cleanup::LocalDictationCleaner> cleaner, bool download,
                                    std::optional<std::filesystem::path> modelFile,
                                    cleanup::CleanupModelStore::ProgressCallback progress, std::function<void()> downloaded)
{
    // download is true only for the published model; setEnabled then passes no modelFile, so the
    // file comes from verifiedURL below.
    if (download) {
        co_await store->download(std::move(progress));
        // Runs on the strand; its post marks the model installed and clears progress, so
        // progressText switches to "Loading cleanup model" while the model loads.
        downloaded();
    }
    // Plain statements: GCC 12 destroys the temporaries of a co_await inside ?: twice.
    std::filesystem::path file;
    if (modelFile) {
        cleanup::LocalModelFile::check(*modelFile);
        file = *modelFile;
    } else {
        file = co_await store->verifiedURL();
    }
    co_await cleaner->load(file);
    // A cancel that arrives while load runs would otherwise go unnoticed; checking here turns it
    // into operation_aborted, so switchOnFailed runs and cleanup ends up off.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw asio::system_error(asio::error::operation_aborted);
}

} // namespace

CleanupModel::CleanupModel(std::shared_ptr<UpdateActivityGate> activityGate, asio::any_io_executor executor,
                           std::shared_ptr<cleanup::CleanupModelStore> store, QObject* parent)
    : QObject(parent),
      activityGate_(std::move(activityGate)),
      executor_(executor),
      strand_(asio::make_strand(executor)),
      cleaner_(cleanup::LocalDictationCleaner::make(executor)),
      store_(store ? std::move(store) : cleanup::CleanupModelStore::make(executor)),
      installed_(std::filesystem::exists(store_->fileURL()))
{
}

// A switch-on must not go on downloading for an owner that is gone.
CleanupModel::~CleanupModel()
{
    cancel();
}

QVariant CleanupModel::progressValue() const
{
    // A null QVariant while nothing is counting, so the screens see no fraction.
    return progress_ ? QVariant(*progress_) : QVariant();
}

QString CleanupModel::progressText() const
{
    if (!progress_)
        return tr("Loading cleanup model");
    // For example, 0.4237 becomes 42.37, which floors to 42 and reads "Downloading 42%"; the clamp
    // keeps 1.02 at 100.
    return tr("Downloading %1%").arg(static_cast<int>(std::floor(std::clamp(*progress_, 0.0, 1.0) * 100)));
}

QString CleanupModel::modelName()
{
    return toQString(cleanup::CleanupModelStore::modelName);
}

QString CleanupModel::modelSummary()
{
    // Bytes over a million, rounded: 2,345,678,901 bytes gives 2345.68, which shows as "… · 2346
    // MB" after a middle dot.
    const auto megabytes = std::lround(double(cleanup::CleanupModelSource::standardByteCount) / 1e6);
    return modelName() + QStringLiteral(" \u00B7 %1 MB").arg(megabytes);
}

QString CleanupModel::errorText() const
{
    return toQString(error_);
}

void CleanupModel::setEnabled(bool enabled, bool download)
{
    if (busy_)
        return;
    Lease lease = activityGate_->beginWork();
    // Without a lease nothing changes: the error and the state stay as they were.
    if (!lease)
        return;
    // The previous error is cleared before the new attempt.
    publish(*this, error_, std::nullopt);
    if (enabled) {
        // A download is of the published model.
        switchOn(download, std::move(lease), download ? std::nullopt : modelFile_);
    } else {
        // The state turns off at once; the lease is held until the unload completes.
        announceEnabled(false);
        unloadCleaner(std::move(lease));
    }
}

void CleanupModel::cancel()
{
    // With no switch-on running this does nothing, so the destructor may call it at any time.
    if (!task_)
        return;
    // Set on the main thread before the signal is emitted, so switchOnFailed sees it and reports
    // no error.
    task_->cancelled = true;
// Qt's `emit` keyword would swallow the name of asio's cancellation_signal::emit.
#pragma push_macro("emit")
#undef emit
    // Capturing the task by value keeps its signal alive until the strand emits it.
    asio::post(strand_, [task = task_] { task->signal.emit(asio::cancellation_type::terminal); });
#pragma pop_macro("emit")
}

void CleanupModel::useModelFile(const QUrl& file)
{
    // URLs that are not local files are ignored.
    if (busy_ || !file.isLocalFile())
        return;
    Lease lease = activityGate_->beginWork();
    if (!lease)
        return;
    publish(*this, error_, std::nullopt);
    switchOn(false, std::move(lease), std::filesystem::path(file.toLocalFile().toStdString()));
}

void CleanupModel::setModelFile(std::optional<std::filesystem::path> file)
{
    publish(*this, modelFile_, std::move(file));
    // Installed when the user's file is set or the published file exists.
    publish(*this, installed_, modelFile_ || std::filesystem::exists(store_->fileURL()));
}

QString CleanupModel::modelFileName() const
{
    return modelFile_ ? toQString(modelFile_->filename().string()) : QString();
}

void CleanupModel::announceModelFile(std::optional<std::filesystem::path> file)
{
    // An unchanged file neither republishes nor calls onModelFile_.
    if (file == modelFile_)
        return;
    setModelFile(file);
    if (onModelFile_)
        onModelFile_(std::move(file));
}

void CleanupModel::switchOn(bool download, Lease lease, std::optional<std::filesystem::path> modelFile)
{
    publish(*this, busy_, true);
    // 0 only when downloading; otherwise null, which progressText shows as loading.
    publish(*this, progress_, download ? std::optional<double>(0.0) : std::nullopt);
    auto task = std::make_shared<Task>();
    // Replacing task_ is what lets the progress posts of an earlier task recognize that they are
    // out of date.
    task_ = task;
    const QPointer<QObject> guard(this);
    auto progress = [this, guard, task](double fraction) {
        MainThread::post(guard, [this, task, fraction] {
            // Stale progress from a replaced task is dropped.
            if (task_ == task)
                publish(*this, progress_, fraction);
        });
    };
    auto downloaded = [this, guard] {
        MainThread::post(guard, [this] {
            publish(*this, installed_, true);
            publish(*this, progress_, std::nullopt);
        });
    };
    // The cancellation is emitted on the strand, where the operation binds it.
    auto operation = asio::co_spawn(strand_, switchOnSteps(store_, cleaner_, download, modelFile, progress, downloaded),
                                    asio::bind_cancellation_slot(task->signal.slot(), asio::use_awaitable));
    // Both ends hold the task: its signal must outlive the operation bound to it.
    MainThread::run(
        this, strand_, std::move(operation), [this, task, lease, modelFile] { switchedOn(lease, modelFile); },
        [this, task, lease](std::exception_ptr failure) { switchOnFailed(failure, lease); });
}

void CleanupModel::switchedOn(const Lease& lease, const std::optional<std::filesystem::path>& modelFile)
{
    announceModelFile(modelFile);
    announceEnabled(true);
    publish(*this, busy_, false);
    publish(*this, progress_, std::nullopt);
    // Cleared before the lease ends, so a new switch-on finds no running task.
    task_.reset();
    lease->finish();
}

void CleanupModel::switchOnFailed(std::exception_ptr failure, Lease lease)
{
    // Read before task_ is reset below.
    const bool cancelled = task_ && task_->cancelled;
    unloadCleaner(std::move(lease));
    announceEnabled(false);
    // A cancelled switch-on ends with no error shown.
    publish(*this, error_, cancelled ? std::nullopt : std::optional<std::string>(describe(failure)));
    publish(*this, busy_, false);
    publish(*this, progress_, std::nullopt);
    task_.reset();
}

// The lease is held until the model is freed.
void CleanupModel::unloadCleaner(Lease lease)
{
    // The lease ends whether the unload succeeds or fails.
    MainThread::run(
        this, executor_, cleaner_->unload(), [lease] { lease->finish(); },
        [lease](std::exception_ptr) { lease->finish(); });
}

void CleanupModel::announceEnabled(bool enabled)
{
    publish(*this, enabled_, enabled);
    if (onEnabled_)
        onEnabled_(enabled);
}

} // namespace lirra::app
