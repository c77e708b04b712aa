#include "platform/wayland/DataControlClipboard.h"

#include <array>
#include <string_view>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace lirra::platform {

namespace {

// What toolkits ask for when they paste plain text, Wayland's own type first.
constexpr std::array<std::string_view, 5> textTypes { "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING" };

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
    text_ = std::make_shared<const std::string>(std::move(text));
    static const zwlr_data_control_source_v1_listener listener { &DataControlClipboard::send, &DataControlClipboard::cancelled };
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source_, &listener, this);
    for (const std::string_view type : textTypes)
        zwlr_data_control_source_v1_offer(source_, std::string(type).c_str());
    zwlr_data_control_device_v1_set_selection(device_, source_);
}

void DataControlClipboard::send(void* data, zwlr_data_control_source_v1*, const char*, int descriptor)
{
    // Every type offered is the same UTF-8 text. The reader is another program, which may read
    // slowly or not at all: the protocol thread never waits for it.
    auto* self = static_cast<DataControlClipboard*>(data);
    self->writer_.write(descriptor, self->text_);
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
