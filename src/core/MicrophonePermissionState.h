#pragma once

#include <string_view>

namespace lirra {

// The microphone permission as the user sees it.
class MicrophonePermissionState {
public:
    enum Value { notDetermined, authorized, denied, restricted };

    // The button the permission screens offer.
    enum class Action { request, openSettings, unavailable };

    constexpr MicrophonePermissionState(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string_view title() const;
    Action action() const;

private:
    Value value_;
};

} // namespace lirra
