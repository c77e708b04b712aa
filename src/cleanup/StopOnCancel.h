#pragma once

#include <stop_token>

#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_state.hpp>

namespace lirra::cleanup {

// Turns the cancellation of the awaiting operation into a std::stop_token for synchronous work
// on a strand: the cancellation may be emitted on any thread while the work runs, and the work
// polls the token. Connected for the lifetime of this object.
class StopOnCancel {
public:
    explicit StopOnCancel(const asio::cancellation_state& state) : slot_(state.slot())
    {
        if (state.cancelled() != asio::cancellation_type::none)
            stop_.request_stop();
        if (slot_.is_connected())
            slot_.assign([stop = stop_](asio::cancellation_type type) mutable {
                if (type != asio::cancellation_type::none)
                    stop.request_stop();
            });
    }
    ~StopOnCancel()
    {
        if (slot_.is_connected())
            slot_.clear();
    }
    StopOnCancel(const StopOnCancel&) = delete;
    StopOnCancel& operator=(const StopOnCancel&) = delete;

    std::stop_token token() const { return stop_.get_token(); }

private:
    asio::cancellation_slot slot_;
    std::stop_source stop_;
};

} // namespace lirra::cleanup
