#include "app/LinuxServices.h"

#include "app/LinuxPermissionAccess.h"
#include "audrel/download/DownloadUtils.h"
#include "platform/ApplicationPaths.h"
#include "platform/audio/MicrophoneAccessProbe.h"
#include "platform/audio/MicrophoneRecorder.h"
#include "platform/audio/RecordingSounds.h"
#include "platform/x11/AccessibilityProbe.h"
#include "platform/x11/FrontmostApplication.h"
#include "platform/x11/GlobalDictationHotkey.h"
#include "platform/x11/SystemTextInserter.h"
#include "speech/ModelFolder.h"
#include "speech/ParakeetRecognizer.h"
#include "updates/Installation.h"
#include "updates/Updater.h"
#include "updates/UpdaterError.h"

namespace lirra::app {

namespace {

// Engines, the session and the stores; the compute inside a prediction has ggml's own threads.
constexpr std::size_t workerThreads = 4;

// The recording sounds: beside the installed program, else in the source tree it was built from.
std::filesystem::path soundsFolder()
{
    const std::filesystem::path installed
        = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share/lirra/sounds";
    if (std::filesystem::is_directory(installed))
        return installed;
    return std::filesystem::path(LIRRA_SOURCE_DIR) / "resources/sounds";
}

} // namespace

LinuxServices::LinuxServices(Options options) : options_(std::move(options)), pool_(workerThreads)
{
    audrel::DownloadUtils::setEnforceOffline(options_.offline);
    if (options_.modelFolder)
        speech::ModelFolder::inspect(*options_.modelFolder); // fails at once, with the reason, for a folder without a model
}

LinuxServices::~LinuxServices()
{
    pool_.join();
}

AppServices LinuxServices::appServices()
{
    const auto executor = pool_.get_executor();
    // The cues tell the microphone when they play, so they never end up in a dictation.
    const auto cueGuard = std::make_shared<platform::CueGuard>();
    const auto sounds = std::make_shared<platform::RecordingSounds>(soundsFolder(), cueGuard);
    const std::filesystem::path release = updates::Installation::runningReleaseFolder();
    return {
        .executor = executor,
        .preferencesStore = platform::PreferencesStore(),
        .activityStore = platform::DictationActivityStore(),
        .cleanupStore = cleanup::CleanupModelStore::make(executor),
        .permissionAccess = std::make_shared<LinuxPermissionAccess>(
            [] { return platform::MicrophoneAccessProbe::check(); },
            [] { return platform::probeAccessibility().trusted; }),
        .hotkey = std::make_shared<platform::GlobalDictationHotkey>(),
        .recordingIndicator = nullptr,
        .inserter = std::make_shared<platform::SystemTextInserter>(),
        .playSound = [sounds](RecordingSound sound) { sounds->play(sound); },
        .frontmostApplication = &platform::frontmostApplication,
        .makeRecorder = [cueGuard](std::function<void(float)> onLevel) {
            return std::make_shared<platform::MicrophoneRecorder>(std::move(onLevel), cueGuard);
        },
        .makeRecognizer = [this](SpeechModel model) { return recognizer(model); },
        .modelFilesCached = [this](SpeechModel model) { return modelFilesCached(model); },
        .updateInformation = updates::readInformationDictionary(release),
        .updateEnvironment = updateEnvironment(release),
    };
}

updates::UpdateEnvironment LinuxServices::updateEnvironment(const std::filesystem::path& releaseFolder) const
{
    const bool offline = options_.offline;
    return {
        .makeController = [releaseFolder, offline, quit = quit_](updates::UpdaterDelegate& delegate,
                                                                 updates::UserDriverDelegate& userDriver)
            -> std::unique_ptr<updates::UpdaterController> {
            if (offline)
                throw updates::UpdaterError(updates::UpdaterError::Kind::offline);
            return std::make_unique<updates::Updater>(updates::Updater::Settings {
                .releaseFolder = releaseFolder,
                .information = updates::readInformationDictionary(releaseFolder),
                .settingsFile = platform::configHome() / "lirra" / "updates-v1.json",
                .systemVersion = updates::Updater::systemVersion(),
                .mainLoop = updates::qtMainLoop(),
                .terminateApplication = [quit] {
                    if (*quit)
                        (*quit)();
                },
            }, delegate, userDriver);
        },
        .managedByPackageManager = updates::Installation::isManagedByPackageManager(releaseFolder),
    };
}

std::shared_ptr<SpeechRecognizing> LinuxServices::recognizer(SpeechModel model)
{
    if (options_.modelFolder)
        return speech::ParakeetRecognizer::make(pool_.get_executor(), speech::ModelFolder::inspect(*options_.modelFolder));
    return speech::ParakeetRecognizer::make(pool_.get_executor(), model);
}

bool LinuxServices::modelFilesCached(SpeechModel model) const
{
    return options_.modelFolder || speech::ParakeetRecognizer::hasCachedFiles(model);
}

} // namespace lirra::app
