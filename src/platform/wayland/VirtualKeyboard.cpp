/*
 * Builds a US pc105 keymap with xkbcommon, hands it to the compositor as a sealed memory file on a
 * new virtual keyboard, then types the paste chord. Each key code is looked up from its keysym in
 * that keymap, and the modifier bits for Control and Shift come from it too. Presses go in order
 * and releases in reverse, and every modifier key is followed by a modifiers request carrying the
 * running mask. The keymap stays with the object for these lookups and is released, with the
 * virtual keyboard, in the destructor.
 */
#include "platform/wayland/VirtualKeyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace lirra::platform {

namespace {

// xkb key codes are the kernel's evdev codes plus 8.
constexpr std::uint32_t evdevOffset = 8;

// Lets unique_ptr unref the context on every return from make; only the keymap is kept afterwards.
struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// The key that types `keysym` without any modifier, as the kernel numbers it.
std::optional<std::uint32_t> evdevCodeOf(xkb_keymap* keymap, xkb_keysym_t keysym)
{
    // Scans every key in the keymap's range at layout 0, level 0 and takes the first with exactly
    // one symbol equal to `keysym`; for example XKB_KEY_v in the us layout sits on xkb key 55,
    // which gives evdev code 47, KEY_V.
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &symbols) == 1 && symbols[0] == keysym)
            return key - evdevOffset;
    }
    return std::nullopt;
}

std::uint32_t maskOf(xkb_keymap* keymap, const char* modifier)
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
    // A modifier the keymap lacks gives mask 0, which makes send skip the modifiers request for
    // that key; an index of 2 gives the mask 0b100.
    return index == XKB_MOD_INVALID ? 0 : 1U << index;
}

std::uint32_t milliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic milliseconds cut to 32 bits, so the value wraps about every 49.7 days.
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The keymap as a sealed memory file, the way compositors want it.
int keymapFile(const std::string& text)
{
    const int descriptor = memfd_create("lirra-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0)
        return -1;
    // The size counts the terminating null, matching the size make sends along with the
    // descriptor.
    const std::size_t size = text.size() + 1;
    if (::write(descriptor, text.c_str(), size) != static_cast<ssize_t>(size)) {
        ::close(descriptor);
        return -1;
    }
    // Seals the file against shrinking, growing and writing, so it keeps the content that was
    // sent.
    fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return descriptor;
}

} // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::make(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat)
{
    if (!manager || !seat)
        return nullptr;
    const std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return nullptr;
    const xkb_rule_names us { .rules = nullptr, .model = "pc105", .layout = "us", .variant = nullptr, .options = nullptr };
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return nullptr;
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const int descriptor = text ? keymapFile(text) : -1;
    // The size is taken from the text before it is freed, with the terminator included to match
    // what keymapFile wrote.
    const std::size_t size = text ? std::string(text).size() + 1 : 0;
    std::free(text);
    if (descriptor < 0) {
        xkb_keymap_unref(keymap);
        return nullptr;
    }
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, descriptor, static_cast<std::uint32_t>(size));
    ::close(descriptor);
    return std::unique_ptr<VirtualKeyboard>(new VirtualKeyboard(keyboard, keymap));
}

VirtualKeyboard::VirtualKeyboard(zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap)
    : keyboard_(keyboard), keymap_(keymap)
{
}

VirtualKeyboard::~VirtualKeyboard()
{
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    xkb_keymap_unref(keymap_);
}

std::vector<VirtualKeyboard::Key> VirtualKeyboard::keysFor(const PasteChord& chord) const
{
    // Control and Shift carry their modifier bit; V carries 0, so sending it never touches the
    // modifier state.
    std::vector<std::pair<xkb_keysym_t, std::uint32_t>> wanted { { XKB_KEY_Control_L, maskOf(keymap_, XKB_MOD_NAME_CTRL) } };
    if (chord.withShift)
        wanted.emplace_back(XKB_KEY_Shift_L, maskOf(keymap_, XKB_MOD_NAME_SHIFT));
    wanted.emplace_back(XKB_KEY_v, 0);
    std::vector<Key> keys;
    for (const auto& [keysym, mask] : wanted) {
        const auto code = evdevCodeOf(keymap_, keysym);
        // A keysym missing from the keymap empties the whole list; type then sends nothing and
        // returns false.
        if (!code)
            return {};
        keys.push_back({ *code, mask });
    }
    return keys;
}

bool VirtualKeyboard::type(const PasteChord& chord)
{
    const std::vector<Key> keys = keysFor(chord);
    if (keys.empty())
        return false;
    // Running state shared by the chord's keys: for Control+Shift+V it is Control after the first
    // press and Control|Shift after the second, V leaves it alone, and the releases take it back
    // through Control to 0.
    std::uint32_t modifiers = 0;
    for (const Key& key : keys)
        send(key, true, modifiers);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        send(*key, false, modifiers);
    // True once the keys were found; the requests themselves report no error here.
    return true;
}

void VirtualKeyboard::send(const Key& key, bool down, std::uint32_t& modifiers)
{
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key.evdevCode,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (key.modifierMask == 0)
        return;
    // The compositor takes the modifier state from us, not from the keys.
    modifiers = down ? modifiers | key.modifierMask : modifiers & ~key.modifierMask;
    // Only the depressed modifiers are set; latched, locked and group stay 0.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers, 0, 0, 0);
}

} // namespace lirra::platform
