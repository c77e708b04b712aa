#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "transfer/NetworkPolicy.h"

namespace lirra::cleanup {

// A transport failure of a model transfer (no connection, a time-out, a dropped connection),
// with libcurl's description.
class ModelTransferError : public std::runtime_error {
public:
    explicit ModelTransferError(const std::string& reason) : std::runtime_error("The cleanup model download failed: " + reason) {}
};

// One blocking HTTP(S) GET of the model into an open file, resuming where the file ends.
// A file with bytes asks for the rest (a Range request); a 206 answer for exactly that range is
// appended, a 200 answer replaces the file's bytes. Other statuses leave the file untouched.
struct ModelTransfer {
    std::string url;
    int descriptor = -1;          // the partial file, opened for reading and writing
    std::int64_t resumeFrom = 0;  // bytes already in the file
    transfer::NetworkPolicy policy;
    std::int64_t maximumBytes = -1;    // the file never grows past this (negative: no bound)
    long requestTimeoutSeconds = 60;   // to connect, and longest time without data
    long resourceTimeoutSeconds = 1800; // the whole transfer
    // Bytes in the file after each write; called on the transfer's thread.
    std::function<void(std::int64_t)> onWritten;

    struct Result {
        long status = 0;
        bool resumed = false; // the answer continued the file rather than replacing it
        bool overlong = false; // the body went on past maximumBytes and was cut off there
    };

    // A set `cancelled` aborts the transfer with asio's operation_aborted; transport failures
    // throw ModelTransferError, write failures std::system_error.
    Result run(const std::atomic<bool>& cancelled) const;
};

} // namespace lirra::cleanup
