#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audrel/ml/Model.h"

namespace audrel {

// The joint network's input, built once per decode call: its two tensors are refilled in
// place before each evaluation.
class ReusableJointInputProvider {
public:
    ReusableJointInputProvider(ml::Tensor encoderStep, ml::Tensor decoderStep);

    // Exactly "encoder_step" and "decoder_step".
    const std::vector<std::string>& featureNames() const;
    // The tensor of that name; nothing for any other name.
    std::optional<ml::Tensor> featureValue(const std::string& name) const;
    // The named inputs handed to Model::predict (handles of the same two tensors).
    const ml::NamedTensors& features() const { return features_; }

    const ml::Tensor& encoderStep() const { return encoderStep_; }
    const ml::Tensor& decoderStep() const { return decoderStep_; }

private:
    ml::Tensor encoderStep_;
    ml::Tensor decoderStep_;
    ml::NamedTensors features_;
};

} // namespace audrel
