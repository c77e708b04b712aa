#pragma once

#include <memory>

#include "platform/PasteChord.h"

namespace lirra::platform {

// A keyboard device of our own made through /dev/uinput, for Wayland desktops that offer
// neither a virtual keyboard nor a remote-desktop portal: the kernel hands its keys to the
// compositor like a real keyboard's. It needs write access to /dev/uinput. The keys are
// physical positions: V is where V is on a US keyboard.
class UinputKeyboard {
public:
    // nullptr when /dev/uinput cannot be written or the device cannot be made.
    static std::unique_ptr<UinputKeyboard> make();
    ~UinputKeyboard();

    UinputKeyboard(const UinputKeyboard&) = delete;
    UinputKeyboard& operator=(const UinputKeyboard&) = delete;

    bool type(const PasteChord& chord);

    // Whether this user may write /dev/uinput, without making a device.
    static bool available();

private:
    explicit UinputKeyboard(int descriptor) : descriptor_(descriptor) {}
    bool send(unsigned short type, unsigned short code, int value);

    int descriptor_;
};

} // namespace lirra::platform
