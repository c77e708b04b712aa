/*
 * Chooses the top-level screen once, at construction: onboarding until setup completes, then the
 * workspace, flagged when readiness reports any blocker.
 */
#include "core/AppRoute.h"

namespace lirra {

namespace {

AppRoute::Value route(bool setupCompleted, const DictationReadiness& readiness)
{
    if (!setupCompleted)
        return AppRoute::onboarding;
    return readiness.canUseShortcut() ? AppRoute::workspace : AppRoute::workspaceNeedsAttention;
}

} // namespace

AppRoute::AppRoute(bool setupCompleted, const DictationReadiness& readiness) : value_(route(setupCompleted, readiness)) {}

} // namespace lirra
