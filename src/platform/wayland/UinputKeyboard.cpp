/*
 * Creates a kernel input device through /dev/uinput that may emit Control, Shift and V, and types
 * the paste chord on it: key presses in order, then releases in reverse, each edge followed by a
 * sync report. The object owns the descriptor; the destructor removes the device and closes it.
 */
#include "platform/wayland/UinputKeyboard.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace lirra::platform {

namespace {

constexpr const char* devicePath = "/dev/uinput";
constexpr std::array<int, 3> keys { KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V };

} // namespace

bool UinputKeyboard::available()
{
    // Checks write permission only, so make can still fail later on the ioctls even when this is
    // true.
    return ::access(devicePath, W_OK) == 0;
}

std::unique_ptr<UinputKeyboard> UinputKeyboard::make()
{
    const int descriptor = ::open(devicePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    // Only codes enabled here can be emitted by the device, so `keys` must list every code type()
    // sends.
    bool ready = ioctl(descriptor, UI_SET_EVBIT, EV_KEY) >= 0 && ioctl(descriptor, UI_SET_EVBIT, EV_SYN) >= 0;
    for (const int key : keys)
        ready = ready && ioctl(descriptor, UI_SET_KEYBIT, key) >= 0;
    uinput_setup setup {};
    setup.id.bustype = BUS_VIRTUAL;
    // Copies at most one byte short of the buffer; `setup` is zero-filled, so the name always ends
    // in a null.
    std::strncpy(setup.name, "Lirra paste keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ready = ready && ioctl(descriptor, UI_DEV_SETUP, &setup) >= 0 && ioctl(descriptor, UI_DEV_CREATE) >= 0;
    if (!ready) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<UinputKeyboard>(new UinputKeyboard(descriptor));
}

UinputKeyboard::~UinputKeyboard()
{
    ioctl(descriptor_, UI_DEV_DESTROY);
    ::close(descriptor_);
}

bool UinputKeyboard::send(unsigned short type, unsigned short code, int value)
{
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    return ::write(descriptor_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool UinputKeyboard::type(const PasteChord& chord)
{
    std::vector<unsigned short> pressed { KEY_LEFTCTRL };
    if (chord.withShift)
        pressed.push_back(KEY_LEFTSHIFT);
    pressed.push_back(KEY_V);
    bool sent = true;
    for (const unsigned short key : pressed)
        sent = sent && send(EV_KEY, key, 1) && send(EV_SYN, SYN_REPORT, 0);
    for (auto key = pressed.rbegin(); key != pressed.rend(); ++key)
        sent = sent && send(EV_KEY, *key, 0) && send(EV_SYN, SYN_REPORT, 0);
    return sent;
}

} // namespace lirra::platform
