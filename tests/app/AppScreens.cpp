// Walks Lirra's surfaces through the states a user meets, with the session driven over fake
// services, and writes a PNG of each surface into the folder given as the first argument.
// tools/screenshots runs it under Xvfb.

#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>
#include <QTimer>

#include "AppFakes.h"
#include "app/DesktopApplication.h"
#include "app/RecordingIndicatorPanel.h"
#include "app/ShortcutCapture.h"
#include "updates/FakeUpdaterController.h"
#include "platform/wayland/EvdevShortcutListener.h"
#include "platform/wayland/WaylandAccess.h"

namespace lirra::app::testing {
namespace {

class ScreenWalk {
public:
    explicit ScreenWalk(std::filesystem::path folder) : folder_(std::move(folder)) {}

    int walkHome()
    {
        // Setup is marked complete before the DesktopApplication is built, so this walk opens on
        // the home screen; walkOnboarding skips this and gets first-run setup instead.
        harness_.preferencesStore().completeSetup();
        // The seeded history is saved to the store before the application exists, so the home
        // screens already show recent dictations and totals.
        seedActivity();
        // servicesOfARelease installs the controller factory that sets updates_; the update steps
        // at the end of this walk dereference updates_, so this walk needs these services rather
        // than plain services().
        desktop_ = std::make_unique<DesktopApplication>(servicesOfARelease());
        AppModel& app = desktop_->app();
        desktop_->start();
        desktop_->openMainWindow();
        if (!waitForPhase(DictationPhase::ready))
            return fail("the model never became ready");

        // Each shot is preceded by settle() so QML layout, animations and queued signals have run
        // before the window is grabbed.
        settle(500);
        shoot(desktop_->mainWindow(), "home");
        showPanel();
        shoot(desktop_->menuBarPanel(), "tray-panel-ready");
        desktop_->menuBarPanel().hide();

        // A dictation: listening with a level, then transcribing.
        harness_.recognizer->transcribeCall.hold();
        harness_.hotkey->send(ShortcutEvent::pressed);
        if (!waitForPhase(DictationPhase::recording))
            return fail("no recording");
        // A nonzero level gives the listening indicator and the home screen a visible meter for
        // the recording shots.
        harness_.levels(0.4F);
        settle(400);
        shoot(*desktop_->indicator().window(), "indicator-listening");
        shoot(desktop_->mainWindow(), "home-recording");
        showPanel();
        shoot(desktop_->menuBarPanel(), "tray-panel-recording");
        desktop_->menuBarPanel().hide();
        // Releasing the shortcut ends the recording and starts the held transcription, which is
        // why the phase is expected to move to transcribing.
        harness_.hotkey->send(ShortcutEvent::released);
        if (!waitForPhase(DictationPhase::transcribing))
            return fail("no transcription");
        settle(200);
        shoot(*desktop_->indicator().window(), "indicator-transcribing");
        shoot(desktop_->mainWindow(), "home-transcribing");
        // Releasing the held answer lets the transcription finish, so the phase can return to
        // ready and the result appears as the last transcription.
        harness_.recognizer->transcribeCall.resume();
        if (!waitForPhase(DictationPhase::ready))
            return fail("the dictation never ended");
        settle(200);
        shoot(desktop_->mainWindow(), "home-after-dictation");
        showPanel();
        shoot(desktop_->menuBarPanel(), "tray-panel-last-transcription");
        desktop_->menuBarPanel().hide();

        // The indicator's other looks, straight from snapshots.
        showIndicator(DictationPhase::cleaning, "", "indicator-cleaning");
        showIndicator(DictationPhase::recording,
            "so the plan for Thursday is to meet the design team at ten and then go over the launch "
            "checklist together before lunch, and after that we write the notes for everyone who could "
            "not make it to the meeting this week",
            "indicator-live-text");
        // Resetting to the initial snapshot with false leaves the indicator in its starting state
        // before the next real dictation.
        desktop_->indicator().update(DictationSnapshot::initial(), false);

        // A failed dictation.
        harness_.recognizer->transcribeCall.fail("The voice model could not understand this recording.");
        harness_.hotkey->send(ShortcutEvent::pressed);
        if (!waitForPhase(DictationPhase::recording))
            return fail("no second recording");
        harness_.hotkey->send(ShortcutEvent::released);
        if (!waitForPhase(DictationPhase::failed))
            return fail("the failure never showed");
        settle(200);
        shoot(desktop_->mainWindow(), "home-error");
        showPanel();
        shoot(desktop_->menuBarPanel(), "tray-panel-error");
        desktop_->menuBarPanel().hide();
        // recover() takes the session out of the failed phase; the walk waits for ready before
        // changing permissions.
        app.recover();
        if (!waitForPhase(DictationPhase::ready))
            return fail("no recovery");

        // Each thing that blocks the shortcut.
        harness_.permissions->trusted = false;
        app.permissions()->refresh();
        settle(200);
        shoot(desktop_->mainWindow(), "home-needs-accessibility");
        showPanel();
        shoot(desktop_->menuBarPanel(), "tray-panel-needs-attention");
        desktop_->menuBarPanel().hide();
        harness_.permissions->trusted = true;
        harness_.permissions->microphoneState = MicrophonePermissionState::restricted;
        app.permissions()->refresh();
        settle(200);
        shoot(desktop_->mainWindow(), "home-microphone-restricted");
        harness_.permissions->microphoneState = MicrophonePermissionState::authorized;
        app.permissions()->refresh();
        // With startSucceeds false, setting a shortcut makes the fake listener fail to start,
        // which produces the disconnected state shown next.
        harness_.hotkey->startSucceeds = false;
        app.setShortcut(DictationShortcut::rightShift());
        settle(200);
        shoot(desktop_->mainWindow(), "home-shortcut-disconnected");
        // On Wayland the listener says why: the shortcut service binds no lone modifier key.
        harness_.hotkey->failure = "the desktop's shortcut service cannot bind a lone modifier key such as Right Shift; "
                                   "choose a key with modifiers. Lirra may not read any keyboard. "
            + std::string(platform::EvdevShortcutListener::accessAdvice);
        // Reconnecting after setting failure makes the listener report this text, which the
        // Shortcuts page then displays.
        app.reconnectShortcut();
        app.openSettings(AppModel::SettingsPage::Shortcuts);
        settle(400);
        shoot(desktop_->mainWindow(), "settings-shortcuts-wayland-lone-modifier");
        // Clearing the failure and allowing starts again before reconnecting restores a working
        // shortcut, so the settings pages below show no error.
        harness_.hotkey->failure.reset();
        harness_.hotkey->startSucceeds = true;
        app.reconnectShortcut();

        using Page = AppModel::SettingsPage;
        // Each page is shot under the name "settings-" plus its label, for example
        // "settings-models".
        for (const auto& [page, name] : { std::pair { Page::General, "general" }, std::pair { Page::Shortcuts, "shortcuts" },
                 std::pair { Page::Models, "models" }, std::pair { Page::Privacy, "privacy" } }) {
            app.openSettings(page);
            settle(400);
            shoot(desktop_->mainWindow(), (std::string("settings-") + name).c_str());
        }
        app.openSettings(AppModel::SettingsPage::Shortcuts);
        // Shortcut capture is started to shoot the recording-a-shortcut state and cancelled
        // straight after, so later steps are not taken as key input.
        desktop_->capture().begin();
        settle(400);
        shoot(desktop_->mainWindow(), "settings-record-shortcut");
        desktop_->capture().cancel();

        // An update on offer, then held back while a dictation holds the gate.
        app.openSettings(AppModel::SettingsPage::General);
        // The fake controller's user driver is told an item is on offer; the installed version was
        // given as 0.1.0 in servicesOfARelease.
        updates_->userDriver.userDriverWillShowUpdate(updates::AppcastItem { .version = "0.2.0", .displayVersion = "0.2.0" });
        settle(400);
        shoot(desktop_->mainWindow(), "settings-general-update-available");
        // The lease stays alive until the walk returns, keeping the activity gate busy so the
        // postponed relaunch is shown as waiting.
        const auto lease = app.activityGate()->beginWork();
        // The relaunch callback is empty, so nothing restarts the application during the walk.
        updates_->delegate.updaterShouldPostponeRelaunch([] { });
        settle(400);
        shoot(desktop_->mainWindow(), "settings-general-update-waiting");
        // Returning destroys lease, releasing the gate only after the last shot.
        return 0;
    }

