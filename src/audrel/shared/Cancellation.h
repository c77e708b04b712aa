#pragma once

#include <stop_token>
#include <system_error>

#include <asio/error.hpp>

namespace audrel {

// Recognition work is synchronous compute inside an operation on an engine's strand. The
// operation turns its cancellation slot into a std::stop_source and hands the token down; the
// loops check it and report the platform's cancellation error.
inline std::system_error cancellationError()
{
    return std::system_error(asio::error::operation_aborted);
}

inline void throwIfCancelled(const std::stop_token& cancellation)
{
    if (cancellation.stop_requested())
        throw cancellationError();
}

} // namespace audrel
