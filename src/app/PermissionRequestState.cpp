/*
 * Names each request tag as a string; a tag outside the three cases gets an empty name.
 */
#include "app/PermissionRequestState.h"

namespace lirra::app {

std::string_view PermissionRequestState::tagName() const
{
    switch (tag) {
    case Tag::idle: return "idle";
    case Tag::waiting: return "waiting";
    case Tag::needsRecovery: return "needsRecovery";
    }
    return "";
}

} // namespace lirra::app
