#pragma once

#include <cstdint>
#include <optional>

#include "audrel/asr/tdt/decoder/EncoderFrameView.h"
#include "audrel/asr/tdt/decoder/ReusableJointInputProvider.h"
#include "audrel/asr/tdt/decoder/TdtJointDecision.h"
#include "audrel/ml/Model.h"

namespace audrel {

// Every prediction of one decode call, of either network, goes through the one options object
// held here; its output backings are replaced immediately before each prediction.
class TdtModelInference {
public:
    // Preallocated joint outputs, each [1, 1, 1]: written in place by every evaluation.
    struct JointOutputBackings {
        ml::Tensor tokenId;   // int32
        ml::Tensor tokenProb; // float32
        ml::Tensor duration;  // int32
    };

    TdtModelInference() = default;

    // Runtime failures are passed on unchanged.
    ml::NamedTensors predict(const ml::Model& model, const ml::NamedTensors& inputs, ml::NamedTensors outputBackings);

    // Copies a prediction output ("decoder": rank 3, batch 1, one axis 640 and one axis 1) into
    // `destination` (float32 [1, 640, 1]) or into a new aligned one, and returns that tensor.
    static ml::Tensor normalizeDecoderProjection(const ml::Tensor& projection,
        const std::optional<ml::Tensor>& destination = std::nullopt);

    // Copies frame `frameIndex` into the provider's encoder step, binds the three outputs and
    // runs the joint network on the provider. Top-K lists only when `includeTopK`.
    TdtJointDecision runJointPrepared(const ml::Model& jointModel, const EncoderFrameView& encoderFrames,
        std::int64_t frameIndex, const ReusableJointInputProvider& provider, const JointOutputBackings& backings,
        bool includeTopK);

    const ml::PredictionOptions& predictionOptions() const { return predictionOptions_; }

private:
    ml::PredictionOptions predictionOptions_;
};

} // namespace audrel