    // First-run setup, step by step, in the states a new user meets.
    int walkOnboarding()
    {
        // Both permissions start ungranted before the application is built, and setup is not
        // marked complete, so the first-run flow starts at its first step.
        harness_.permissions->microphoneState = MicrophonePermissionState::notDetermined;
        harness_.permissions->trusted = false;
        desktop_ = std::make_unique<DesktopApplication>(services());
        AppModel& app = desktop_->app();
        desktop_->start();
        settle(500);
        // Every step settles for 300 ms and saves a shot named "onboarding-" plus the step, for
        // example "onboarding-2-microphone".
        const auto step = [&](const char* name) {
            settle(300);
            shoot(desktop_->mainWindow(), (std::string("onboarding-") + name).c_str());
        };
        step("1-welcome");
        app.onboardingContinue();
        step("2-microphone");
        harness_.permissions->microphoneState = MicrophonePermissionState::denied;
        app.permissions()->refresh();
        step("2-microphone-denied");
        harness_.permissions->microphoneState = MicrophonePermissionState::authorized;
        app.permissions()->refresh();
        step("2-microphone-allowed");
        app.onboardingContinue();
        step("3-accessibility");
        // A Wayland desktop with neither a shortcut service nor a virtual keyboard.
        harness_.permissions->setHelp(*platform::accessibilityOf({}).message);
        app.permissions()->refresh();
        step("3-accessibility-wayland");
        harness_.permissions->setHelp({});
        harness_.permissions->trusted = true;
        app.permissions()->refresh();
        step("3-accessibility-allowed");
        app.onboardingContinue();
        step("4-model");
        // The preparation answer is held and a progress of 0.426 is sent first, so the model step
        // is caught mid-download in the preparing phase.
        harness_.recognizer->prepareCall.hold();
        harness_.recognizer->progressBeforeAnswer = { ModelPreparationProgress::downloading(0.426) };
        app.onboardingPrimary();
        if (!waitForPhase(DictationPhase::preparing))
            return fail("no preparation");
        step("4-model-downloading");
        harness_.recognizer->prepareCall.resume();
        // After the held answer is resumed, the walk waits for the setup flow itself to reach the
        // shortcut step rather than for a dictation phase.
        if (!waitUntil([&] { return app.onboardingStep() == OnboardingStep::shortcut; }))
            return fail("the model step never moved on");
        step("5-shortcut");
        // Edges are fed to the dictation controller directly here; during the shortcut step they
        // only test the key and record nothing.
        app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
        step("5-shortcut-held");
        app.dictation().handleShortcutEdge(ShortcutEvent::released);
        step("5-shortcut-detected");
        app.onboardingContinue();
        step("6-practice");
        // The recognizer's answer is set before the practice dictation so the practice transcript
        // becomes non-empty once the shortcut is released.
        harness_.recognizer->transcribeCall.answer("This is my first dictation with Lirra.");
        app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
        if (!waitForPhase(DictationPhase::recording))
            return fail("no practice recording");
        step("6-practice-listening");
        app.dictation().handleShortcutEdge(ShortcutEvent::released);
        if (!waitUntil([&] { return !app.practiceTranscript().isEmpty(); }))
            return fail("no practice transcript");
        step("6-practice-heard");
        app.onboardingPrimary();
        step("7-ready");
        return 0;
    }

private:
    // Plain harness services carry no update-controller factory, so updates_ stays null during the
    // onboarding walk.
    AppServices services() { return harness_.services(); }

