#pragma once

// Stand-ins for the session's collaborators, the shortcut listener and the recording indicator,
// free of Qt.

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "app/RecordingIndicator.h"
#include "core/RecordingIndicatorState.h"
#include "core/SessionFakes.h"
#include "platform/DictationHotkey.h"

namespace lirra::app::testing {

using namespace lirra::testing;

// The session's collaborators over a pool of two threads, answering as a dictation that goes well.
struct SessionFakes {
    SessionFakes()
    {
        recorder->startCall.otherwise(Done{});
        recorder->stopCall.otherwise(secondsOfAudio(1.0));
        recorder->previewCall.otherwise(secondsOfAudio(0.5));
        recognizer->prepareCall.otherwise(Done{});
        recognizer->transcribeCall.otherwise("hello world");
        inserter->insertCall.otherwise(TextInsertionResult::inserted);
    }

    asio::thread_pool pool { 2 };
    std::shared_ptr<FakePreviewRecorder> recorder = std::make_shared<FakePreviewRecorder>(pool.get_executor());
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>(pool.get_executor());
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>(pool.get_executor());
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

} // namespace lirra::app::testing
