#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

namespace lirra::platform::testing {

// Types on the X server's keyboard through XTest, as a person at the keyboard would; every call
// reaches the server before it returns.
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();

    void press(KeySym keysym);
    void release(KeySym keysym);
    // Presses the keys in order and lets them go in reverse order.
    void chord(std::initializer_list<KeySym> keysyms);

private:
    void send(KeySym keysym, bool down);

    Display* display_;
};

} // namespace lirra::platform::testing
