#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace lirra::transfer {

// Where a transfer's answer goes; called on the transfer's thread.
struct HttpReceiver {
    // Every header line of every answer, redirects' included; may be empty.
    std::function<void(std::string_view line)> header;
    // The final answer's body in pieces, with its status; false stops the transfer there.
    std::function<bool(long status, const char* data, std::size_t size)> body;
    // Body bytes received so far, each time more arrived; may be empty.
    std::function<void(std::int64_t received)> progress;
};

} // namespace lirra::transfer
