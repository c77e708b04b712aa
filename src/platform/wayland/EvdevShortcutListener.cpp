/*
 * Watches the dictation shortcut by reading raw key events from keyboard evdev devices on a thread
 * of its own. start opens the devices through the DeviceOpener, resets the recognizer and hands
 * the descriptors to listen. listen polls them beside the thread's wake descriptor and passes each
 * key event to handle. handle names the key through a US keymap, lets HeldKeys turn it into a
 * press or release, and asks the recognizer whether that makes an edge. mutex_ guards the
 * callback, the recognizer and lastFailure_, while heldKeys_ and the descriptors stay on the
 * listener thread.
 */
#include "platform/wayland/EvdevShortcutListener.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/ApplicationPaths.h"
#include "platform/x11/KeyCodeTable.h"

namespace lirra::platform {

namespace {

// xkb key codes are the kernel's evdev codes plus 8.
constexpr unsigned evdevOffset = 8;

// Reads one bit of a kernel bit mask stored as unsigned longs: with 64-bit words, bit 65 is word
// 1, shift 1. The array has one word beyond the whole words in KEY_CNT, so no code below KEY_CNT
// falls past its end.
bool testBit(const std::array<unsigned long, KEY_CNT / (8 * sizeof(unsigned long)) + 1>& bits, unsigned bit)
{
    constexpr unsigned perWord = 8 * sizeof(unsigned long);
    return (bits[bit / perWord] >> (bit % perWord)) & 1UL;
}

// A keyboard has letter keys; mice, power buttons and lid switches have none.
bool isKeyboard(int descriptor)
{
    std::array<unsigned long, KEY_CNT / (8 * sizeof(unsigned long)) + 1> keys {};
    // EVIOCGBIT fills the mask with the key codes the device reports; a device that refuses the
    // ioctl counts as no keyboard.
    if (ioctl(descriptor, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) < 0)
        return false;
    return testBit(keys, KEY_A) && testBit(keys, KEY_Z) && testBit(keys, KEY_SPACE);
}

// Compiles a pc105 US keymap, so keys get US names whatever layout the desktop uses. It returns
// null when xkbcommon cannot build one, and start then fails as if no keyboard could be read. The
// keymap holds its own reference to the context, so the context is dropped at once.
xkb_keymap* usKeymap()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    const xkb_rule_names us { .rules = nullptr, .model = "pc105", .layout = "us", .variant = nullptr, .options = nullptr };
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    return keymap;
}

// Names a key by the first keysym of layout 0, level 0: evdev code 30 is looked up as xkb key 38.
// A key without symbols, or a null keymap, gives nothing, and handle drops the event.
std::optional<std::uint16_t> shortcutKeyCode(xkb_keymap* keymap, unsigned evdevCode)
{
    const xkb_keysym_t* symbols = nullptr;
    if (!keymap || xkb_keymap_key_get_syms_by_level(keymap, evdevCode + evdevOffset, 0, 0, &symbols) < 1)
        return std::nullopt;
    return keyCodeForKeysym(symbols[0]);
}

} // namespace

EvdevShortcutListener::EvdevShortcutListener(DeviceOpener openDevices)
    : openDevices_(std::move(openDevices))
    , logger_(std::string(applicationIdentifier) + ".dev", "ShortcutEvents")
    , recognizer_(DictationShortcut::rightControl(), logger_)
    , keymap_(usKeymap())
{
}

EvdevShortcutListener::~EvdevShortcutListener()
{
    // stop runs first because handle reads keymap_ on the listener thread; the keymap is released
    // only after that.
    stop();
    xkb_keymap_unref(keymap_);
}

std::vector<int> EvdevShortcutListener::openReadableKeyboards()
{
    std::vector<int> keyboards;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input", error)) {
        // rfind from position 0 is a prefix test, so only names such as event3 are tried.
        if (entry.path().filename().string().rfind("event", 0) != 0)
            continue;
        // The device is opened non-blocking because listen drains each one until EAGAIN. A device
        // this user may not open is skipped, and a non-keyboard is closed at once.
        const int descriptor = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        if (isKeyboard(descriptor))
            keyboards.push_back(descriptor);
        else
            ::close(descriptor);
    }
    return keyboards;
}

void EvdevShortcutListener::setOnEvent(EventCallback onEvent)
{
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(onEvent);
}

