#include "app/LinuxServices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>

#include "app/LinuxPermissionAccess.h"
#include "app/NetworkedServices.h"
#include "platform/ApplicationPaths.h"
#include "platform/audio/MicrophoneAccessProbe.h"
#include "platform/audio/MicrophoneRecorder.h"
#include "platform/audio/RecordingSounds.h"
#include "speech/ModelFolder.h"
#include "speech/NetworkPolicyStart.h"
#include "speech/ParakeetRecognizer.h"
#include "updates/Installation.h"

namespace lirra::app {

namespace {

// Engines, the session and the stores; the compute inside a prediction has ggml's own threads.
constexpr std::size_t workerThreads = 4;

// The recording sounds: beside the installed program, else in the source tree it was built from.
std::filesystem::path soundsFolder()
{
    const std::filesystem::path installed = updates::Installation::runningReleaseFolder() / "share/lirra/sounds";
    if (std::filesystem::is_directory(installed))
        return installed;
    return std::filesystem::path(LIRRA_SOURCE_DIR) / "resources/sounds";
}

// How long an insertion waits for the main thread to take the text.
constexpr std::chrono::seconds clipboardHandOverLimit { 2 };

// Wayland honours Qt's clipboard only while one of Lirra's windows has the focus; otherwise the
// text would silently not arrive, so that counts as a failure.
bool setClipboardOnMainThread(const std::string& text)
{
    if (!QGuiApplication::focusWindow())
        return false;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    return true;
}

// Qt's clipboard, set on the main thread. The caller waits for the answer, for a limited time;
// the main thread never waits for the caller, so a quit that joins the workers cannot hang on it.
bool setApplicationClipboard(const std::string& text)
{
    if (!qApp)
        return false;
    if (QThread::currentThread() == qApp->thread())
        return setClipboardOnMainThread(text);
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    QMetaObject::invokeMethod(
        qApp, [answer, text] { answer->set_value(setClipboardOnMainThread(text)); }, Qt::QueuedConnection);
    try {
        return answered.wait_for(clipboardHandOverLimit) == std::future_status::ready && answered.get();
    } catch (const std::future_error&) {
        return false; // the event loop ended before it took the text
    }
}

} // namespace

LinuxServices::LinuxServices(Options options)
    : options_(std::move(options)), network_(speech::startNetworkPolicy(options_.offline)), pool_(workerThreads),
      desktop_(platform::chooseDesktopBackend(&setApplicationClipboard))
{
    platform::moveEarlierDataFolders();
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
    NetworkedServices networked = NetworkedServices::make({
        .executor = executor,
        .network = network_,
        .releaseFolder = release,
        .updateSettingsFile = platform::configFolder() / "updates-v1.json",
        .quit = quit_,
    });
    return {
        .executor = executor,
        .preferencesStore = platform::PreferencesStore(),
        .activityStore = platform::DictationActivityStore(),
        .cleanupStore = std::move(networked.cleanupStore),
        .permissionAccess = std::make_shared<LinuxPermissionAccess>(
            [] { return platform::MicrophoneAccessProbe::check(); },
            [desktop = desktop_] { return desktop->accessibility(); }),
        .hotkey = desktop_->makeHotkey(),
        .recordingIndicator = nullptr,
        .inserter = desktop_->makeInserter(),
        .playSound = [sounds](RecordingSound sound) { sounds->play(sound); },
        .frontmostApplication = [desktop = desktop_] { return desktop->frontmostApplication(); },
        .makeRecorder = [cueGuard](std::function<void(float)> onLevel) {
            return std::make_shared<platform::MicrophoneRecorder>(std::move(onLevel), cueGuard);
        },
        .makeRecognizer = [this](SpeechModel model) { return recognizer(model); },
        .modelFilesCached = [this](SpeechModel model) { return modelFilesCached(model); },
        .updateInformation = updates::readInformationDictionary(release),
        .updateEnvironment = std::move(networked.updateEnvironment),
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
