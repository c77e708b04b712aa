/*
 * A release counts only after a press has been seen; a release without an earlier press leaves the
 * test unpassed.
 */
#include "core/ShortcutCheck.h"

namespace lirra {

void ShortcutCheck::receive(ShortcutEvent event)
{
    if (event == ShortcutEvent::pressed) {
        isHeld = true;
        return;
    }
    if (isHeld)
        succeeded = true;
    isHeld = false;
}

} // namespace lirra
