/*
 * Implements the onboarding steps over the enumeration's consecutive raw values. `resume` clamps a
 * stored value, `next` and `previous` step by one, and `canContinue` builds each step's
 * requirement on top of the earlier steps' requirements.
 */
#include "core/OnboardingStep.h"

#include <algorithm>

namespace lirra {

std::array<OnboardingStep, 7> OnboardingStep::allCases()
{
    return {welcome, microphone, accessibility, model, shortcut, practice, ready};
}

OnboardingStep OnboardingStep::resume(std::int64_t savedValue)
{
    // The range check runs before the cast, so any 64-bit value is handled. For example, -1 or 9
    // gives welcome, 2 gives accessibility, and 5 (practice) is capped to model.
    if (savedValue < welcome || savedValue > ready)
        return welcome;
    return std::min(static_cast<Value>(savedValue), model);
}

std::string_view OnboardingStep::title() const
{
    switch (value_) {
    case welcome: return "Welcome";
    case microphone: return "Microphone";
    case accessibility: return "App access";
    case model: return "Voice model";
    case shortcut: return "Shortcut";
    case practice: return "Try it";
    case ready: return "Ready";
    }
    return "";
}

std::optional<OnboardingStep> OnboardingStep::next() const
{
    if (value_ == ready)
        return std::nullopt;
    // Adding one gives the following step only because the enumerators have no gaps.
    return static_cast<Value>(value_ + 1);
}

std::optional<OnboardingStep> OnboardingStep::previous() const
{
    if (value_ == welcome)
        return std::nullopt;
    return static_cast<Value>(value_ - 1);
}

bool OnboardingStep::listensForShortcut() const
{
    return value_ == shortcut || value_ == practice;
}

bool OnboardingStep::canContinue(const OnboardingConditions& conditions) const
{
    const bool permissions = conditions.microphone && conditions.accessibility;
    // Each requirement contains the ones before it, so a step cannot be left once an earlier
    // requirement stops holding.
    const bool modelReady = permissions && conditions.modelReady;
    switch (value_) {
    case welcome: return true;
    case microphone: return conditions.microphone;
    case accessibility: return permissions;
    case model: return modelReady;
    // The shortcut test is required only here; practice and ready ask for the completed practice
    // instead.
    case shortcut: return modelReady && conditions.shortcutReady && conditions.shortcutTested;
    case practice:
    case ready: return modelReady && conditions.shortcutReady && conditions.practiceComplete;
    }
    return false;
}

} // namespace lirra
