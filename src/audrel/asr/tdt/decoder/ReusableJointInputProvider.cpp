/*
 * Holds the joint network's two per-step input tensors and exposes them both by name lookup and as
 * a prebuilt named map. Callers refill the same storage rather than building new inputs each step.
 */
#include "audrel/asr/tdt/decoder/ReusableJointInputProvider.h"

namespace audrel {

ReusableJointInputProvider::ReusableJointInputProvider(ml::Tensor encoderStep, ml::Tensor decoderStep)
    : encoderStep_(std::move(encoderStep))
    , decoderStep_(std::move(decoderStep))
    , features_ {{"encoder_step", encoderStep_}, {"decoder_step", decoderStep_}}
{
}

const std::vector<std::string>& ReusableJointInputProvider::featureNames() const
{
    // A function-local static, built once and shared by every provider.
    static const std::vector<std::string> names {"encoder_step", "decoder_step"};
    return names;
}

std::optional<ml::Tensor> ReusableJointInputProvider::featureValue(const std::string& name) const
{
    if (name == "encoder_step")
        return encoderStep_;
    if (name == "decoder_step")
        return decoderStep_;
    return std::nullopt;
}

} // namespace audrel
