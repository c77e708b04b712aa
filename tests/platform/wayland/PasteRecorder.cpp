// A Wayland window that records what is pasted into it: it takes the keyboard focus, and on
// each Ctrl+V (Ctrl+Shift+V too) reads the clipboard as plain text. It prints one line per
// event, for the tests to follow:
//   focused
//   paste ctrl+v <text>          or  paste ctrl+shift+v <text>
// The first argument is the app id it shows (default "lirra-paste-recorder").

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// Size of the window's single buffer in pixels; whiteBuffer uses four bytes per pixel.
constexpr int width = 200;
constexpr int height = 100;

// Holds the Wayland and xkb objects the listeners share; listeners that need them get a pointer to
// one Recorder as their data. The xkb context is made at construction, while keymap and state stay
// null until the compositor sends a keymap.
struct Recorder {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_data_device_manager* dataManager = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_data_device* dataDevice = nullptr;
    // The clipboard's current offer, replaced and destroyed on each selection event; it is null
    // while the clipboard is empty.
    wl_data_offer* selection = nullptr;
    wl_surface* surface = nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    wl_display* display = nullptr;
};

void line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    // Flushing after each line lets a test reading the output see each event as it happens, not
    // when the buffer fills.
    std::fflush(stdout);
}

std::string readSelection(Recorder& recorder)
{
    // With no offer, or if the pipe cannot be made, the paste is recorded with empty text.
    if (!recorder.selection)
        return "";
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return "";
    // Asks the clipboard owner to write UTF-8 plain text into the pipe. The local write end is
    // closed and the request flushed, so read ends once the owner closes its copy; until then this
    // call blocks and no events are dispatched.
    wl_data_offer_receive(recorder.selection, "text/plain;charset=utf-8", pipeEnds[1]);
    close(pipeEnds[1]);
    wl_display_flush(recorder.display);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    return text;
}

wl_buffer* whiteBuffer(wl_shm* shm)
{
    // For example, 200 pixels times 4 bytes gives a stride of 800, and 100 rows give 80000 bytes.
    const int stride = width * 4;
    const int size = stride * height;
    const int descriptor = memfd_create("recorder", MFD_CLOEXEC);
    if (descriptor < 0 || ftruncate(descriptor, size) != 0)
        return nullptr;
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    // Writing 0xff to every byte paints each XRGB pixel white. The mapping is then dropped,
    // because the compositor reads the memfd itself.
    std::memset(pixels, 0xff, size);
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, descriptor, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The pool and the descriptor can go once the buffer exists.
    wl_shm_pool_destroy(pool);
    close(descriptor);
    return buffer;
}

