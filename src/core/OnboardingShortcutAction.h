#pragma once

#include "core/OnboardingStep.h"

namespace lirra {

// What a shortcut edge means while onboarding runs: nothing, feed the shortcut test, or drive
// the dictation session.
class OnboardingShortcutAction {
public:
    enum Value { ignore, checkKey, dictate };

    constexpr OnboardingShortcutAction(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static OnboardingShortcutAction resolve(OnboardingStep step, bool setupCompleted);

private:
    Value value_;
};

} // namespace lirra