void EvdevShortcutListener::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    // A change of enablement may yield an edge, such as a release while the shortcut is held, and
    // report passes it on.
    report(recognizer_.setEnabled(enabled));
}

std::optional<std::string> EvdevShortcutListener::lastFailure() const
{
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

bool EvdevShortcutListener::start(const DictationShortcut& shortcut)
{
    // stopping first keeps a second start from leaving two threads on the devices. An invalid
    // shortcut returns false before any device is opened.
    stop();
    if (!shortcut.isValid())
        return false;
    std::vector<int> devices = openDevices_();
    {
        std::lock_guard lock(mutex_);
        report(recognizer_.reset(shortcut));
        lastFailure_.reset();
        if (devices.empty() || !keymap_)
            lastFailure_ = std::string("Lirra may not read any keyboard. ") + accessAdvice;
    }
    if (devices.empty() || !keymap_) {
        logger_.error("Cannot listen for the shortcut: no keyboard device can be read");
        for (const int descriptor : devices)
            ::close(descriptor);
        return false;
    }
    logger_.info("Listening for the shortcut on " + std::to_string(devices.size()) + " keyboard device(s)");
    // Only the listener thread touches heldKeys_ once it runs, so it is cleared beforehand. The
    // descriptors move into the thread, and listen closes them.
    heldKeys_ = HeldKeys();
    thread_.start([this, devices = std::move(devices)] { listen(devices); });
    return true;
}

void EvdevShortcutListener::stop()
{
    {
        std::lock_guard lock(mutex_);
        // Resetting to the same shortcut clears its state; any closing edge is reported before the
        // thread stops.
        report(recognizer_.reset(recognizer_.shortcut()));
    }
    thread_.stop();
}

void EvdevShortcutListener::listen(std::vector<int> devices)
{
    // Entry 0 is the wake descriptor that lets stop break the poll; the loop ends once no device
    // entry is left.
    std::vector<pollfd> descriptors { pollfd { thread_.wakeDescriptor(), POLLIN, 0 } };
    for (const int device : devices)
        descriptors.push_back({ device, POLLIN, 0 });
    while (!thread_.stopping() && descriptors.size() > 1) {
        // A poll failure other than an interrupt ends the loop; an interrupt falls through to a
        // non-blocking read of every device.
        if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
            break;
        for (auto device = descriptors.begin() + 1; device != descriptors.end();) {
            input_event event {};
            ssize_t got = 0;
            // Each device is read until a read returns less than a whole event, so several queued
            // events are handled per wakeup.
            while ((got = ::read(device->fd, &event, sizeof event)) == static_cast<ssize_t>(sizeof event))
                handle(event);
            // An unplugged keyboard reports an error; the others go on.
            if ((got < 0 && errno != EAGAIN && errno != EINTR) || got == 0 || (device->revents & (POLLERR | POLLHUP)) != 0) {
                ::close(device->fd);
                // erase returns the next entry, which is why the iterator advances only in the
                // else branch.
                device = descriptors.erase(device);
            } else {
                ++device;
            }
        }
    }
    for (auto device = descriptors.begin() + 1; device != descriptors.end(); ++device)
        ::close(device->fd);
    // Leaving without a stop means every device was erased; the recognizer is released so a held
    // shortcut does not stay down.
    if (!thread_.stopping()) {
        logger_.error("Every keyboard device went away: the dictation shortcut stops working");
        std::lock_guard lock(mutex_);
        report(recognizer_.release());
    }
}

void EvdevShortcutListener::handle(const input_event& event)
{
    if (event.type != EV_KEY)
        return;
    const auto keyCode = shortcutKeyCode(keymap_, event.code);
    if (!keyCode)
        return;
    // 1 is a press, 2 an auto-repeat (a press of a key already down), 0 a release.
    const KeyboardEvent keyboardEvent = event.value == 0 ? heldKeys_.release(*keyCode) : heldKeys_.press(*keyCode);
    std::lock_guard lock(mutex_);
    report(recognizer_.receive(keyboardEvent));
}

void EvdevShortcutListener::report(std::optional<ShortcutEvent> edge)
{
    // Every caller holds mutex_, so the callback runs under it and must not call members that lock
    // the same non-recursive mutex.
    if (edge && onEvent_)
        onEvent_(*edge);
}

} // namespace lirra::platform
