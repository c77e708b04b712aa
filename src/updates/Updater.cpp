/*
 * Runs the per-user update cycle. startUpdater checks the installation and loads the saved
 * automatic-check choice. Scheduled checks and checks the user asks for fetch the feed on the
 * worker thread and report the best item through the delegates. installUpdate stages a verified
 * archive as a new version folder; install only records it, and switchAtQuit switches to it once
 * the event loop has ended. Each outcome returns through runInBackground to the main loop and is
 * dropped once alive_ has expired with this object. canCheck_ is false while a job runs, so a
 * check and a staging never overlap.
 */
#include "updates/Updater.h"

#include <gnu/libc-version.h>
#include <unistd.h>

#include "core/Uuid.h"
#include "platform/ApplicationPaths.h"
#include "platform/AtomicFile.h"
#include "updates/ArchiveSignature.h"
#include "updates/ArchiveUnpacker.h"
#include "updates/FeedTransfer.h"
#include "updates/UpdaterError.h"
#include "updates/Version.h"

namespace lirra::updates {

namespace fs = std::filesystem;

namespace {

// The JSON key for the automatic-check choice: saveSettings writes an object with only this key,
// and startUpdater reads it back.
constexpr const char* automaticallyChecksKey = "automaticallyChecks";

// The archive may come over plain HTTP only from a feed that is itself plain HTTP, which a
// release's checked configuration never is (the loopback feeds of the tests are).
bool allowedEnclosure(const std::string& feed, const std::string& enclosure)
{
    return enclosure.starts_with("https://") || (feed.starts_with("http://") && enclosure.starts_with("http://"));
}

} // namespace

Updater::Updater(Settings settings, UpdaterDelegate& delegate, UserDriverDelegate& userDriver)
    : settings_(std::move(settings))
    , delegate_(delegate)
    , userDriver_(userDriver)
    , logger_(std::string(platform::applicationIdentifier) + ".dev", "Updates")
{
}

Updater::~Updater()
{
    // The flag is raised before the join, and both transfers are handed it; the join waits for any
    // worker still running, so no worker outlives this object.
    stopping_ = true;
    if (worker_.joinable())
        worker_.join();
}

std::string Updater::systemVersion()
{
    return gnu_get_libc_version();
}

void Updater::startUpdater()
{
    // Starting is refused when the release folder is not inside an Installation or the running
    // version has a non-numeric part; "1.4-beta", for example, fails isPlainVersion.
    runningVersion_ = textValue(settings_.information, versionKey);
    installation_ = Installation::containing(settings_.releaseFolder);
    if (!installation_ || !isPlainVersion(runningVersion_))
        throw UpdaterError(UpdaterError::Kind::notInstalledPerUser, settings_.releaseFolder.string());
    // The root must be writable, because the download, staging and version folders are all created
    // directly in it.
    if (::access(installation_->root().c_str(), W_OK) != 0)
        throw UpdaterError(UpdaterError::Kind::notWritable, installation_->root().string());

    const auto saved = platform::readFileIfPresent(settings_.settingsFile);
    // parse is called without exceptions, so broken JSON yields a discarded value; that value, a
    // missing file or any non-object leaves automatic checks off.
    const auto stored = saved ? nlohmann::json::parse(*saved, nullptr, false) : nlohmann::json();
    automaticallyChecks_.set(stored.is_object() && stored.value(automaticallyChecksKey, false));
    // canCheck_ turns true only after every check above has passed; when startUpdater throws, it
    // stays false.
    canCheck_.set(true);

    // After startedConfirmationDelay of running, the installation is told that this version
    // started.
    startedConfirmation_ = ScheduledTask(*settings_.mainLoop, [this] {
        installation_->confirmStarted(runningVersion_);
    }, startedConfirmationDelay);
    if (automaticallyChecks_.value())
        scheduleCheck(firstScheduledCheckDelay);
}

void Updater::setAutomaticallyChecksForUpdates(bool checks)
{
    // Setting the current value again does nothing, so the file is not rewritten and a pending
    // check is not rescheduled.
    if (checks == automaticallyChecks_.value())
        return;
    automaticallyChecks_.set(checks);
    // saveSettings logs a failure instead of throwing, so the new choice still holds for this run
    // even when it could not be stored.
    saveSettings();
    if (checks)
        scheduleCheck(firstScheduledCheckDelay);
    else
        scheduledCheck_.cancel();
}

void Updater::saveSettings() const
{
    try {
        platform::createPrivateFolders(settings_.settingsFile.parent_path());
        platform::replaceFileAtomically(settings_.settingsFile,
                                        nlohmann::json { { automaticallyChecksKey, automaticallyChecks_.value() } }.dump());
    } catch (const std::exception& failure) {
        logger_.error(std::string("Could not save the update setting: ") + failure.what());
    }
}

void Updater::scheduleCheck(std::chrono::milliseconds delay)
{
    // The next check is scheduled before this one runs, so the chain continues even when check
    // returns early because a job is running or because it fails.
    scheduledCheck_ = ScheduledTask(*settings_.mainLoop, [this] {
        scheduleCheck(scheduledCheckInterval);
        check(true);
    }, delay);
}

void Updater::checkForUpdates()
{
    check(false);
}

void Updater::check(bool scheduled)
{
    // A request made while a check or staging runs is dropped, not queued.
    if (!canCheck_.value())
        return;
    canCheck_.set(false);
    // The worker writes and the main-thread callback reads this same shared item; a default item
    // with an empty version stands for no update.
    auto found = std::make_shared<AppcastItem>();
    runInBackground([this, found] { *found = findUpdate(); }, [this, found, scheduled](std::exception_ptr failure) {
        canCheck_.set(true);
        if (failure) {
            // A scheduled check that fails is tried again at the next interval, quietly.
            if (scheduled)
                logger_.warning("Scheduled update check failed: " + describe(failure));
            else
                abort(failure);
            return;
        }
        // An empty version comes from findUpdate's value_or. Clearing offered_ then makes a later
        // installUpdate do nothing.
        if (found->version.empty()) {
            offered_.reset();
            delegate_.updaterDidNotFindUpdate();
        } else {
            offered_ = *found;
            userDriver_.userDriverWillShowUpdate(*found);
        }
        // Sent after either result, but never after a failure, which returns above.
        delegate_.updaterDidFinishUpdateCycle();
    });
}

AppcastItem Updater::findUpdate() const
{
    // The user agent carries the running version, e.g. "Lirra/1.4.2". The feed is cut off at
    // feedSizeLimit, and bestUpdate filters by the system version.
    const FeedTransfer transfer("Lirra/" + runningVersion_, settings_.network, stopping_);
    const Appcast appcast = Appcast::parse(transfer.fetch(textValue(settings_.information, feedURLKey), feedSizeLimit));
    return appcast.bestUpdate(runningVersion_, settings_.systemVersion).value_or(AppcastItem {});
}

void Updater::installUpdate()
{
    if (!offered_ || !canCheck_.value())
        return;
    canCheck_.set(false);
    // A copy, so a check that later resets offered_ cannot change what this staging installs.
    const AppcastItem item = *offered_;
    runInBackground([this, item] { stage(item); }, [this, item](std::exception_ptr failure) {
        if (failure) {
            // canCheck_ is restored only on failure. After a successful staging it stays false, so
            // no further check or install starts.
            canCheck_.set(true);
            abort(failure);
            return;
        }
        logger_.notice("Update " + item.version + " is ready; it installs when Lirra quits");
        // The weak pointer makes a deferred call arriving after this updater is destroyed do
        // nothing.
        auto install = [this, item, alive = std::weak_ptr(alive_)] {
            if (alive.lock())
                this->install(item);
        };
        // A delegate answering true keeps install and calls it later; false installs at once.
        if (!delegate_.updaterShouldPostponeRelaunch(install))
            install();
    });
}

void Updater::stage(const AppcastItem& item) const
{
    const std::string feed = textValue(settings_.information, feedURLKey);
    if (!allowedEnclosure(feed, item.enclosureURL))
        throw UpdaterError(UpdaterError::Kind::downloadFailed, "enclosure must use https: " + item.enclosureURL);
    // Refused when the offer is not newer, as with "1.4.0" against "1.4", which compare equal, or
    // when the installation already has it as its current version.
    if (compareVersions(item.version, runningVersion_) <= 0 || installation_->currentVersion() == item.version)
        throw UpdaterError(UpdaterError::Kind::wrongVersion, "not newer than " + runningVersion_);

    // A random tag keeps this attempt's hidden download and staging names apart from those left by
    // any other attempt.
    const std::string tag = Uuid::random().string();
    const fs::path download = installation_->root() / (".download-" + tag);
    const fs::path staging = installation_->root() / (".staging-" + tag);
    std::error_code ignored;
    try {
        checkRoom(item.length);
        const FeedTransfer transfer("Lirra/" + runningVersion_, settings_.network, stopping_);
        // The transfer limit is one byte above the announced length; readVerifiedArchive then
        // checks the file against the length itself.
        transfer.download(item.enclosureURL, download, item.length + 1);
        const std::string archive = readVerifiedArchive(download, item.length, textValue(settings_.information, publicKeyKey),
                                                        item.edSignature);
        // create_directory answers false both when the folder exists and, with the error code,
        // when creating it fails; either way staging stops as notWritable.
        if (!fs::create_directory(staging, ignored))
            throw UpdaterError(UpdaterError::Kind::notWritable, staging.string());
        unpackArchive(archive, staging);
        // The unpacked release's own information dictionary must name the announced version, not
        // just the feed.
        const std::string unpacked = textValue(readInformationDictionary(staging), versionKey);
        if (unpacked != item.version)
            throw UpdaterError(UpdaterError::Kind::wrongVersion, "archive holds '" + unpacked + "'");
        // A folder of this version left by an earlier attempt that never started is replaced.
        const fs::path target = installation_->versionFolder(item.version);
        fs::remove_all(target);
        // Staging and target are both under the root, so the rename moves the folder in one step.
        fs::rename(staging, target);
    } catch (const fs::filesystem_error& failure) {
        fs::remove_all(staging, ignored);
        fs::remove(download, ignored);
        throw UpdaterError(UpdaterError::Kind::notWritable, failure.what());
    } catch (...) {
        fs::remove_all(staging, ignored);
        fs::remove(download, ignored);
        throw;
    }
    // On success only the download is removed; the version folder stays for the switch at quit.
    fs::remove(download, ignored);
}

void Updater::checkRoom(std::uint64_t length) const
{
    if (length > archiveSizeLimit)
        throw UpdaterError(UpdaterError::Kind::tooLarge, std::to_string(length) + " bytes announced");
    // The download and what it unpacks to, a few times its size.
    const std::uintmax_t available = settings_.availableSpace(installation_->root());
    // For example, 3 GiB free divided by 4 leaves 768 MiB, so an announced 800 MiB archive is
    // refused.
    if (available / unpackedSizeFactor < length)
        throw UpdaterError(UpdaterError::Kind::notEnoughSpace,
                           std::to_string(available) + " bytes free for an archive of " + std::to_string(length));
}

std::uintmax_t Updater::availableSpace(const fs::path& folder)
{
    return fs::space(folder).available;
}

void Updater::install(const AppcastItem& item)
{
    // Only recorded here; nothing on disk changes until switchAtQuit.
    installAtQuit_ = item.version;
    delegate_.updaterWillInstallUpdate(item);
    // Without a terminate callback the application keeps running, and the switch happens at
    // whatever quit comes next.
    if (settings_.terminateApplication)
        settings_.terminateApplication();
}

std::optional<fs::path> Updater::switchAtQuit()
{
    if (!installAtQuit_ || !installation_)
        return std::nullopt;
    // std::exchange clears the record, so a second call answers nullopt.
    installation_->switchTo(*std::exchange(installAtQuit_, std::nullopt));
    logger_.notice("Switched to the new version; starting it");
    // The program is reached through the current link that switchTo has just set, not through the
    // version folder.
    return installation_->root() / Installation::currentLinkName / "bin" / "lirra";
}

void Updater::abort(std::exception_ptr failure)
{
    try {
        // UpdaterError carries a detail for the log; another Error is logged by its description;
        // any other std::exception is reported as notWritable.
        std::rethrow_exception(failure);
    } catch (const UpdaterError& error) {
        logger_.error("Update failed: " + error.description() + " (" + error.detail() + ")");
        delegate_.updaterDidAbort(error);
    } catch (const Error& error) {
        logger_.error("Update failed: " + error.description());
        delegate_.updaterDidAbort(error);
    } catch (const std::exception& other) {
        logger_.error(std::string("Update failed: ") + other.what());
        delegate_.updaterDidAbort(UpdaterError(UpdaterError::Kind::notWritable, other.what()));
    }
}

void Updater::runInBackground(std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    // std::thread's move assignment calls std::terminate if the old thread is still joinable, so
    // it is joined first.
    if (worker_.joinable())
        worker_.join(); // the last one has posted its outcome already
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The outcome is handed to the main loop; the weak pointer drops it when the updater was
        // destroyed before the post ran.
        settings_.mainLoop->post([alive = std::weak_ptr(alive_), done = std::move(done), failure] {
            if (alive.lock())
                done(failure);
        });
    });
}

} // namespace lirra::updates