const wl_keyboard_listener keyboardListener {
    .keymap = [](void* data, wl_keyboard*, std::uint32_t, int descriptor, std::uint32_t size) {
        auto* recorder = static_cast<Recorder*>(data);
        // The keymap arrives as a descriptor to map. It is closed right after mmap, since the
        // mapping stays valid on its own.
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        close(descriptor);
        if (text == MAP_FAILED)
            return;
        xkb_keymap* keymap = xkb_keymap_new_from_string(recorder->context, static_cast<const char*>(text),
            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        munmap(text, size);
        if (!keymap)
            return;
        // The old state and keymap are released only after the new keymap compiled, so a keymap
        // that fails to compile leaves the previous one in use.
        if (recorder->state)
            xkb_state_unref(recorder->state);
        if (recorder->keymap)
            xkb_keymap_unref(recorder->keymap);
        recorder->keymap = keymap;
        recorder->state = xkb_state_new(keymap);
    },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { line("focused"); },
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) { line("unfocused"); },
    .key = [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        auto* recorder = static_cast<Recorder*>(data);
        if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !recorder->state)
            return;
        // Wayland sends evdev key codes, and xkb key codes are those plus 8.
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(recorder->state, key + 8);
        // Modifiers are read from the state kept current by the modifiers event, so Ctrl held
        // before V reads as active here.
        const bool control = xkb_state_mod_name_is_active(recorder->state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
        const bool shift = xkb_state_mod_name_is_active(recorder->state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
        // Both keysyms match, since Shift turns v into V; shift only chooses which chord is
        // printed.
        if (control && (keysym == XKB_KEY_v || keysym == XKB_KEY_V))
            line(std::string("paste ") + (shift ? "ctrl+shift+v " : "ctrl+v ") + readSelection(*recorder));
        else
            line("key " + std::to_string(key));
    },
    .modifiers = [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                     std::uint32_t locked, std::uint32_t group) {
        auto* recorder = static_cast<Recorder*>(data);
        if (recorder->state)
            xkb_state_update_mask(recorder->state, depressed, latched, locked, 0, 0, group);
    },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_data_offer_listener offerListener {
    .offer = [](void*, wl_data_offer*, const char*) {},
    .source_actions = [](void*, wl_data_offer*, std::uint32_t) {},
    .action = [](void*, wl_data_offer*, std::uint32_t) {},
};

const wl_data_device_listener dataDeviceListener {
    .data_offer = [](void*, wl_data_device*, wl_data_offer* offer) { wl_data_offer_add_listener(offer, &offerListener, nullptr); },
    .enter = [](void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer*) {},
    .leave = [](void*, wl_data_device*) {},
    .motion = [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    .drop = [](void*, wl_data_device*) {},
    .selection = [](void* data, wl_data_device*, wl_data_offer* offer) {
        auto* recorder = static_cast<Recorder*>(data);
        // The previous offer is destroyed when a new selection arrives, and a null offer leaves
        // selection null.
        if (recorder->selection)
            wl_data_offer_destroy(recorder->selection);
        recorder->selection = offer;
    },
};

const wl_seat_listener seatListener {
    .capabilities = [](void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* recorder = static_cast<Recorder*>(data);
        // The keyboard is fetched only once, even if the capabilities event is sent again.
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && !recorder->keyboard) {
            recorder->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(recorder->keyboard, &keyboardListener, recorder);
        }
    },
    .name = [](void*, wl_seat*, const char*) {},
};

const xdg_wm_base_listener shellListener {
    .ping = [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

const xdg_surface_listener surfaceListener {
    .configure = [](void* data, xdg_surface* surface, std::uint32_t serial) {
        auto* recorder = static_cast<Recorder*>(data);
        // Each configure is acknowledged, given a fresh white buffer and committed, which is what
        // maps the window.
        xdg_surface_ack_configure(surface, serial);
        wl_surface_attach(recorder->surface, whiteBuffer(recorder->shm), 0, 0);
        wl_surface_commit(recorder->surface);
    },
};

const xdg_toplevel_listener toplevelListener {
    .configure = [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    .close = [](void*, xdg_toplevel*) { std::exit(0); },
};

const wl_registry_listener registryListener {
    .global = [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* recorder = static_cast<Recorder*>(data);
        const std::string_view wanted = interface;
        // Each wanted global is bound at a fixed version, and the seat at no more than version 5.
        // Only the first seat announced is kept.
        if (wanted == wl_compositor_interface.name)
            recorder->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (wanted == wl_shm_interface.name)
            recorder->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (wanted == xdg_wm_base_interface.name)
            recorder->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        else if (wanted == wl_seat_interface.name && !recorder->seat)
            recorder->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
        else if (wanted == wl_data_device_manager_interface.name)
            recorder->dataManager = static_cast<wl_data_device_manager*>(
                wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3));
    },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

} // namespace

int main(int argc, char** argv)
{
    Recorder recorder;
    recorder.display = wl_display_connect(nullptr);
    if (!recorder.display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(recorder.display);
    wl_registry_add_listener(registry, &registryListener, &recorder);
    // One roundtrip delivers the initial globals, so all five must be bound by the time it
    // returns.
    wl_display_roundtrip(recorder.display);
    if (!recorder.compositor || !recorder.shm || !recorder.shell || !recorder.seat || !recorder.dataManager) {
        std::fprintf(stderr, "the compositor lacks a global the recorder needs\n");
        return 1;
    }
    xdg_wm_base_add_listener(recorder.shell, &shellListener, nullptr);
    wl_seat_add_listener(recorder.seat, &seatListener, &recorder);
    recorder.dataDevice = wl_data_device_manager_get_data_device(recorder.dataManager, recorder.seat);
    wl_data_device_add_listener(recorder.dataDevice, &dataDeviceListener, &recorder);

    recorder.surface = wl_compositor_create_surface(recorder.compositor);
    xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(recorder.shell, recorder.surface);
    xdg_surface_add_listener(shellSurface, &surfaceListener, &recorder);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    xdg_toplevel_set_app_id(toplevel, argc > 1 ? argv[1] : "lirra-paste-recorder");
    xdg_toplevel_set_title(toplevel, "Paste recorder");
    // This first commit carries no buffer. The compositor answers with configure, and that handler
    // attaches the buffer.
    wl_surface_commit(recorder.surface);
    // Dispatches events until the connection fails or closes.
    while (wl_display_dispatch(recorder.display) >= 0) {
    }
    return 0;
}
