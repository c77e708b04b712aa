#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

namespace audrel {

// An asynchronous sequence of progress values that ends normally or with an error. Values are
// buffered without limit until they are read; one reader at a time.
class ProgressStream {
public:
    struct State;
    explicit ProgressStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The next value; nothing once the stream has ended. A stream that failed throws its error
    // once, after the values sent before the failure.
    asio::awaitable<std::optional<double>> next();

private:
    std::shared_ptr<State> state_;
};

// The progress stream of long recognitions. Its operations run one at a time on its strand.
class ProgressEmitter : public std::enable_shared_from_this<ProgressEmitter> {
public:
    static std::shared_ptr<ProgressEmitter> make(asio::any_io_executor executor);

    // The current stream; a new one, that starts with 0, when there is none.
    asio::awaitable<std::shared_ptr<ProgressStream>> ensureSession();
    // Sends the value clamped to 0...1 while a session is active.
    asio::awaitable<void> report(double progress);
    // Sends 1 and ends the stream; nothing without an active session.
    asio::awaitable<void> finishSession();
    // Ends the stream with the error.
    asio::awaitable<void> failSession(std::exception_ptr error);

    explicit ProgressEmitter(asio::any_io_executor executor);
    ~ProgressEmitter();

private:
    template <typename Operation>
    auto onStrand(Operation operation);

    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<ProgressStream::State> continuation_;
    std::shared_ptr<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

} // namespace audrel
