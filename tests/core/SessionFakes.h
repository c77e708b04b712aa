/*
 * Provides coroutine fakes for the recorder, recognizer, inserter and cleaner, each built on
 * ScriptedCall. ScriptedCall hands out queued answers or errors in order and can park a call on a
 * channel until the test lets it go. Each fake that takes an input stores it before awaiting its
 * ScriptedCall, so a held or failing call still leaves that input visible. Answers, and hold, must
 * be set before the session reaches the call. Once the queue runs out, the value from otherwise,
 * or T{} by default, is returned.
 */
#pragma once

// Scripted stand-ins for the session's five collaborators. Each operation takes the next
// scripted answer; a held operation waits until the test releases it, so tests can act
// while the session waits.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "core/DictationDependencies.h"
#include "core/Error.h"

namespace lirra::testing {

class TestError : public Error {
public:
    // The description is exactly the message given to fail.
    explicit TestError(std::string text) : text_(std::move(text)) {}
    std::string description() const override { return text_; }

private:
    std::string text_;
};

struct Done {};

template <typename T>
class ScriptedCall {
public:
    // The channel buffers up to 64 release tokens, so a release sent before a held call arrives is
    // kept for that call rather than lost.
    explicit ScriptedCall(asio::any_io_executor executor) : gate_(executor, 64) {}

    void answer(T value) { push(std::move(value)); }
    void fail(std::string message) { push(std::make_exception_ptr(TestError(std::move(message)))); }
    // The answer once the scripted ones are used up.
    void otherwise(T value)
    {
        std::lock_guard guard(lock_);
        fallback_ = std::move(value);
    }
    // A call checks held_ once when it starts, so hold does not stop a call that already went past
    // that check.
    void hold() { held_ = true; }
    // Lets one held call (the current or the next) go on.
    void release() { gate_.try_send(asio::error_code{}, true); }
    // Stops holding and lets a waiting call go on.
    void resume()
    {
        held_ = false;
        release();
    }

    int calls() const { return calls_; }
    int inFlight() const { return inFlight_; }
    int mostInFlight() const { return mostInFlight_; }

    asio::awaitable<T> call()
    {
        // calls_ and inFlight_ rise before any wait, so a parked call counts as in flight until
        // released. The answer is popped only after the wait, so answers queued while a call is
        // parked are still seen by it.
        ++calls_;
        // mostInFlight_ keeps the peak, letting tests see whether two calls ever overlapped.
        mostInFlight_ = std::max(mostInFlight_.load(), ++inFlight_);
        if (held_)
            co_await gate_.async_receive(asio::use_awaitable);
        --inFlight_;
        auto next = pop();
        // A scripted failure is rethrown inside the coroutine, so the awaiting session receives it
        // as the collaborator's exception.
        if (auto* error = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*error);
        co_return std::get<T>(std::move(next));
    }

private:
    using Answer = std::variant<T, std::exception_ptr>;

    void push(Answer answer)
    {
        std::lock_guard guard(lock_);
        answers_.push_back(std::move(answer));
    }

    Answer pop()
    {
        std::lock_guard guard(lock_);
        // Once the queue is empty every further call gets a copy of the fallback, so it can be
        // returned any number of times.
        if (answers_.empty())
            return fallback_;
        auto next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }

    std::mutex lock_;
    std::deque<Answer> answers_;
    // Defaults to T{}, so an unscripted call gets an empty string, Done{} or a default-built
    // value.
    T fallback_{};
    std::atomic<bool> held_{false};
    std::atomic<int> calls_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> gate_;
};

// A recorder without the preview interface.
class FakeRecorder : public AudioRecording {
public:
    explicit FakeRecorder(asio::any_io_executor executor) : startCall(executor), stopCall(executor) {}

    // start yields nothing, so its ScriptedCall uses Done as a placeholder and the answer is
    // discarded.
    asio::awaitable<void> start() override { co_await startCall.call(); }
    asio::awaitable<CapturedAudio> stop() override { co_return co_await stopCall.call(); }

    ScriptedCall<Done> startCall;
    ScriptedCall<CapturedAudio> stopCall;
};

class FakePreviewRecorder : public FakeRecorder, public AudioPreviewProviding {
public:
    explicit FakePreviewRecorder(asio::any_io_executor executor) : FakeRecorder(executor), previewCall(executor) {}

    asio::awaitable<CapturedAudio> previewAudio() override { co_return co_await previewCall.call(); }

    ScriptedCall<CapturedAudio> previewCall;
};

class FakeRecognizer : public SpeechRecognizing {
public:
    explicit FakeRecognizer(asio::any_io_executor executor) : prepareCall(executor), transcribeCall(executor) {}

    double minimumAudioDuration() const override { return minimumDuration; }

    asio::awaitable<void> prepare(ProgressCallback progress) override
    {
        // The callback is kept so a test can send more progress after prepare has returned or
        // while it is held.
        lastProgress = progress;
        // Progress is reported before the answer is awaited, so these updates reach the session
        // even if prepare then fails or is held.
        for (const auto& value : progressBeforeAnswer)
            progress(value);
        if (progressFromAnotherThread) {
            // The thread is joined before going on, so every other-thread update has been sent
            // before prepare waits; the callback is thus invoked from a thread that is not running
            // the io_context.
            std::thread([progress, values = *progressFromAnotherThread] {
                for (const auto& value : values)
                    progress(value);
            }).join();
        }
        co_await prepareCall.call();
    }

    asio::awaitable<std::string> transcribe(const CapturedAudio& audio) override
    {
        {
            std::lock_guard guard(lock);
            // The audio is stored before the scripted call, so it is recorded even when the answer
            // is an error.
            transcribed.push_back(audio);
        }
        co_return co_await transcribeCall.call();
    }

    double minimumDuration = 0;
    std::vector<ModelPreparationProgress> progressBeforeAnswer;
    std::optional<std::vector<ModelPreparationProgress>> progressFromAnotherThread;
    ProgressCallback lastProgress;
    std::mutex lock;
    std::vector<CapturedAudio> transcribed;
    ScriptedCall<Done> prepareCall;
    ScriptedCall<std::string> transcribeCall;
};

class FakeInserter : public TextInserting {
public:
    explicit FakeInserter(asio::any_io_executor executor) : insertCall(executor) {}

    asio::awaitable<TextInsertionResult> insert(std::string text) override
    {
        inserted.push_back(text);
        co_return co_await insertCall.call();
    }

    std::vector<std::string> inserted;
    ScriptedCall<TextInsertionResult> insertCall;
};

class FakeCleaner : public TextCleaning {
public:
    explicit FakeCleaner(asio::any_io_executor executor) : cleanCall(executor) {}

    asio::awaitable<std::string> clean(std::string text) override
    {
        received.push_back(text);
        co_return co_await cleanCall.call();
    }

    std::vector<std::string> received;
    ScriptedCall<std::string> cleanCall;
};

inline CapturedAudio secondsOfAudio(double seconds)
{
    // At 16000 Hz, 1.5 seconds gives 24000 samples of a constant 0.1. The product is truncated, so
    // a length under one sample gives empty audio.
    return CapturedAudio{std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.1f), 16000};
}

} // namespace lirra::testing
