#pragma once

#include <optional>

#include "audrel/ml/Model.h"
#include "audrel/ml/Tensor.h"

namespace audrel {

// The prediction network's state between steps and between calls. The two state tensors are
// shared: the network writes its new state into the very tensors it read, and a copy of a
// state refers to the same two tensors.
struct TdtDecoderState {
    ml::Tensor hiddenState; // float32 [layers, 1, 640]
    ml::Tensor cellState;   // float32 [layers, 1, 640]
    std::optional<int> lastToken;
    std::optional<ml::Tensor> predictorOutput;
    std::optional<int> timeJump;

    // Both tensors aligned and zero-filled, the optional fields absent. Fails with
    // ANEMemoryError when memory cannot be obtained.
    explicit TdtDecoderState(int decoderLayers = 2);

    // The same, but a failure is fatal: "Failed to allocate decoder state: " + the error.
    static TdtDecoderState make(int decoderLayers = 2);

    // Every element of both tensors to 0; the optional fields absent.
    void reset();

    // Takes "h_out" and "c_out" of a prediction-network result, each only when present.
    void update(const ml::NamedTensors& from);
};

} // namespace audrel
