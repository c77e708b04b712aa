#pragma once

#include <optional>
#include <string_view>

#include "app/PermissionKind.h"

namespace lirra::app {

// Where a request for a grant stands: nothing asked (idle), the settings were opened and the
// controller polls for the grant (waiting), or the wait ran out without it (needsRecovery).
// `kind` is present exactly when the tag is not idle.
struct PermissionRequestState {
    enum class Tag { idle, waiting, needsRecovery };

    Tag tag = Tag::idle;
    std::optional<PermissionKind> kind;

    static PermissionRequestState idle() { return {}; }
    static PermissionRequestState waiting(PermissionKind kind) { return {Tag::waiting, kind}; }
    static PermissionRequestState needsRecovery(PermissionKind kind) { return {Tag::needsRecovery, kind}; }

    // The tag's case name: "idle", "waiting" or "needsRecovery".
    std::string_view tagName() const;

    friend bool operator==(const PermissionRequestState&, const PermissionRequestState&) = default;
};

} // namespace lirra::app
