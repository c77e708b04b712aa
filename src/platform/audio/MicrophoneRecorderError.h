#pragma once

#include <string>

#include "core/Error.h"

namespace lirra::platform {

// Every way a recording can fail, as the user is told.
class MicrophoneRecorderError : public Error {
public:
    enum class Reason { permissionDenied, invalidInputFormat, conversionFailed, inputUnavailable, inputSelectionFailed };

    explicit MicrophoneRecorderError(Reason reason) : reason_(reason) {}

    Reason reason() const { return reason_; }
    std::string description() const override;

    friend bool operator==(const MicrophoneRecorderError& a, const MicrophoneRecorderError& b) { return a.reason_ == b.reason_; }

private:
    Reason reason_;
};

} // namespace lirra::platform
