#pragma once

#include <atomic>
#include <string_view>

#include "transfer/HttpReceiver.h"
#include "transfer/HttpRequest.h"
#include "transfer/HttpResult.h"
#include "transfer/NetworkPolicy.h"

namespace lirra::transfer {

// One blocking GET over libcurl under `policy`: an offline policy throws NetworkDisabledError
// before anything is sent. Redirects are followed, from https to https only. A set `cancelled`
// ends the transfer with TransferFailure::cancelled.
HttpResult httpGet(const NetworkPolicy& policy, const HttpRequest& request, const HttpReceiver& receiver,
                   const std::atomic<bool>& cancelled);

// The protocols a redirect of a request for `url` may lead to: https only from https.
const char* redirectProtocols(std::string_view url);

} // namespace lirra::transfer
