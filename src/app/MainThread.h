#pragma once

#include <exception>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

namespace lirra::app {

// The hop between Asio's worker threads and the Qt event loop. Work posted for a receiver runs
// on the main thread, in the order it was posted, and is dropped once the receiver is gone.
// The guard is made on the main thread by the receiver's owner: a QPointer may be copied, but
// not created, on another thread.
class MainThread {
public:
    static void post(QPointer<QObject> guard, std::function<void()> work)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), work = std::move(work)] {
                if (guard)
                    work();
            },
            Qt::QueuedConnection);
    }

    // Runs `operation` on `executor` without blocking the caller; `then` gets its result on the
    // main thread. An operation that fails hands its exception to `failed` instead.
    template <typename T>
    static void run(QObject* receiver, asio::any_io_executor executor, asio::awaitable<T> operation,
                    std::function<void(T)> then, std::function<void(std::exception_ptr)> failed = {})
    {
        QPointer<QObject> guard(receiver);
        auto done = [guard, then = std::move(then), failed = std::move(failed)](std::exception_ptr error, T value) mutable {
            post(guard, [error, value = std::move(value), then = std::move(then), failed = std::move(failed)]() mutable {
                if (!error) {
                    if (then)
                        then(std::move(value));
                } else if (failed) {
                    failed(error);
                }
            });
        };
        asio::co_spawn(executor, std::move(operation), std::move(done));
    }

    static void run(QObject* receiver, asio::any_io_executor executor, asio::awaitable<void> operation,
                    std::function<void()> then = {}, std::function<void(std::exception_ptr)> failed = {})
    {
        QPointer<QObject> guard(receiver);
        auto done = [guard, then = std::move(then), failed = std::move(failed)](std::exception_ptr error) mutable {
            post(guard, [error, then = std::move(then), failed = std::move(failed)] {
                if (!error) {
                    if (then)
                        then();
                } else if (failed) {
                    failed(error);
                }
            });
        };
        asio::co_spawn(executor, std::move(operation), std::move(done));
    }
};

} // namespace lirra::app
