#pragma once

#include "transfer/NetworkPolicy.h"

namespace lirra::speech {

// The process's one network policy, made when a program starts: `offline` as its command line
// says, and the proxies of the environment, read and logged as the model hub reads them. The
// speech model downloads take it at once; the caller gives the returned policy to every other
// transfer of the process.
transfer::NetworkPolicy startNetworkPolicy(bool offline);

} // namespace lirra::speech
