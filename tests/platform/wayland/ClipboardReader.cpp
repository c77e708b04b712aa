// A data-control client that asks for the clipboard and then misbehaves, as a hostile or broken
// program may; the clipboard's owner must live through it. It prints "asked" once its request
// has reached the compositor, "no clipboard" when there is nothing to ask for.
//   closed    hands over a pipe whose reading end it has closed already
//   stalled   shrinks the pipe to one page, never reads it and stays until it is ended

#include <fcntl.h>
#include <unistd.h>

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Reader {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_offer_v1* selection = nullptr;
};

const wl_registry_listener registryListener {
    .global = [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* reader = static_cast<Reader*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !reader->seat)
            reader->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
            reader->manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const zwlr_data_control_device_v1_listener deviceListener {
    .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    .selection = [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<Reader*>(data)->selection = offer;
    },
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "closed" && mode != "stalled") {
        std::fprintf(stderr, "usage: %s closed|stalled\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    Reader reader;
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &reader);
    wl_display_roundtrip(display);
    if (!reader.seat || !reader.manager)
        return 1;
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(reader.manager, reader.seat);
    zwlr_data_control_device_v1_add_listener(device, &deviceListener, &reader);
    wl_display_roundtrip(display);
    if (!reader.selection) {
        std::printf("no clipboard\n");
        return 1;
    }

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return 1;
    if (mode == "closed")
        close(pipeEnds[0]);
    else
        fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    zwlr_data_control_offer_v1_receive(reader.selection, "text/plain;charset=utf-8", pipeEnds[1]);
    close(pipeEnds[1]);
    wl_display_roundtrip(display);
    std::printf("asked\n");
    std::fflush(stdout);
    if (mode == "closed")
        return 0;
    for (;;)
        pause();
}
