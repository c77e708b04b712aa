#pragma once

#include <functional>
#include <map>
#include <memory>

namespace lirra::updates {

// Ends an observation when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        reset();
        cancel_ = std::exchange(other.cancel_, nullptr);
        return *this;
    }
    ~Subscription() { reset(); }
    void reset()
    {
        if (cancel_)
            std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

// A value whose observers hear its current value at once and every change after. Main thread
// only. A subscription that outlives the value is harmless.
template <typename T>
class Observable {
public:
    explicit Observable(T value) : value_(std::move(value)) {}

    const T& value() const { return value_; }

    void set(T value)
    {
        if (value == value_)
            return;
        value_ = std::move(value);
        const auto observers = *observers_; // an observer may end its own observation
        for (const auto& [id, observer] : observers)
            observer(value_);
    }

    [[nodiscard]] Subscription observe(std::function<void(const T&)> observer)
    {
        const int id = nextId_++;
        (*observers_)[id] = observer;
        observer(value_);
        return Subscription([weak = std::weak_ptr(observers_), id] {
            if (const auto observers = weak.lock())
                observers->erase(id);
        });
    }

private:
    T value_;
    std::shared_ptr<std::map<int, std::function<void(const T&)>>> observers_ =
        std::make_shared<std::map<int, std::function<void(const T&)>>>();
    int nextId_ = 0;
};

} // namespace lirra::updates
