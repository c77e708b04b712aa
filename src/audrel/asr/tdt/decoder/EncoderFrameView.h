#pragma once

#include <cstdint>

#include "audrel/ml/Tensor.h"

namespace audrel {

// A read-only strided view of the encoder output, [1, hidden, time] or [1, time, hidden].
// Frame t starts at basePointer + t * timeStride + timeBaseOffset.
class EncoderFrameView {
public:
    // Fails with ASRError::processingFailed naming what is wrong with the output.
    EncoderFrameView(const ml::Tensor& encoderOutput, std::int64_t validLength, std::int64_t expectedHiddenSize);

    // Copies frame t into `destination`, element i at destination[i * destinationStride].
    void copyFrame(std::int64_t at, float* destination, std::int64_t destinationStride) const;

    std::int64_t hiddenSize = 0;
    std::int64_t count = 0; // usable frames
    ml::Tensor array;
    int timeAxis = 0;
    int hiddenAxis = 0;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;
};

} // namespace audrel
