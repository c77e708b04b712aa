/*
 * Gives each permission kind its case name; a value outside the enumeration gets an empty name.
 */
#include "app/PermissionKind.h"

namespace lirra::app {

std::string_view name(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone: return "microphone";
    case PermissionKind::accessibility: return "accessibility";
    }
    return "";
}

} // namespace lirra::app
