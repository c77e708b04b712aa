/*
 * Declares the object the screens bind to: each Q_PROPERTY names a getter and, unless it is
 * CONSTANT, its own notify signal. The Q_INVOKABLE methods are the actions the screens may call,
 * while the plain methods serve C++ callers. The inline getters read straight from the
 * controller's snapshot, practice and shortcut check, from preferences_, or from the model's own
 * flags; the other getters derive their values. Only settingsPresented, settingsPage and
 * capturingShortcut accept writes. The controller and the permissions, activity, cleanup and
 * update components are reached through this one object, and start is to be called once after
 * construction.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "app/ActivityModel.h"
#include "app/AppServices.h"
#include "app/CleanupModel.h"
#include "app/DictationController.h"
#include "app/PropertyPublisher.h"
#include "app/PermissionController.h"
#include "core/AppRoute.h"
#include "core/DictationPreferences.h"
#include "core/DictationReadiness.h"
#include "core/OnboardingStep.h"
#include "core/SetupProgress.h"
#include "core/ShortcutCheck.h"
#include "core/UpdateActivityGate.h"
#include "log/Logger.h"
#include "platform/ShortcutActivationController.h"
#include "updates/UpdateCoordinator.h"

namespace lirra::app {

// Wires Lirra together: it builds the dictation controller over the services, records finished
// dictations, applies settings, and derives what the screens show. Main thread only; every
// call into the session is a task that never blocks.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusTitleChanged)
    Q_PROPERTY(Route route READ screenRoute NOTIFY routeChanged)
    Q_PROPERTY(QString recoveryDescription READ recoveryDescription NOTIFY recoveryDescriptionChanged)
    Q_PROPERTY(QString shortcutInstruction READ shortcutInstruction NOTIFY shortcutInstructionChanged)
    Q_PROPERTY(bool canStartManually READ canStartManually NOTIFY canStartManuallyChanged)
    Q_PROPERTY(bool canStopManually READ canStopManually NOTIFY canStopManuallyChanged)
    Q_PROPERTY(bool canChangeSettings READ canChangeSettings NOTIFY canChangeSettingsChanged)
    Q_PROPERTY(bool onboardingBusy READ onboardingBusy NOTIFY onboardingBusyChanged)
    Q_PROPERTY(bool canAdvanceOnboarding READ canAdvanceOnboarding NOTIFY canAdvanceOnboardingChanged)
    Q_PROPERTY(bool hotkeyAvailable READ hotkeyAvailable NOTIFY hotkeyAvailableChanged)
    Q_PROPERTY(QString shortcutProblem READ shortcutProblem NOTIFY shortcutProblemChanged)
    Q_PROPERTY(bool setupCompleted READ setupCompleted NOTIFY setupCompletedChanged)
    Q_PROPERTY(int onboardingStep READ onboardingStepValue NOTIFY onboardingStepChanged)
    Q_PROPERTY(bool modelFilesCached READ modelFilesCached NOTIFY modelFilesCachedChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool changingModel READ changingModel NOTIFY changingModelChanged)
    Q_PROPERTY(bool settingsPresented READ settingsPresented WRITE setSettingsPresented NOTIFY settingsPresentedChanged)
    Q_PROPERTY(SettingsPage settingsPage READ settingsPage WRITE setSettingsPage NOTIFY settingsPageChanged)
    Q_PROPERTY(bool capturingShortcut READ capturingShortcut WRITE setCapturingShortcut NOTIFY capturingShortcutChanged)
    Q_PROPERTY(QString lastTranscript READ lastTranscript NOTIFY lastTranscriptChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString modelPreparationLabel READ modelPreparationLabel NOTIFY modelPreparationLabelChanged)
    Q_PROPERTY(QVariant modelPreparationFraction READ modelPreparationFraction NOTIFY modelPreparationFractionChanged)
    Q_PROPERTY(QString modelPreparationText READ modelPreparationText NOTIFY modelPreparationTextChanged)
    Q_PROPERTY(QVariantList lastDictation READ lastDictation NOTIFY lastDictationChanged)
    Q_PROPERTY(bool historyEnabled READ historyEnabled NOTIFY historyEnabledChanged)
    Q_PROPERTY(bool toggleMode READ toggleMode NOTIFY toggleModeChanged)
    Q_PROPERTY(QString speechModelName READ speechModelName NOTIFY speechModelNameChanged)
    Q_PROPERTY(QString speechModelHelp READ speechModelHelp NOTIFY speechModelHelpChanged)
    Q_PROPERTY(QString shortcutDisplayName READ shortcutDisplayName NOTIFY shortcutDisplayNameChanged)
    Q_PROPERTY(bool readinessBlocked READ readinessBlocked NOTIFY readinessBlockedChanged)
    Q_PROPERTY(QString onboardingStepTitle READ onboardingStepTitle NOTIFY onboardingStepTitleChanged)
    Q_PROPERTY(QString onboardingPrimaryTitle READ onboardingPrimaryTitle NOTIFY onboardingPrimaryTitleChanged)
    Q_PROPERTY(bool onboardingPrimaryEnabled READ onboardingPrimaryEnabled NOTIFY onboardingPrimaryEnabledChanged)
    Q_PROPERTY(bool shortcutHeld READ shortcutHeld NOTIFY shortcutHeldChanged)
    Q_PROPERTY(bool shortcutSucceeded READ shortcutSucceeded NOTIFY shortcutSucceededChanged)
    Q_PROPERTY(bool practiceShortcutDetected READ practiceShortcutDetected NOTIFY practiceShortcutDetectedChanged)
    Q_PROPERTY(QString practiceTranscript READ practiceTranscript NOTIFY practiceTranscriptChanged)
    Q_PROPERTY(QString speechModel READ speechModelRawValue NOTIFY speechModelChanged)
    Q_PROPERTY(QVariantList speechModels READ speechModels CONSTANT)
    Q_PROPERTY(bool recordingSoundsEnabled READ recordingSoundsEnabled NOTIFY recordingSoundsEnabledChanged)
    Q_PROPERTY(QString startSound READ startSound NOTIFY startSoundChanged)
    Q_PROPERTY(QString stopSound READ stopSound NOTIFY stopSoundChanged)
    Q_PROPERTY(QStringList recordingSoundNames READ recordingSoundNames CONSTANT)
    Q_PROPERTY(bool liveTranscriptionEnabled READ liveTranscriptionEnabled NOTIFY liveTranscriptionEnabledChanged)
    Q_PROPERTY(QStringList shortcutPresetNames READ shortcutPresetNames CONSTANT)
    Q_PROPERTY(bool canClearHistory READ canClearHistory NOTIFY canClearHistoryChanged)
    Q_PROPERTY(bool canResetTotals READ canResetTotals NOTIFY canResetTotalsChanged)
    Q_PROPERTY(lirra::app::ActivityModel* activity READ activity CONSTANT)
    Q_PROPERTY(lirra::app::CleanupModel* cleanup READ cleanup CONSTANT)
    Q_PROPERTY(lirra::app::PermissionController* permissions READ permissions CONSTANT)
    Q_PROPERTY(lirra::updates::UpdateCoordinator* updates READ updates CONSTANT)

public:
    // The dictation's phases, the screens' routes and the settings' pages as the screens compare them.
    enum class Phase { Unprepared, Preparing, Ready, Starting, Recording, Transcribing, Cleaning, Inserting, Failed };
    // Q_ENUM registers the enum with the meta-object system, so the screens can name its values
    // and the phase property can carry it.
    Q_ENUM(Phase)
    enum class Route { Onboarding, Workspace, WorkspaceNeedsAttention };
    // screenRoute returns this enum and is what the route property publishes; route() returns the
    // core AppRoute type and routeName returns a string.
    Q_ENUM(Route)
    enum class SettingsPage { General, Shortcuts, Models, Privacy };
    // settingsPage_ is initialized to Shortcuts, not to the first value, General.
    Q_ENUM(SettingsPage)

    static constexpr std::chrono::duration<double> permissionWaitLimit { 15 };

    // Takes the services by value and keeps them in services_; parent follows Qt's usual ownership
    // of child objects.
    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // Runs once: connects the shortcut and the session.
    void start();
    // Installed by the main window so the coordinator can bring it forward.
    void setOpenMainWindow(std::function<void()> openMainWindow) { openMainWindow_ = std::move(openMainWindow); }

    // Published state.
    DictationController& dictation() { return *dictation_; }
    // This forwarder and the ones below dereference dictation_ without a check, so they need the
    // controller to have been built; the snapshot reference points into the controller.
    const DictationSnapshot& snapshot() const { return dictation_->snapshot(); }
    const DictationPreferences& preferences() const { return preferences_; }
    // hotkeyAvailable_ starts false.
    bool hotkeyAvailable() const { return hotkeyAvailable_; }
    // Why the shortcut listener could not start, where it knows (a lone modifier key that the
    // desktop's shortcut service cannot bind); empty otherwise.
    QString shortcutProblem() const;
    // setupCompleted_ and onboardingStep_ start as false and welcome, so a fresh model begins on
    // the first onboarding step.
    bool setupCompleted() const { return setupCompleted_; }
    OnboardingStep onboardingStep() const { return onboardingStep_; }
    bool modelFilesCached() const { return modelFilesCached_; }
    // practice and shortcutCheck also back the shortcutHeld, shortcutSucceeded and
    // practiceShortcutDetected properties below, on each read.
    const SetupProgress& practice() const { return dictation_->practice(); }
    const ShortcutCheck& shortcutCheck() const { return dictation_->shortcutCheck(); }
    // The level is the controller's, not a field here; the screens read it again on each
    // audioLevelChanged.
    float audioLevel() const { return dictation_->audioLevel(); }
    bool changingModel() const { return changingModel_; }
    // This setter and the two below back the only writable properties; QML assigns through them,
    // and each has its own notify signal.
    bool settingsPresented() const { return settingsPresented_; }
    void setSettingsPresented(bool presented);
    SettingsPage settingsPage() const { return settingsPage_; }
    void setSettingsPage(SettingsPage page);
    bool capturingShortcut() const { return capturingShortcut_; }
    void setCapturingShortcut(bool capturing);
    ActivityModel* activity() const { return activity_; }
    CleanupModel* cleanup() const { return cleanup_; }
    PermissionController* permissions() const { return permissions_; }
    updates::UpdateCoordinator* updates() const { return updates_; }
    // Hands out shared ownership of the gate, so a component given it keeps it alive even if this
    // object goes first.
    const std::shared_ptr<UpdateActivityGate>& activityGate() const { return activityGate_; }

    // Derived state.
    AppRoute route() const;
    // readinessBlocked calls this on every read.
    DictationReadiness readiness() const;
    QString routeName() const;
    Phase phase() const;
    Route screenRoute() const;
    QString statusTitle() const;
    QString recoveryDescription() const;
    QString shortcutInstruction() const;
    bool canStartManually() const;
    bool canStopManually() const;
    bool canChangeSettings() const;
    bool onboardingBusy() const;
    bool canAdvanceOnboarding() const;
    // OnboardingStep is not a Qt enum, so the property carries its raw integer, and
    // onboardingStep() gives C++ the typed value.
    int onboardingStepValue() const { return onboardingStep_.rawValue(); }
    QString lastTranscript() const;
    QString errorMessage() const;
    QString modelPreparationLabel() const;
    QVariant modelPreparationFraction() const;
    // The step's label, with the whole percent when the size is known ("Downloading 42%").
    QString modelPreparationText() const;
    // The last transcript of this run as a dictation row, for when history is off.
    QVariantList lastDictation() const;
    // This getter and historyEnabled's neighbours, toggleMode, recordingSoundsEnabled and
    // liveTranscriptionEnabled, read preferences_ fields directly.
    bool historyEnabled() const { return preferences_.historyEnabled; }
    // True only for RecordingMode::toggle; every other mode reads false.
    bool toggleMode() const { return preferences_.recordingMode == RecordingMode::toggle; }
    QString speechModelName() const;
    QString speechModelHelp() const;
    QString speechModelRawValue() const;
    // Every model the settings offer: id, name, languages, size and description.
    static QVariantList speechModels();
    QString shortcutDisplayName() const;
    // Recomputes readiness() on each read; true whenever it names a blocker.
    bool readinessBlocked() const { return readiness().blocker().has_value(); }
    QString onboardingStepTitle() const;
    // The footer's main button on each onboarding step: its title, whether it may be pressed,
    // and what it does.
    QString onboardingPrimaryTitle() const;
    bool onboardingPrimaryEnabled() const;
    // The action behind the footer button whose title and enabled state the two getters above
    // publish.
    Q_INVOKABLE void onboardingPrimary();
    // Read through shortcutCheck(), so this and the two getters below need dictation_.
    bool shortcutHeld() const { return shortcutCheck().isHeld; }
    bool shortcutSucceeded() const { return shortcutCheck().succeeded; }
    bool practiceShortcutDetected() const { return practice().shortcutDetected; }
    QString practiceTranscript() const;

    bool recordingSoundsEnabled() const { return preferences_.recordingSoundsEnabled; }
    QString startSound() const;
    QString stopSound() const;
    // Static and CONSTANT, like shortcutPresetNames: these lists do not change during a run.
    static QStringList recordingSoundNames();
    bool liveTranscriptionEnabled() const { return preferences_.liveTranscriptionEnabled; }
    static QStringList shortcutPresetNames();
    bool canClearHistory() const;
    bool canResetTotals() const;

    // Operations.
    void setShortcut(const DictationShortcut& shortcut);
    Q_INVOKABLE void chooseShortcutPreset(int index);
    void setRecordingMode(RecordingMode mode);
    // The screens' bool form of setRecordingMode; toggleMode reads the result back.
    Q_INVOKABLE void setToggleMode(bool toggle);
    // The screens' string form; the overload below takes typed RecordingSound and RecordingCue
    // values.
    Q_INVOKABLE void setRecordingSound(const QString& sound, bool forStart);
    // Lets the user hear a sound while choosing it, unless a dictation could be disturbed.
    Q_INVOKABLE void previewSound(const QString& sound);
    // Switching history on takes effect at once; switching it off clears what was kept.
    Q_INVOKABLE void setHistoryEnabled(bool enabled);
    Q_INVOKABLE void resetTotals();
    Q_INVOKABLE void setLiveTranscription(bool enabled);
    Q_INVOKABLE void setRecordingSounds(bool enabled);
    void setRecordingSound(RecordingSound sound, RecordingCue cue);
    // The typed form; the invokable overload below takes the model as a string, for the screens.
    void selectModel(SpeechModel model, bool prepareImmediately);
    Q_INVOKABLE void prepareModel(bool continueWhenReady);
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void recover();
    Q_INVOKABLE void clearTranscript();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void completePractice();
    Q_INVOKABLE void openRecoverySettings();
    // The parameter type is spelled fully qualified so the meta-object system can match it when
    // QML calls the method; the Q_PROPERTY pointer types are written the same way.
    Q_INVOKABLE void openSettings(lirra::app::AppModel::SettingsPage page);
    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void onboardingBack();
    Q_INVOKABLE void onboardingContinue();
    Q_INVOKABLE void onboardingFinish();

    // The string overload reached from QML; the speechModel property publishes the current model
    // as a string, through speechModelRawValue.
    Q_INVOKABLE void selectModel(const QString& model, bool prepareImmediately);
    // Refreshes the permissions and tries the listener again, even after a failure.
    Q_INVOKABLE void reconnectShortcut();

signals:
    // Something the screens show changed; for C++ observers (the tray, the window size).
    void changed();
    // Ten times a second while recording: apart, so that nothing else is evaluated again.
    void audioLevelChanged();
    // One notify signal per non-constant property, each named after the property it serves.
    void phaseChanged();
    void statusTitleChanged();
    void routeChanged();
    void recoveryDescriptionChanged();
    void shortcutInstructionChanged();
    void canStartManuallyChanged();
    void canStopManuallyChanged();
    void canChangeSettingsChanged();
    void onboardingBusyChanged();
    void canAdvanceOnboardingChanged();
    void hotkeyAvailableChanged();
    void shortcutProblemChanged();
    void setupCompletedChanged();
    void onboardingStepChanged();
    void modelFilesCachedChanged();
    void changingModelChanged();
    void settingsPresentedChanged();
    void settingsPageChanged();
    void capturingShortcutChanged();
    void lastTranscriptChanged();
    void errorMessageChanged();
    void modelPreparationLabelChanged();
    void modelPreparationFractionChanged();
    void modelPreparationTextChanged();
    void lastDictationChanged();
    void historyEnabledChanged();
    void toggleModeChanged();
    void speechModelNameChanged();
    void speechModelHelpChanged();
    void shortcutDisplayNameChanged();
    void readinessBlockedChanged();
    void onboardingStepTitleChanged();
    void onboardingPrimaryTitleChanged();
    void onboardingPrimaryEnabledChanged();
    void shortcutHeldChanged();
    void shortcutSucceededChanged();
    void practiceShortcutDetectedChanged();
    void practiceTranscriptChanged();
    void speechModelChanged();
    void recordingSoundsEnabledChanged();
    void startSoundChanged();
    void stopSoundChanged();
    void liveTranscriptionEnabledChanged();
    void canClearHistoryChanged();
    void canResetTotalsChanged();

private:
    void reconcileShortcut(bool retry);
    void updateListenerEnabled();
    void recordDictation(const RecentDictation& dictation);
    void syncDictation();
    // Hands the controller what it reads, then tells the screens what changed.
    void update();
    // Kept private: the screens move through the steps only through onboardingBack,
    // onboardingContinue, onboardingFinish and onboardingPrimary.
    void setOnboardingStep(OnboardingStep step);
    void savePreferences();
    void refreshModelFilesCached();
    bool microphoneAllowed() const;

    // Held whole by value; its shared pointers and std::function members are what the model calls
    // into.
    AppServices services_;
    log::Logger logger_;
    // Initialized in the class from UpdateActivityGate::make(), so the gate exists before the
    // constructor body runs.
    std::shared_ptr<UpdateActivityGate> activityGate_ = UpdateActivityGate::make();
    // Non-owning pointers that CONSTANT properties return, so once set they must not change for
    // the object's lifetime.
    PermissionController* permissions_;
    ActivityModel* activity_;
    CleanupModel* cleanup_;
    updates::UpdateCoordinator* updates_;
    // Apart from dictation_, the only platform object this model owns.
    std::unique_ptr<platform::ShortcutActivationController> shortcutActivation_;
    // Empty until setOpenMainWindow installs it.
    std::function<void()> openMainWindow_;
    // The source of historyEnabled, toggleMode, recordingSoundsEnabled and
    // liveTranscriptionEnabled.
    DictationPreferences preferences_;
    bool hotkeyAvailable_ = false;
    bool setupCompleted_ = false;
    OnboardingStep onboardingStep_ = OnboardingStep::welcome;
    bool modelFilesCached_ = false;
    bool changingModel_ = false;
    bool settingsPresented_ = false;
    // Initialized to Shortcuts, not to General.
    SettingsPage settingsPage_ = SettingsPage::Shortcuts;
    bool capturingShortcut_ = false;
    bool hasStarted_ = false;
    // Built from *this and the name audioLevel, the one property whose signal is set apart from
    // the rest; as a member it is built after the fields above and before dictation_, and
    // destroyed after it.
    PropertyPublisher publisher_ { *this, { "audioLevel" } };
    // Last: it stops the shortcut listener before anything it calls is gone.
    std::unique_ptr<DictationController> dictation_;
};

} // namespace lirra::app
