/*
 * Wraps the screen choice so it converts implicitly to and from its enum, letting callers compare
 * or switch on it directly.
 */
#pragma once

#include "core/DictationReadiness.h"

namespace lirra {

// The top-level screen.
class AppRoute {
public:
    enum Value { onboarding, workspace, workspaceNeedsAttention };

    constexpr AppRoute(Value value) : value_(value) {}
    AppRoute(bool setupCompleted, const DictationReadiness& readiness);
    constexpr operator Value() const { return value_; }

private:
    Value value_;
};

} // namespace lirra
