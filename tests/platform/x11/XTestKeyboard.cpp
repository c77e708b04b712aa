/*
 * Fakes key presses on the X server through XTest on its own connection. Each keysym is turned
 * into a keycode of the server's keyboard, and every event is synced.
 */
#include "XTestKeyboard.h"

#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <vector>

namespace lirra::platform::testing {

XTestKeyboard::XTestKeyboard() : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("the test keyboard cannot reach the X server");
}

XTestKeyboard::~XTestKeyboard()
{
    XCloseDisplay(display_);
}

void XTestKeyboard::press(KeySym keysym)
{
    send(keysym, true);
}

void XTestKeyboard::release(KeySym keysym)
{
    send(keysym, false);
}

void XTestKeyboard::chord(std::initializer_list<KeySym> keysyms)
{
    for (const KeySym keysym : keysyms)
        press(keysym);
    // Releasing in reverse keeps modifiers pressed first down until the last key is up: Control,
    // Shift, V is released as V, Shift, Control.
    const std::vector<KeySym> reversed(std::rbegin(keysyms), std::rend(keysyms));
    for (const KeySym keysym : reversed)
        release(keysym);
}

void XTestKeyboard::send(KeySym keysym, bool down)
{
    const KeyCode key = XKeysymToKeycode(display_, keysym);
    // A keysym without a keycode throws instead of sending keycode 0.
    if (key == 0)
        throw std::runtime_error("the test keyboard has no key for keysym " + std::to_string(keysym));
    XTestFakeKeyEvent(display_, key, down ? True : False, CurrentTime);
    XSync(display_, False);
}

} // namespace lirra::platform::testing
