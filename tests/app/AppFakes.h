#pragma once

// Stand-ins for the platform services the coordinator drives, and a harness that builds an
// AppModel over them with its files in a fresh folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "EventLoop.h"
#include "app/AppModel.h"
#include "core/RecordingIndicatorState.h"
#include "core/SessionFakes.h"

namespace lirra::app::testing {

using namespace lirra::testing;

// A scripted system: grants as the test sets them; a microphone request waits for answer().
class FakePermissionAccess : public PermissionAccess {
public:
    MicrophonePermissionState microphoneState = MicrophonePermissionState::notDetermined;
    bool trusted = false;
    std::string help;
    bool trustOnRequest = false;
    bool opens = true;
    std::vector<std::string> opened;
    int microphoneRequests = 0;
    int accessibilityRequests = 0;
    std::function<void(MicrophonePermissionState)> pendingAnswer;

    MicrophonePermissionState microphone() const override { return microphoneState; }
    bool accessibility() const override { return trusted; }
    std::string accessibilityHelp() const override { return help; }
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
};



class FakeHotkey : public platform::DictationHotkey {
public:
    bool isRunning() const override { return running; }
    bool start(const DictationShortcut& shortcut) override
    {
        started.push_back(shortcut);
        running = startSucceeds;
        return running;
    }
    void stop() override { running = false; }
    void setOnEvent(std::function<void(ShortcutEvent)> callback) override { onEvent = std::move(callback); }
    void setEnabled(bool value) override { enabled = value; }
    std::optional<std::string> lastFailure() const override { return running ? std::nullopt : failure; }

    // An edge as the listener reports it: from its own thread.
    void send(ShortcutEvent edge)
    {
        auto callback = onEvent;
        std::thread([callback, edge] { callback(edge); }).join();
    }

    bool startSucceeds = true;
    // Why a start fails, as the listener tells it.
    std::optional<std::string> failure;
    bool running = false;
    bool enabled = true;
    std::vector<DictationShortcut> started;
    std::function<void(ShortcutEvent)> onEvent;
};

class FakeIndicator : public RecordingIndicator {
public:
    void update(const DictationSnapshot& snapshot, bool showsLiveText) override
    {
        const RecordingIndicatorState state(snapshot, showsLiveText);
        if (state.isVisible() && !shown)
            ++appearances;
        shown = state.isVisible();
        phases.push_back(snapshot.phase);
    }

    bool shown = false;
    int appearances = 0;
    std::vector<DictationPhase> phases;
};

// An AppModel over fakes. Set the fields before make(); the files live in a fresh folder.
struct AppHarness {
    AppHarness()
    {
        folder = std::filesystem::temp_directory_path() / ("lirra-app-" + Uuid::random().string());
        std::filesystem::create_directories(folder);
        recorder->startCall.otherwise(Done{});
        recorder->stopCall.otherwise(secondsOfAudio(1.0));
        recorder->previewCall.otherwise(secondsOfAudio(0.5));
        recognizer->prepareCall.otherwise(Done{});
        recognizer->transcribeCall.otherwise("hello world");
        inserter->insertCall.otherwise(TextInsertionResult::inserted);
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
                app->handleShortcutEdge(ShortcutEvent::pressed);
                app->handleShortcutEdge(ShortcutEvent::released);
                app->onboardingContinue();
            } else if (step == OnboardingStep::practice) {
                app->handleShortcutEdge(ShortcutEvent::pressed);
                ASSERT_TRUE(waitForPhase(DictationPhase::recording));
                app->handleShortcutEdge(ShortcutEvent::released);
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

    static std::shared_ptr<FakePermissionAccess> grantedPermissions()
    {
        auto access = std::make_shared<FakePermissionAccess>();
        access->microphoneState = MicrophonePermissionState::authorized;
        access->trusted = true;
        return access;
    }

    std::filesystem::path folder;
    asio::thread_pool pool { 2 };
    std::shared_ptr<FakePreviewRecorder> recorder = std::make_shared<FakePreviewRecorder>(pool.get_executor());
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>(pool.get_executor());
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>(pool.get_executor());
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
