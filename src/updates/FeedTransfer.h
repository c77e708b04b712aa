#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "transfer/NetworkPolicy.h"

namespace lirra::updates {

// HTTP(S) for the update framework under the process's network policy (offline: UpdaterError
// offline, before any request). Redirects are followed, never from https to http; an HTTP error
// status, a stalled connection or a body larger than `limit` fails with UpdaterError
// (`failure`). `stop` ends a transfer early with the same error.
class FeedTransfer {
public:
    FeedTransfer(std::string userAgent, transfer::NetworkPolicy policy, const std::atomic<bool>& stop)
        : userAgent_(std::move(userAgent)), policy_(std::move(policy)), stop_(stop)
    {
    }

    // The body as text.
    std::string fetch(const std::string& url, std::uint64_t limit) const;
    // The body into `file`, created with mode 0600.
    void download(const std::string& url, const std::filesystem::path& file, std::uint64_t limit) const;

private:
    std::string userAgent_;
    transfer::NetworkPolicy policy_;
    const std::atomic<bool>& stop_;
};

} // namespace lirra::updates