    // An installed release whose update framework is played by the walk.
    AppServices servicesOfARelease()
    {
        // The update information marks the application as an installed release at version 0.1.0 so
        // the update framework is set up.
        AppServices services = harness_.services();
        services.updateInformation = {
            { "version", "0.1.0" },
            { "feedURL", "https://updates.example.org/lirra/appcast.xml" },
            { "publicEDKey", "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=" },
        };
        // The factory runs when the application creates its updater; the unique_ptr goes to the
        // application and updates_ keeps only a non-owning pointer, valid while desktop_ lives.
        services.updateEnvironment.makeController = [this](updates::UpdaterDelegate& delegate,
                                                           updates::UserDriverDelegate& userDriver) {
            auto controller = std::make_unique<updates::testing::FakeUpdaterController>(delegate, userDriver);
            updates_ = controller.get();
            return controller;
        };
        return services;
    }

    void seedActivity()
    {
        // Three dictations are recorded with times counted back from now, for example 3 * 60.0
        // seconds, which puts the second one 180 seconds in the past.
        DictationActivity activity;
        const Date now = std::chrono::system_clock::now();
        const std::array<std::tuple<const char*, const char*, double>, 3> texts {{
            { "Thanks for the notes, I'll send the revised budget by Friday.", "Kate", 6 * 3600.0 },
            { "Remind me to call the dentist tomorrow morning before the stand-up.", "Firefox", 3 * 60.0 },
            { "So um the main thing is that we ship the tray icon first.", "Terminal", 40.0 },
        }};
        for (const auto& [text, appName, ago] : texts) {
            // The age in seconds is a double, so it is converted to Date's duration type before
            // being subtracted from now.
            auto dictation = RecentDictation::make(Uuid::random(), now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(ago)), text, 4.0,
                appName, std::nullopt, std::nullopt);
            activity.record(dictation, true);
        }
        // The totals are assigned after the loop, so these figures are what gets saved whatever
        // record() added for the three entries.
        activity.totalWords = 1843;
        activity.totalDictations = 212;
        activity.totalRecordingSeconds = 600;
        harness_.activityStore().save(activity);
    }

