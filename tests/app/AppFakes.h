#pragma once

// Stand-ins for the platform services the coordinator drives, and a harness that builds an
// AppModel over them with its files in a fresh folder.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DictationFakes.h"
#include "EventLoop.h"
#include "app/AppModel.h"

namespace lirra::app::testing {

using namespace lirra::testing;

// A scripted system: grants as the test sets them; a microphone request waits for answer().
// The probes may run on another thread, and count themselves.
class FakePermissionAccess : public PermissionAccess {
public:
    std::atomic<MicrophonePermissionState> microphoneState { MicrophonePermissionState::notDetermined };
    std::atomic<bool> trusted = false;
    mutable std::atomic<int> probes = 0;
    // Probes on another thread than the one that made the fake.
    mutable std::atomic<int> probesElsewhere = 0;
    bool trustOnRequest = false;
    bool opens = true;
    std::vector<std::string> opened;
    int microphoneRequests = 0;
    int accessibilityRequests = 0;
    std::function<void(MicrophonePermissionState)> pendingAnswer;

    MicrophonePermissionState microphone() const override
    {
        countProbe();
        return microphoneState;
    }
    bool accessibility() const override
    {
        countProbe();
        return trusted;
    }
    std::string accessibilityHelp() const override
    {
        std::lock_guard guard(helpLock_);
        return help_;
    }
    void setHelp(std::string help)
    {
        std::lock_guard guard(helpLock_);
        help_ = std::move(help);
    }
    void requestMicrophone(std::function<void(MicrophonePermissionState)> done) override
    {
        ++microphoneRequests;
        pendingAnswer = std::move(done);
    }
    void requestAccessibility() override
    {
        ++accessibilityRequests;
        trusted = trustOnRequest;
    }
    bool open(const std::string& anchor) override
    {
        opened.push_back(anchor);
        return opens;
    }

    // The user answers the prompt.
    void answer(MicrophonePermissionState state)
    {
        microphoneState = state;
        auto done = std::exchange(pendingAnswer, nullptr);
        done(state);
    }

private:
    void countProbe() const
    {
        ++probes;
        if (std::this_thread::get_id() != owner_)
            ++probesElsewhere;
    }

    const std::thread::id owner_ = std::this_thread::get_id();
    mutable std::mutex helpLock_;
    std::string help_;
};



// An AppModel over fakes. Set the fields before make(); the files live in a fresh folder.
struct AppHarness : SessionFakes {
    AppHarness()
    {
        folder = std::filesystem::temp_directory_path() / ("lirra-app-" + Uuid::random().string());
        std::filesystem::create_directories(folder);
    }

    ~AppHarness()
    {
        app.reset();
        pool.join();
        std::filesystem::remove_all(folder);
    }

    platform::PreferencesStore preferencesStore() const { return platform::PreferencesStore(folder / "settings.json"); }
    platform::DictationActivityStore activityStore() const { return platform::DictationActivityStore(folder / "activity.json"); }

    AppServices services()
    {
        return {
            .executor = pool.get_executor(),
            .preferencesStore = preferencesStore(),
            .activityStore = activityStore(),
            .cleanupStore = cleanup::CleanupModelStore::make(pool.get_executor(), folder / "cleanup"),
            .permissionAccess = permissions,
            // Probed again only when a test asks.
            .readinessRefreshInterval = std::chrono::hours(1),
            .hotkey = hotkey,
            .recordingIndicator = indicator,
            .inserter = inserter,
            .playSound = [this](RecordingSound sound) { sounds.push_back(sound); },
            .frontmostApplication = [] { return DictationContext { .appName = "Kate", .bundleIdentifier = "org.kde.kate" }; },
            .makeRecorder = [this](std::function<void(float)> onLevel) {
                levels = std::move(onLevel);
                return recorder;
            },
            .makeRecognizer = [this](SpeechModel model) {
                recognizerModels.push_back(model);
                return recognizer;
            },
            .modelFilesCached = [](SpeechModel) { return true; },
            .updateInformation = updateInformation,
            .updateEnvironment = updateEnvironment,
        };
    }

    // A build's: no update feed.
    updates::InformationDictionary updateInformation = updates::InformationDictionary::object();
    updates::UpdateEnvironment updateEnvironment;

    AppModel& make()
    {
        app = std::make_unique<AppModel>(services());
        app->setOpenMainWindow([this] { ++mainWindowOpened; });
        return *app;
    }

    // A model that has finished setup and is ready to dictate.
    AppModel& makeReady()
    {
        preferencesStore().completeSetup();
        make();
        app->start();
        EXPECT_TRUE(waitUntil([this] { return app->snapshot().phase == DictationPhase::ready; }));
        return *app;
    }

    // Walks first-run setup forward the way a user would, up to `target`.
    void walkOnboardingTo(OnboardingStep target)
    {
        while (app->onboardingStep() != target) {
            const OnboardingStep step = app->onboardingStep();
            if (step == OnboardingStep::model)
                app->prepareModel(true);
            else if (step == OnboardingStep::shortcut) {
                app->dictation().handleShortcutEdge(ShortcutEvent::pressed);
                app->dictation().handleShortcutEdge(ShortcutEvent::released);
                app->onboardingContinue();
            } else if (step == OnboardingStep::practice) {
                app->dictation().handleShortcutEdge(ShortcutEvent::pressed);
                ASSERT_TRUE(waitForPhase(DictationPhase::recording));
                app->dictation().handleShortcutEdge(ShortcutEvent::released);
                ASSERT_TRUE(waitUntil([this] { return app->practice().transcript.has_value(); }));
                app->completePractice();
            } else
                app->onboardingContinue();
            ASSERT_TRUE(waitUntil([this, step] { return app->onboardingStep() != step; })) << "stuck on step " << step.rawValue();
        }
    }

    bool waitForPhase(DictationPhase phase)
    {
        return waitUntil([this, phase] { return app->snapshot().phase == phase; });
    }

    // Until the model's preparation has reached `progress`, which the phase alone does not say.
    bool waitForPreparation(const ModelPreparationProgress& progress)
    {
        return waitUntil([this, &progress] { return app->snapshot().modelPreparation == progress; });
    }

    // Until the permissions' background probe has answered and been applied.
    bool refreshPermissions()
    {
        app->permissions()->refreshInBackground();
        return waitUntil([this] { return !app->permissions()->refreshing(); });
    }

    static std::shared_ptr<FakePermissionAccess> grantedPermissions()
    {
        auto access = std::make_shared<FakePermissionAccess>();
        access->microphoneState = MicrophonePermissionState::authorized;
        access->trusted = true;
        return access;
    }

    std::filesystem::path folder;
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakePermissionAccess> permissions = grantedPermissions();
    std::shared_ptr<FakeIndicator> indicator = std::make_shared<FakeIndicator>();
    std::vector<RecordingSound> sounds;
    std::vector<SpeechModel> recognizerModels;
    std::function<void(float)> levels;
    int mainWindowOpened = 0;
    std::unique_ptr<AppModel> app;
};

} // namespace lirra::app::testing
