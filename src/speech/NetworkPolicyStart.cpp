/*
 * Builds the policy through the model registry and installs it as the download layer's policy
 * before returning it.
 */
#include "speech/NetworkPolicyStart.h"

#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelRegistry.h"

namespace lirra::speech {

transfer::NetworkPolicy startNetworkPolicy(bool offline)
{
    transfer::NetworkPolicy policy = audrel::ModelRegistry::networkPolicy(offline);
    audrel::DownloadUtils::setNetworkPolicy(policy);
    return policy;
}

} // namespace lirra::speech