    bool waitForPhase(DictationPhase phase)
    {
        // Returns false when the phase is not reached within waitUntil's limit; callers turn that
        // into fail().
        return waitUntil([this, phase] { return desktop_->app().snapshot().phase == phase; });
    }

    void showPanel()
    {
        QWindow& panel = desktop_->menuBarPanel();
        // A fixed position puts the panel in the same place in every run, since it is shown
        // without a tray click.
        panel.setPosition(900, 40);
        panel.show();
        settle(300);
    }

    void showIndicator(DictationPhase phase, const std::string& live, const char* name)
    {
        DictationSnapshot snapshot;
        snapshot.phase = phase;
        snapshot.liveTranscript = live;
        desktop_->indicator().update(snapshot, true);
        settle(400);
        shoot(*desktop_->indicator().window(), name);
    }

    // Spins the event loop for the given time, at most 10 ms per processEvents call, so the wait
    // can overrun slightly but never ends early.
    static void settle(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    void shoot(QWindow& window, const char* name)
    {
        // Only a QQuickWindow can be grabbed here; any other window yields a null image and is
        // reported as not captured.
        auto* quick = qobject_cast<QQuickWindow*>(&window);
        const QImage image = quick ? quick->grabWindow() : QImage();
        const auto file = folder_ / (std::string(name) + ".png");
        // A failed capture or save is only reported on stderr and the walk carries on; a saved
        // shot prints its path on stdout.
        if (image.isNull() || !image.save(QString::fromStdString(file.string())))
            std::fprintf(stderr, "could not capture %s\n", name);
        else
            std::printf("%s\n", file.c_str());
    }

    static int fail(const char* why)
    {
        // The returned 1 becomes the walk's result and so the process's exit code.
        std::fprintf(stderr, "screens: %s\n", why);
        return 1;
    }

    std::filesystem::path folder_;
    AppHarness harness_;
    updates::testing::FakeUpdaterController* updates_ = nullptr;
    // desktop_ is declared last, so it is destroyed first, before the harness whose fakes it uses.
    std::unique_ptr<DesktopApplication> desktop_;
};

} // namespace
} // namespace lirra::app::testing

int main(int argc, char** argv)
{
    // QApplication is built before the argument check because it takes argc by reference and
    // removes the Qt options it recognises.
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: AppScreens FOLDER [home|onboarding]\n");
        return 2;
    }
    // create_directories makes any missing parent folders and does nothing if the folder already
    // exists.
    std::filesystem::create_directories(argv[1]);
    lirra::app::testing::ScreenWalk walk(argv[1]);
    // One walk per process: the screens' singletons belong to one coordinator.
    return argc > 2 && std::string(argv[2]) == "onboarding" ? walk.walkOnboarding() : walk.walkHome();
}
