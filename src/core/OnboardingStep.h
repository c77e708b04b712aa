#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lirra {

// What first-run setup has achieved so far; each step asks for its share before it may be left.
struct OnboardingConditions {
    bool microphone = false;
    bool accessibility = false;
    bool modelReady = false;
    bool shortcutReady = false;
    bool practiceComplete = false;
    bool shortcutTested = false;
};

// A step of first-run setup, in order. The raw value is what the storage keeps.
class OnboardingStep {
public:
    enum Value : int { welcome, microphone, accessibility, model, shortcut, practice, ready };

    constexpr OnboardingStep(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The seven steps in raw-value order.
    static std::array<OnboardingStep, 7> allCases();
    // Onboarding never resumes past the model step, so the shortcut test and the practice
    // dictation are repeated after a restart; an unknown value starts over.
    static OnboardingStep resume(std::int64_t savedValue);

    int rawValue() const { return value_; }
    std::string_view title() const;
    std::optional<OnboardingStep> next() const;
    std::optional<OnboardingStep> previous() const;
    bool listensForShortcut() const;
    bool canContinue(const OnboardingConditions& conditions) const;

private:
    Value value_;
};

} // namespace lirra
