/*
 * Builds and wires the application's top-level state. It creates the permission, cleanup, update
 * and activity models from the injected services, loads preferences and onboarding progress, and
 * drives a DictationController through callbacks that report readiness and post work back to the
 * main thread. State changes funnel into update, which pushes preferences, setup and pause flags
 * into the controller before the publisher decides whether to emit changed. Model switching and
 * preparation run as coroutines through the controller, and changingModel_ blocks further settings
 * changes until their completion callbacks run. start must be called after construction to begin
 * dictation and shortcut reconciliation.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/MainThread.h"
#include "app/QtText.h"
#include "core/DictationShortcut.h"
#include "core/OnboardingShortcutAction.h"
#include "core/RecordingCue.h"
#include "platform/ApplicationPaths.h"

namespace lirra::app {

namespace {

std::string developmentSubsystem()
{
    // The logger subsystem is the application identifier with ".dev" appended.
    return std::string(platform::applicationIdentifier) + ".dev";
}

// Session sequences as coroutines of their own: their parameters live in the coroutine frame,
// where a lambda's captures would not outlive the lambda.
asio::awaitable<void> useRecognizer(std::shared_ptr<DictationSession> session,
                                    std::shared_ptr<SpeechRecognizing> recognizer, bool prepareImmediately,
                                    std::shared_ptr<bool> accepted)
{
    *accepted = co_await session->useRecognizer(std::move(recognizer), prepareImmediately);
}

// The snapshot is written through the shared pointer, so prepareModel's completion callback can
// read the resulting phase.
asio::awaitable<void> prepareSession(std::shared_ptr<DictationSession> session,
                                     std::shared_ptr<DictationSnapshot> prepared)
{
    co_await session->prepare();
    *prepared = co_await session->snapshot();
}

} // namespace

AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , logger_(developmentSubsystem(), "DictationLifecycle")
{
    // The steady clock is passed in as the time source, together with permissionWaitLimit and the
    // refresh interval from the services.
    permissions_ = new PermissionController(services_.permissionAccess, services_.executor, permissionWaitLimit,
                                            services_.readinessRefreshInterval, &std::chrono::steady_clock::now, this);
    // The cleanup model, the update coordinator, the activity model and the dictation controller
    // all receive the same activityGate_.
    cleanup_ = new CleanupModel(activityGate_, services_.executor, services_.cleanupStore, this);
    cleanup_->setModelFile(services_.preferencesStore.cleanupModelFile());
    // Whenever the cleanup model reports a new model file, including none, it is persisted through
    // the preferences store.
    cleanup_->setOnModelFile([this](std::optional<std::filesystem::path> file) {
        services_.preferencesStore.saveCleanupModelFile(file);
    });
    updates_ = new updates::UpdateCoordinator(activityGate_, services_.updateInformation, services_.updateEnvironment, this);

    // Preferences must be loaded before the ActivityModel is built, because its constructor uses
    // historyEnabled to drop stored history.
    preferences_ = services_.preferencesStore.load();
    activity_ = new ActivityModel(services_.activityStore, preferences_.historyEnabled, activityGate_, this);
    setupCompleted_ = services_.preferencesStore.setupCompleted();
    onboardingStep_ = services_.preferencesStore.onboardingStep();
    // This flag chooses between "Use model" and "Download and continue" on the onboarding model
    // step.
    modelFilesCached_ = services_.modelFilesCached(preferences_.speechModel);

    // The recognizer is built from the saved speech model. readiness and post are callbacks, so
    // the controller reads the current permission and shortcut state each time it asks.
    dictation_ = std::make_unique<DictationController>(
        DictationController::Services {
            .executor = services_.executor,
            .hotkey = services_.hotkey,
            .indicator = services_.recordingIndicator,
            .playSound = services_.playSound,
            .frontmostApplication = services_.frontmostApplication,
            .makeRecorder = services_.makeRecorder,
            .recognizer = services_.makeRecognizer(preferences_.speechModel),
            .inserter = services_.inserter,
            .cleaner = cleanup_->cleaner(),
            .activityGate = activityGate_,
            .readiness = [this] { return readiness(); },
            .post = [self = QPointer<QObject>(this)](std::function<void()> work) { MainThread::post(self, std::move(work)); },
        },
        preferences_);
    // The observers route controller changes into update and finished dictations into the activity
    // record. A refused start closes settings and brings up the main window.
    dictation_->setObservers({
        .changed = [this] { update(); },
        .level = [this](float) { emit audioLevelChanged(); },
        .finished = [this](const RecentDictation& dictation) { recordDictation(dictation); },
        .refused = [this] {
            setSettingsPresented(false);
            openMainWindow();
        },
    });
    // Hands the loaded preferences and setup state to the controller before any shortcut edge can
    // reach it.
    syncDictation();

    connect(permissions_, &PermissionController::changed, this, &AppModel::update);
    connect(activity_, &ActivityModel::changed, this, &AppModel::update);
    connect(cleanup_, &CleanupModel::changed, this, &AppModel::update);
    // Every permission refresh re-checks the shortcut without forcing a retry.
    permissions_->setOnRefresh([this] { reconcileShortcut(false); });
    // Toggling cleanup both persists the preference and forwards the new setting to the running
    // session.
    cleanup_->setOnEnabled([this](bool enabled) {
        preferences_.cleanupEnabled = enabled;
        savePreferences();
        dictation_->run(dictation_->session()->setCleanupEnabled(enabled));
    });
}

AppModel::~AppModel() = default;

void AppModel::start()
{
    // A second call returns immediately, so start runs its body only once.
    if (hasStarted_)
        return;
    hasStarted_ = true;
    if (preferences_.cleanupEnabled)
        cleanup_->setEnabled(true, false);

    // During onboarding the model step prepares the model.
    dictation_->start(setupCompleted_);
    reconcileShortcut(false);
}

// MARK: - Shortcut

void AppModel::reconcileShortcut(bool retry)
{
    // The activation controller is created on first use and wraps the hotkey service.
    if (!shortcutActivation_)
        shortcutActivation_ = std::make_unique<platform::ShortcutActivationController>(*services_.hotkey);
    // The shortcut counts as available only when reconciliation, given the current accessibility
    // state and shortcut, reports the ready state.
    const bool available = shortcutActivation_->reconcile(permissions_->accessibility(), preferences_.shortcut, retry)
        == platform::ShortcutActivationController::State::ready;
    // update runs only when availability actually flips.
    if (available != hotkeyAvailable_) {
        hotkeyAvailable_ = available;
        update();
    }
    // When the shortcut or the microphone is unusable, any shortcut-check progress is reset.
    if (!available || !microphoneAllowed())
        dictation_->resetShortcutCheck();
    updateListenerEnabled();
}

QString AppModel::shortcutProblem() const
{
    if (hotkeyAvailable_ || !services_.hotkey)
        return {};
    return toQString(services_.hotkey->lastFailure());
}

void AppModel::updateListenerEnabled()
{
    // The hotkey listens once setup is complete, or during the shortcut and practice onboarding
    // steps. It is always off while a new shortcut is being captured.
    const bool listening = setupCompleted_ || onboardingStep_ == OnboardingStep::shortcut
        || onboardingStep_ == OnboardingStep::practice;
    services_.hotkey->setEnabled(!capturingShortcut_ && listening);
}

// MARK: - Session notifications

void AppModel::recordDictation(const RecentDictation& dictation)
{
    // Copies the record, records the dictation, then stores the copy back. setData emits changed
    // and save persists it.
    DictationActivity data = activity_->data();
    data.record(dictation, preferences_.historyEnabled);
    activity_->setData(std::move(data));
    activity_->save();
}

// The controller reads these when an edge arrives.
void AppModel::syncDictation()
{
    dictation_->setPreferences(preferences_);
    dictation_->setSetup(setupCompleted_, onboardingStep_);
    // The controller is paused while a model change or a shortcut capture is in progress.
    dictation_->setPaused(changingModel_ || capturingShortcut_);
    dictation_->setSettingsPresented(settingsPresented_);
}

void AppModel::update()
{
    syncDictation();
    // changed is emitted only when the publisher reports that something observable differs.
    if (publisher_.publish())
        emit changed();
}

// MARK: - Derived state

DictationReadiness AppModel::readiness() const
{
    return { .microphone = permissions_->microphone(),
        .accessibility = permissions_->accessibility(),
        .shortcutAvailable = hotkeyAvailable_ };
}

bool AppModel::microphoneAllowed() const
{
    return permissions_->microphone() == MicrophonePermissionState::authorized;
}

AppRoute AppModel::route() const
{
    return AppRoute(setupCompleted_, readiness());
}

QString AppModel::routeName() const
{
    switch (route()) {
    case AppRoute::onboarding: return QStringLiteral("onboarding");
    case AppRoute::workspace: return QStringLiteral("workspace");
    case AppRoute::workspaceNeedsAttention: return QStringLiteral("workspaceNeedsAttention");
    }
    // Fallback for a value outside the enum's listed cases.
    return {};
}

AppModel::Phase AppModel::phase() const
{
    switch (snapshot().phase) {
    case DictationPhase::unprepared: return Phase::Unprepared;
    case DictationPhase::preparing: return Phase::Preparing;
    case DictationPhase::ready: return Phase::Ready;
    case DictationPhase::starting: return Phase::Starting;
    case DictationPhase::recording: return Phase::Recording;
    case DictationPhase::transcribing: return Phase::Transcribing;
    case DictationPhase::cleaning: return Phase::Cleaning;
    case DictationPhase::inserting: return Phase::Inserting;
    case DictationPhase::failed: return Phase::Failed;
    }
    return Phase::Unprepared;
}

AppModel::Route AppModel::screenRoute() const
{
    switch (route()) {
    case AppRoute::onboarding: return Route::Onboarding;
    case AppRoute::workspace: return Route::Workspace;
    case AppRoute::workspaceNeedsAttention: return Route::WorkspaceNeedsAttention;
    }
    return Route::Onboarding;
}

QString AppModel::statusTitle() const
{
    switch (snapshot().phase) {
    case DictationPhase::unprepared: return tr("Voice model needed");
    case DictationPhase::preparing:
        // "Downloading", "Importing model", "Loading model" or "Checking model".
        return snapshot().modelPreparation ? toQString(snapshot().modelPreparation->label()) : tr("Checking model");
    case DictationPhase::ready:
        // In the ready phase the title follows the route. The plain workspace shows "Ready"; a
        // completed setup with unmet needs shows "Needs attention"; during onboarding the title
        // depends on whether the shortcut is usable.
        if (route() == AppRoute::workspace)
            return tr("Ready");
        if (setupCompleted_)
            return tr("Needs attention");
        return readiness().canUseShortcut() ? tr("Try your shortcut") : tr("Setup needed");
    case DictationPhase::starting: return tr("Starting microphone");
    case DictationPhase::recording: return tr("Listening");
    case DictationPhase::transcribing: return tr("Transcribing");
    case DictationPhase::cleaning: return tr("Cleaning up");
    case DictationPhase::inserting: return tr("Inserting text");
    case DictationPhase::failed: return tr("Needs attention");
    }
    return {};
}

QString AppModel::recoveryDescription() const
{
    // With no blocker the description is empty.
    const auto blocker = readiness().blocker();
    if (!blocker)
        return {};
    switch (*blocker) {
    case DictationReadiness::Blocker::microphone: return tr("Microphone access is needed to record your voice.");
    case DictationReadiness::Blocker::microphoneRestricted:
        return tr("This computer has no audio server Lirra can record from.");
    case DictationReadiness::Blocker::accessibility:
        return tr("Accessibility access is needed to type into other apps.");
    case DictationReadiness::Blocker::shortcut: return tr("Your dictation shortcut needs to reconnect.");
    }
    return {};
}

QString AppModel::shortcutInstruction() const
{
    const QString name = toQString(preferences_.shortcut.displayName());
    return preferences_.recordingMode == RecordingMode::hold ? tr("Hold %1 to dictate").arg(name)
                                                             : tr("Press %1 to start or stop").arg(name);
}

bool AppModel::canStartManually() const
{
    // A manual start is allowed only from the ready or failed phase, with no model change or
    // shortcut capture pending, and only on the workspace route without attention needed.
    const bool phaseAllows = snapshot().phase == DictationPhase::ready || snapshot().phase == DictationPhase::failed;
    return phaseAllows && !changingModel_ && !capturingShortcut_ && route() == AppRoute::workspace;
}

bool AppModel::canStopManually() const
{
    return dictation_->recording();
}

bool AppModel::canChangeSettings() const
{
    const DictationPhase phase = snapshot().phase;
    // Settings can change only in the unprepared, ready or failed phase, and never during a model
    // change.
    return !changingModel_
        && (phase == DictationPhase::unprepared || phase == DictationPhase::ready || phase == DictationPhase::failed);
}

bool AppModel::onboardingBusy() const
{
    const DictationPhase phase = snapshot().phase;
    // Onboarding is busy during a model change, while recording, during transcribing, cleaning or
    // inserting, while the microphone request is pending, or while the shortcut check holds the
    // key down.
    return changingModel_ || canStopManually() || phase == DictationPhase::transcribing
        || phase == DictationPhase::cleaning || phase == DictationPhase::inserting
        || permissions_->requestingMicrophone() || shortcutCheck().isHeld;
}

bool AppModel::canAdvanceOnboarding() const
{
    if (changingModel_)
        return false;
    // Every condition is passed in, and the current step decides which ones it needs.
    return onboardingStep_.canContinue({ .microphone = microphoneAllowed(),
        .accessibility = permissions_->accessibility(),
        .modelReady = snapshot().phase == DictationPhase::ready,
        .shortcutReady = hotkeyAvailable_,
        .practiceComplete = practice().stage == SetupProgress::Stage::complete,
        .shortcutTested = shortcutCheck().canContinue() });
}

QString AppModel::lastTranscript() const
{
    return toQString(snapshot().lastTranscript);
}

QString AppModel::errorMessage() const
{
    return toQString(snapshot().errorMessage);
}

QString AppModel::modelPreparationLabel() const
{
    return snapshot().modelPreparation ? toQString(snapshot().modelPreparation->label()) : QString();
}

QVariant AppModel::modelPreparationFraction() const
{
    // Returns a null QVariant when there is no preparation or its progress is unknown, so the text
    // shows only the label.
    if (!snapshot().modelPreparation || !snapshot().modelPreparation->fraction())
        return {};
    return *snapshot().modelPreparation->fraction();
}

QString AppModel::modelPreparationText() const
{
    const QVariant fraction = modelPreparationFraction();
    if (fraction.isNull())
        return modelPreparationLabel();
    // The fraction is clamped to 0..1 and floored to a whole percent. For example, 0.456 becomes
    // "<label> 45%".
    const int percent = static_cast<int>(std::floor(std::clamp(fraction.toDouble(), 0.0, 1.0) * 100));
    return QStringLiteral("%1 %2%").arg(modelPreparationLabel()).arg(percent);
}

QVariantList AppModel::lastDictation() const
{
    if (!snapshot().lastTranscript)
        return {};
    QVariantMap row { { QStringLiteral("text"), toQString(*snapshot().lastTranscript) } };
    if (snapshot().originalTranscript)
        row.insert(QStringLiteral("originalText"), toQString(*snapshot().originalTranscript));
    return { row };
}

QString AppModel::speechModelName() const
{
    return toQString(name(preferences_.speechModel));
}

QString AppModel::speechModelHelp() const
{
    const SpeechModel model = preferences_.speechModel;
    return toQString(languages(model)) + " \u00B7 " + toQString(downloadSizeDescription(model)) + "\n"
        + toQString(detail(model)) + "\nOpen voice model settings";
}

QString AppModel::speechModelRawValue() const
{
    return toQString(rawValue(preferences_.speechModel));
}

QVariantList AppModel::speechModels()
{
    QVariantList models;
    for (const SpeechModel model : allSpeechModels)
        models.append(QVariantMap { { QStringLiteral("id"), toQString(rawValue(model)) },
            { QStringLiteral("name"), toQString(name(model)) },
            { QStringLiteral("languages"), toQString(languages(model)) },
            { QStringLiteral("size"), toQString(downloadSizeDescription(model)) },
            { QStringLiteral("detail"), toQString(detail(model)) } });
    return models;
}

QString AppModel::shortcutDisplayName() const
{
    return toQString(preferences_.shortcut.displayName());
}

QString AppModel::onboardingStepTitle() const
{
    return toQString(onboardingStep_.title());
}

QString AppModel::practiceTranscript() const
{
    return toQString(practice().transcript);
}

QString AppModel::onboardingPrimaryTitle() const
{
    switch (onboardingStep_) {
    case OnboardingStep::welcome: return tr("Get started");
    case OnboardingStep::ready: return tr("Start using Lirra");
    case OnboardingStep::model:
        // Model step label, checked in order: ready, then busy or preparing, then failed, then
        // whether the files are already cached.
        if (snapshot().phase == DictationPhase::ready)
            return tr("Continue");
        if (onboardingBusy() || snapshot().phase == DictationPhase::preparing)
            return tr("Setting up model");
        if (snapshot().phase == DictationPhase::failed)
            return tr("Retry");
        return modelFilesCached_ ? tr("Use model") : tr("Download and continue");
    default: return tr("Continue");
    }
}

bool AppModel::onboardingPrimaryEnabled() const
{
    switch (onboardingStep_) {
    case OnboardingStep::model:
        if (snapshot().phase == DictationPhase::ready)
            return canAdvanceOnboarding();
        // Starting preparation also needs microphone and accessibility access, in addition to an
        // idle phase.
        return !onboardingBusy() && snapshot().phase != DictationPhase::preparing && microphoneAllowed()
            && permissions_->accessibility();
    case OnboardingStep::practice:
        // Finishing practice needs a detected shortcut press and a transcript while the model is
        // ready and the shortcut is usable.
        return !onboardingBusy() && snapshot().phase == DictationPhase::ready && practice().shortcutDetected
            && practice().transcript && readiness().canUseShortcut();
    default: return canAdvanceOnboarding();
    }
}

void AppModel::onboardingPrimary()
{
    if (!onboardingPrimaryEnabled())
        return;
    switch (onboardingStep_) {
    case OnboardingStep::model:
        // On the model step the button either advances, when the model is ready, or starts
        // preparation that advances on its own once ready.
        if (snapshot().phase == DictationPhase::ready)
            onboardingContinue();
        else
            prepareModel(true);
        return;
    case OnboardingStep::practice: completePractice(); return;
    case OnboardingStep::ready: onboardingFinish(); return;
    default: onboardingContinue(); return;
    }
}

void AppModel::selectModel(const QString& model, bool prepareImmediately)
{
    // Unknown raw values are ignored.
    if (const auto chosen = speechModelFromRawValue(model.toStdString()))
        selectModel(*chosen, prepareImmediately);
}

void AppModel::reconnectShortcut()
{
    permissions_->refresh();
    reconcileShortcut(true);
}

void AppModel::setSettingsPage(SettingsPage page)
{
    if (page == settingsPage_)
        return;
    settingsPage_ = page;
    update();
}

void AppModel::setSettingsPresented(bool presented)
{
    if (presented == settingsPresented_)
        return;
    settingsPresented_ = presented;
    update();
}

void AppModel::setCapturingShortcut(bool capturing)
{
    if (capturing == capturingShortcut_)
        return;
    capturingShortcut_ = capturing;
    updateListenerEnabled();
    update();
}

// MARK: - Settings

void AppModel::savePreferences()
{
    services_.preferencesStore.save(preferences_);
    update();
}

void AppModel::setShortcut(const DictationShortcut& shortcut)
{
    if (!canChangeSettings() || !shortcut.isValid())
        return;
    preferences_.shortcut = shortcut;
    savePreferences();
    // The old hotkey is stopped and marked unavailable, and the check and practice progress tied
    // to it are reset. The interface refreshes before reconciliation brings up the new shortcut.
    services_.hotkey->stop();
    hotkeyAvailable_ = false;
    dictation_->resetShortcutCheck();
    dictation_->resetPractice();
    update();
    reconcileShortcut(false);
}

void AppModel::chooseShortcutPreset(int index)
{
    const auto& presets = DictationShortcut::presets();
    // An index outside the preset list is ignored.
    if (index >= 0 && index < static_cast<int>(presets.size()))
        setShortcut(presets[static_cast<std::size_t>(index)]);
}

QStringList AppModel::shortcutPresetNames()
{
    QStringList names;
    for (const DictationShortcut& preset : DictationShortcut::presets())
        names.append(toQString(preset.displayName()));
    return names;
}

void AppModel::setToggleMode(bool toggle)
{
    setRecordingMode(toggle ? RecordingMode::toggle : RecordingMode::hold);
}

QString AppModel::startSound() const
{
    return toQString(rawValue(preferences_.recordingSound(RecordingCue::started)));
}

QString AppModel::stopSound() const
{
    return toQString(rawValue(preferences_.recordingSound(RecordingCue::stopped)));
}

QStringList AppModel::recordingSoundNames()
{
    QStringList names;
    for (const RecordingSound sound : allRecordingSounds)
        names.append(toQString(rawValue(sound)));
    return names;
}

void AppModel::setRecordingSound(const QString& sound, bool forStart)
{
    if (const auto chosen = recordingSoundFromRawValue(sound.toStdString()))
        setRecordingSound(*chosen, forStart ? RecordingCue::started : RecordingCue::stopped);
}

void AppModel::previewSound(const QString& sound)
{
    if (!canChangeSettings())
        return;
    // An unknown name plays RecordingSound::none.
    services_.playSound(recordingSoundFromRawValue(sound.toStdString()).value_or(RecordingSound::none));
}

bool AppModel::canClearHistory() const
{
    // Clearing is possible when there are recent entries or a last transcript, and only if the
    // activity file was readable.
    const bool somethingKept = !activity_->data().recent.empty() || snapshot().lastTranscript.has_value();
    return canChangeSettings() && activity_->storageReadable() && somethingKept;
}

bool AppModel::canResetTotals() const
{
    return canChangeSettings() && activity_->storageReadable() && activity_->data().totalDictations != 0;
}

void AppModel::setHistoryEnabled(bool enabled)
{
    if (!canChangeSettings() || enabled == preferences_.historyEnabled)
        return;
    preferences_.historyEnabled = enabled;
    savePreferences();
    // Turning history off also wipes the stored recent entries and the current transcript.
    if (!enabled)
        clearHistory();
}

void AppModel::resetTotals()
{
    DictationActivity data = activity_->data();
    data.resetTotals();
    activity_->setData(std::move(data));
    activity_->save();
}

void AppModel::setRecordingMode(RecordingMode mode)
{
    if (!canChangeSettings() || mode == preferences_.recordingMode)
        return;
    preferences_.recordingMode = mode;
    savePreferences();
}

void AppModel::setLiveTranscription(bool enabled)
{
    if (!canChangeSettings())
        return;
    preferences_.liveTranscriptionEnabled = enabled;
    savePreferences();
    dictation_->run(dictation_->session()->setLivePreviewEnabled(enabled));
}

void AppModel::setRecordingSounds(bool enabled)
{
    preferences_.recordingSoundsEnabled = enabled;
    savePreferences();
    if (!enabled)
        services_.playSound(RecordingSound::none);
}

void AppModel::setRecordingSound(RecordingSound sound, RecordingCue cue)
{
    (cue == RecordingCue::started ? preferences_.recordingStartSound : preferences_.recordingStopSound) = sound;
    savePreferences();
}

void AppModel::refreshModelFilesCached()
{
    modelFilesCached_ = services_.modelFilesCached(preferences_.speechModel);
    update();
}

void AppModel::selectModel(SpeechModel model, bool prepareImmediately)
{
    if (!canChangeSettings() || model == preferences_.speechModel)
        return;
    // The new model is shown at once, and changingModel_ blocks other settings until the session
    // answers.
    changingModel_ = true;
    const SpeechModel previous = preferences_.speechModel;
    preferences_.speechModel = model;
    update();

    // The flag is shared so the coroutine can set it and the completion callback can read it
    // afterwards.
    auto accepted = std::make_shared<bool>(false);
    dictation_->run(useRecognizer(dictation_->session(), services_.makeRecognizer(model), prepareImmediately, accepted), [this, accepted, previous] {
        if (*accepted) {
            savePreferences();
            dictation_->resetPractice();
        } else {
            // If the session rejects the recognizer, the previous model is restored and
            // preferences are not saved.
            preferences_.speechModel = previous;
        }
        changingModel_ = false;
        refreshModelFilesCached();
    });
}

void AppModel::prepareModel(bool continueWhenReady)
{
    // Preparation starts only from the unprepared or failed phase, and never while another model
    // change runs.
    const bool phaseAllows = snapshot().phase == DictationPhase::unprepared || snapshot().phase == DictationPhase::failed;
    if (changingModel_ || !phaseAllows)
        return;
    changingModel_ = true;
    update();

    auto prepared = std::make_shared<DictationSnapshot>();
    dictation_->run(prepareSession(dictation_->session(), prepared), [this, prepared, continueWhenReady] {
        changingModel_ = false;
        refreshModelFilesCached();
        // Auto-advance happens only when it was requested and onboarding is still on the model
        // step.
        if (!continueWhenReady || onboardingStep_ != OnboardingStep::model)
            return;
        // Without waiting for the observer: the step moves on as soon as the model is ready.
        if (prepared->phase == DictationPhase::ready) {
            // Adopting the snapshot lets canAdvanceOnboarding see the ready phase before the
            // observer delivers it.
            dictation_->adoptSnapshot(*prepared);
            if (canAdvanceOnboarding())
                onboardingContinue();
        }
    });
}

// MARK: - Dictation operations

void AppModel::startRecording()
{
    if (canStartManually())
        dictation_->startRecording();
}

void AppModel::stopRecording()
{
    dictation_->run(dictation_->session()->stopAndTranscribe());
}

void AppModel::recover()
{
    dictation_->run(dictation_->session()->recover());
}

void AppModel::clearTranscript()
{
    dictation_->run(dictation_->session()->clearTranscript());
}

void AppModel::clearHistory()
{
    DictationActivity data = activity_->data();
    data.clearHistory();
    activity_->setData(std::move(data));
    activity_->save();
    // Clearing history also clears the session's last transcript, so nothing remains on screen.
    clearTranscript();
}

void AppModel::requestMicrophone()
{
    // Permission state is refreshed once the microphone request completes.
    permissions_->requestMicrophone([this] { permissions_->refresh(); });
}

void AppModel::openRecoverySettings()
{
    // The shortcut blocker opens the Shortcuts page, and any other case, including no blocker,
    // opens Privacy. Both fields are set directly so that only one update runs.
    settingsPage_ = readiness().blocker() == DictationReadiness::Blocker::shortcut ? SettingsPage::Shortcuts
                                                                                     : SettingsPage::Privacy;
    settingsPresented_ = true;
    update();
    openMainWindow();
}

void AppModel::openSettings(SettingsPage page)
{
    setSettingsPage(page);
    setSettingsPresented(true);
    openMainWindow();
}

void AppModel::openMainWindow()
{
    if (openMainWindow_)
        openMainWindow_();
}

// MARK: - Onboarding

void AppModel::setOnboardingStep(OnboardingStep step)
{
    // Entering the shortcut step restarts its check. Moving from shortcut to practice resets
    // practice progress and the previous transcript.
    if (step == OnboardingStep::shortcut)
        dictation_->resetShortcutCheck();
    if (step == OnboardingStep::practice && onboardingStep_ == OnboardingStep::shortcut) {
        dictation_->resetPractice();
        clearTranscript();
    }
    onboardingStep_ = step;
    // The step is persisted, so onboarding resumes at this step on the next launch.
    services_.preferencesStore.saveOnboardingStep(step);
    updateListenerEnabled();
    update();
}

void AppModel::onboardingBack()
{
    if (onboardingBusy())
        return;
    if (const auto previous = onboardingStep_.previous())
        setOnboardingStep(*previous);
}

void AppModel::onboardingContinue()
{
    if (!canAdvanceOnboarding())
        return;
    if (const auto next = onboardingStep_.next())
        setOnboardingStep(*next);
}

void AppModel::completePractice()
{
    if (snapshot().phase != DictationPhase::ready || !readiness().canUseShortcut())
        return;
    dictation_->confirmPractice();
    onboardingContinue();
}

void AppModel::onboardingFinish()
{
    // Finishing is allowed only from the ready step with its conditions met.
    if (onboardingStep_ != OnboardingStep::ready || !canAdvanceOnboarding())
        return;
    // Marks setup as complete, clears the practice transcript and switches the hotkey listener on
    // for normal use.
    services_.preferencesStore.completeSetup();
    setupCompleted_ = true;
    clearTranscript();
    updateListenerEnabled();
    update();
}

} // namespace lirra::app
