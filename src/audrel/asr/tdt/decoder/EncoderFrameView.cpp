/*
 * Wraps a rank-3 float32 encoder output with batch 1 as a per-frame reader. The constructor finds
 * which axis holds the hidden width by matching its extent against the expected size, then records
 * the element strides of both axes and the usable frame count. copyFrame uses those strides to
 * gather one frame's hidden vector into a caller buffer, at any destination stride.
 */
#include "audrel/asr/tdt/decoder/EncoderFrameView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "audrel/asr/ASRError.h"

namespace audrel {

namespace {

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

EncoderFrameView::EncoderFrameView(const ml::Tensor& encoderOutput, std::int64_t validLength,
    std::int64_t expectedHiddenSize)
    : array(encoderOutput)
{
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid encoder output shape: " + encoderOutput.shapeDescription());
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tried first, so when the time and hidden extents are equal the layout is read as
    // [1, hidden, time].
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + encoderOutput.shapeDescription()
            + ", expected " + std::to_string(expectedHiddenSize));
    }
    hiddenSize = expectedHiddenSize;
    timeStride = encoderOutput.strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis)];
    const std::int64_t timeExtent = shape[static_cast<std::size_t>(timeAxis)];
    // validLength trims trailing padding frames. With a time extent of 188 and validLength 120,
    // count is 120. A validLength above the extent is capped at the extent.
    count = std::min(timeExtent, validLength);
    if (count < 1)
        throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput.type() != ml::ElementType::float32)
        throw ASRError::processingFailed(
            "Unsupported encoder output type: " + std::to_string(ml::typeCode(encoderOutput.type())));
    // The seam's data() is element [0, 0, 0] whatever the signs of the strides, so frame 0 is
    // always at the base pointer; a negative time stride needs no extra offset.
    timeBaseOffset = 0;
    basePointer = encoderOutput.data<const float>();
}

void EncoderFrameView::copyFrame(std::int64_t at, float* destination, std::int64_t destinationStride) const
{
    // The bound is count, not the full time extent, so frames past validLength cannot be read.
    if (at < 0 || at >= count)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(at));
    const float* source = basePointer + at * timeStride + timeBaseOffset;
    if (hiddenStride == 0)
        throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize))
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride))
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    // This is the contiguous fast path. memmove, unlike memcpy, tolerates a destination that
    // overlaps the source storage.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination)
            std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    // This is the strided gather. For a contiguous [1, hidden, time] tensor, hiddenStride equals
    // the time extent, so element i of a frame lies i * time elements past the frame start.
    for (std::int64_t i = 0; i < hiddenSize; ++i)
        destination[i * destinationStride] = source[i * hiddenStride];
}

} // namespace audrel
