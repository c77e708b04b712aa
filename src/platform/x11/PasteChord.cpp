/*
 * Chooses the paste chord from the focused window's WM_CLASS, passing class then instance.
 */
#include "platform/x11/PasteChord.h"

namespace lirra::platform {

PasteChord pasteChordFor(const std::optional<WindowClass>& focused)
{
    if (!focused)
        return {};
    return pasteChordForApplication({ focused->className, focused->instance });
}

} // namespace lirra::platform
