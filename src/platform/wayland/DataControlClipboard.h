#pragma once

#include <memory>
#include <string>

#include "platform/wayland/PipeWriter.h"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
struct wl_seat;

namespace lirra::platform {

// The seat's clipboard through the data-control protocol (wlroots compositors, KDE): a client
// without a window of its own can own it, and serves the text to whoever pastes until another
// client takes the clipboard over. Used on its connection's thread only; the text is written to
// the readers' pipes on a thread of its own.
class DataControlClipboard {
public:
    // Both must be present.
    DataControlClipboard(zwlr_data_control_manager_v1* manager, wl_seat* seat);
    ~DataControlClipboard();

    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Takes the clipboard for `text`; the compositor confirms it with the next roundtrip.
    void own(std::string text);
    // Whether our text is still the clipboard's.
    bool owns() const { return source_ != nullptr; }

private:
    static void send(void* data, zwlr_data_control_source_v1* source, const char* mimeType, int descriptor);
    static void cancelled(void* data, zwlr_data_control_source_v1* source);
    void release();
    void replaceOffer(zwlr_data_control_offer_v1* offer);

    zwlr_data_control_device_v1* device_;
    zwlr_data_control_manager_v1* manager_;
    zwlr_data_control_source_v1* source_ = nullptr;
    // The clipboard's current offer, announced to every data-control client.
    zwlr_data_control_offer_v1* offer_ = nullptr;
    std::shared_ptr<const std::string> text_;
    // Declared last, so it ends first: no transfer outlives the clipboard.
    PipeWriter writer_;
};

} // namespace lirra::platform
