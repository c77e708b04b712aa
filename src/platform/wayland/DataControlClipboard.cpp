#include "platform/wayland/DataControlClipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace lirra::platform {

namespace {

// What toolkits ask for when they paste plain text, Wayland's own type first.
constexpr std::array<std::string_view, 5> textTypes { "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING" };

// Writes all of `text`; the reader may be slow, and a reader that went away ends it.
void writeAll(int descriptor, std::string_view text)
{
    // The descriptor came from another client: blocking keeps the write simple and bounded by
    // what that client reads.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

DataControlClipboard::DataControlClipboard(zwlr_data_control_manager_v1* manager, wl_seat* seat)
    : device_(zwlr_data_control_manager_v1_get_data_device(manager, seat)), manager_(manager)
{
    // The device also announces what others put on the clipboard; Lirra never reads it, and
    // lets each announced offer go once the next selection replaces it.
    static const zwlr_data_control_device_v1_listener ignoring {
        .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        .selection = [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<DataControlClipboard*>(data)->replaceOffer(offer);
        },
        .finished = [](void*, zwlr_data_control_device_v1*) {},
        .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    };
    zwlr_data_control_device_v1_add_listener(device_, &ignoring, this);
}

DataControlClipboard::~DataControlClipboard()
{
    release();
    replaceOffer(nullptr);
    zwlr_data_control_device_v1_destroy(device_);
}

void DataControlClipboard::own(std::string text)
{
    release();
    text_ = std::move(text);
    static const zwlr_data_control_source_v1_listener listener { &DataControlClipboard::send, &DataControlClipboard::cancelled };
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source_, &listener, this);
    for (const std::string_view type : textTypes)
        zwlr_data_control_source_v1_offer(source_, std::string(type).c_str());
    zwlr_data_control_device_v1_set_selection(device_, source_);
}

void DataControlClipboard::send(void* data, zwlr_data_control_source_v1*, const char*, int descriptor)
{
    // Every type offered is the same UTF-8 text.
    writeAll(descriptor, static_cast<DataControlClipboard*>(data)->text_);
    ::close(descriptor);
}

void DataControlClipboard::cancelled(void* data, zwlr_data_control_source_v1*)
{
    static_cast<DataControlClipboard*>(data)->release();
}

void DataControlClipboard::replaceOffer(zwlr_data_control_offer_v1* offer)
{
    if (offer_ && offer_ != offer)
        zwlr_data_control_offer_v1_destroy(offer_);
    offer_ = offer;
}

void DataControlClipboard::release()
{
    if (source_)
        zwlr_data_control_source_v1_destroy(source_);
    source_ = nullptr;
}

} // namespace lirra::platform
