/*
 * Decides what a shortcut edge does during onboarding: after setup it always dictates; before,
 * only the shortcut and practice steps react.
 */
#include "core/OnboardingShortcutAction.h"

namespace lirra {

OnboardingShortcutAction OnboardingShortcutAction::resolve(OnboardingStep step, bool setupCompleted)
{
    if (setupCompleted)
        return dictate;
    switch (step) {
    case OnboardingStep::shortcut: return checkKey;
    case OnboardingStep::practice: return dictate;
    default: return ignore;
    }
}

} // namespace lirra
