/*
 * Runs the decoder and joint networks through one shared prediction-options object and turns their
 * raw outputs into checked values. normalizeDecoderProjection validates a rank-3 float32 decoder
 * output and copies its hidden vector into a [1, W, 1] tensor. runJointPrepared copies one encoder
 * frame into the provider's reused input, runs the joint network into caller-owned output
 * backings, and reads back the token, probability and duration bin as scalars, plus optional top-K
 * lists. Helpers in the anonymous namespace convert half floats, read one-element tensors of any
 * handled type, and look up required or optional outputs by name.
 */
#include "audrel/asr/tdt/decoder/TdtModelInference.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audrel/asr/ASRError.h"
#include "audrel/ml/PredictionIo.h"
#include "audrel/shared/ANEMemoryUtils.h"
#include "audrel/shared/ASRConstants.h"

namespace audrel {

namespace {

// Strides are checked with this before they are used as copy step sizes; a larger stride fails the
// call.
bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Formats a shape such as "1x640x1" for error messages; an empty shape gives an empty string.
std::string joinedExtents(const ml::Tensor& tensor)
{
    std::string text;
    for (std::size_t i = 0; i < tensor.shape().size(); ++i) {
        if (i > 0)
            text += "x";
        text += std::to_string(tensor.shape()[i]);
    }
    return text;
}

// Converts IEEE 754 half-precision bits to float by rebuilding sign, exponent and mantissa: the
// exponent bias moves from 15 to 127 and the 10-bit mantissa moves up 13 bits. Example: 0x3C00 has
// exponent 15 and mantissa 0, giving bits (15 + 112) << 23, which is 1.0f.
float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = (half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits = 0;
    // An all-ones exponent gives infinity when the mantissa is 0 and NaN otherwise, with the
    // mantissa carried over.
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is normalized by shifting until the implicit bit (0x400) is set,
            // lowering the exponent once per shift. Example: 0x0001 needs 10 shifts, so 113
            // becomes 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value = 0;
    // memcpy reinterprets the assembled bits as a float without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The single element of a one-element output, whatever its element type.
double scalarValue(const ml::Tensor& tensor)
{
    switch (tensor.type()) {
    case ml::ElementType::int32:
        return *tensor.data<const std::int32_t>();
    case ml::ElementType::float32:
        return *tensor.data<const float>();
    case ml::ElementType::float16:
        return halfToFloat(*tensor.data<const std::uint16_t>());
    }
    // Reached only for an element type outside the three handled cases.
    return 0;
}

int scalarInt(const ml::Tensor& tensor)
{
    const double value = scalarValue(tensor);
    // The negated comparison also catches NaN, which fails both bounds.
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::min(); // not a token or class: fails downstream as out of range
    return static_cast<int>(value);
}

const ml::Tensor& requiredOutput(const ml::NamedTensors& outputs, const std::string& name)
{
    const auto found = outputs.find(name);
    // An entry that exists but holds an invalid tensor counts as missing.
    if (found == outputs.end() || !found->second.isValid())
        throw ASRError::processingFailed("Joint decision output missing " + name);
    return found->second;
}

const ml::Tensor* optionalOutput(const ml::NamedTensors& outputs, const std::string& name)
{
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.isValid())
        return nullptr;
    return &found->second;
}

} // namespace

ml::NamedTensors TdtModelInference::predict(const ml::Model& model, const ml::NamedTensors& inputs,
    ml::NamedTensors outputBackings)
{
    // The backings stay stored in the shared options after the call, until the next predict
    // replaces them.
    predictionOptions_.outputBackings = std::move(outputBackings);
    return model.predict(inputs, predictionOptions_);
}

ml::Tensor TdtModelInference::normalizeDecoderProjection(const ml::Tensor& projection,
    const std::optional<ml::Tensor>& destination)
{
    const auto& shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " + projection.shapeDescription());
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.type() != ml::ElementType::float32)
        throw ASRError::processingFailed(
            "Unsupported decoder projection type: " + std::to_string(ml::typeCode(projection.type())));
    constexpr std::int64_t width = ASRConstants::decoderHiddenSize;
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // Both [1, 1, W] and [1, W, 1] are accepted: the axis whose extent equals W is the hidden axis
    // and the other must be 1. Example: [1, 1, 640] gives hiddenAxis 2; [1, W, W] picks axis 2 and
    // then fails the time-axis check.
    if (shape[2] == width) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == width) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + projection.shapeDescription());
    }
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + projection.shapeDescription());

    ml::Tensor target;
    if (destination) {
        // A supplied destination is reused as it is and must already be float32 [1, W, 1]; without
        // one, a new aligned tensor is allocated.
        target = *destination;
        if (target.type() != ml::ElementType::float32 || target.shape() != std::vector<std::int64_t> {1, width, 1})
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedExtents(target));
    } else {
        target = ANEMemoryUtils::createAlignedArray({1, width, 1}, ml::ElementType::float32, true);
    }
    // Copying by element strides handles sources that are not contiguous; both strides must fit in
    // int32 or the call fails.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = target.strides()[1];
    if (!fitsInt32(sourceStride))
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    const float* source = projection.data<const float>();
    float* output = target.data<float>();
    // When the projection already is the destination with the same stride, the data is already in
    // place and the copy is skipped.
    if (source != output || sourceStride != destinationStride) {
        for (std::int64_t i = 0; i < width; ++i)
            output[i * destinationStride] = source[i * sourceStride];
    }
    return target;
}

TdtJointDecision TdtModelInference::runJointPrepared(const ml::Model& jointModel, const EncoderFrameView& encoderFrames,
    std::int64_t frameIndex, const ReusableJointInputProvider& provider, const JointOutputBackings& backings,
    bool includeTopK)
{
    const ml::Tensor& encoderStep = provider.encoderStep();
    // The frame is written straight into the provider's encoder-step tensor, which
    // provider.features() feeds to the network, so the copy must come before predict.
    encoderFrames.copyFrame(frameIndex, encoderStep.data<float>(), encoderStep.strides()[1]);

    // Binding the three backings makes the runtime write into them; the returned outputs are then
    // looked up under the same names.
    const ml::NamedTensors outputs = predict(jointModel, provider.features(),
        {{"token_id", backings.tokenId}, {"token_prob", backings.tokenProb}, {"duration", backings.duration}});

    const ml::Tensor& tokenId = requiredOutput(outputs, "token_id");
    const ml::Tensor& tokenProb = requiredOutput(outputs, "token_prob");
    const ml::Tensor& duration = requiredOutput(outputs, "duration");
    // Each of the three must hold exactly one element; any other count fails rather than reading
    // only element 0.
    if (tokenId.count() != 1 || tokenProb.count() != 1 || duration.count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    decision.token = scalarInt(tokenId);
    decision.probability = static_cast<float>(scalarValue(tokenProb));
    decision.durationBin = scalarInt(duration);

    // With includeTopK false, the top-K fields stay empty optionals; with it true, they are filled
    // only when the model provides both outputs.
    if (includeTopK) {
        const ml::Tensor* ids = optionalOutput(outputs, "top_k_ids");
        const ml::Tensor* logits = optionalOutput(outputs, "top_k_logits");
        if (ids != nullptr && ids->type() != ml::ElementType::int32)
            throw ASRError::processingFailed(
                "Expected Int32 for top_k_ids, got " + std::to_string(ml::typeCode(ids->type())));
        if (logits != nullptr && logits->type() != ml::ElementType::float32)
            throw ASRError::processingFailed(
                "Expected Float32 for top_k_logits, got " + std::to_string(ml::typeCode(logits->type())));
        // Having exactly one of the pair is an error; having neither just leaves top-K unset.
        if ((ids == nullptr) != (logits == nullptr))
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids != nullptr) {
            if (ids->count() != logits->count())
                throw ASRError::processingFailed("Joint decision top-K length mismatch: "
                    + std::to_string(ids->count()) + " vs " + std::to_string(logits->count()));
            std::vector<std::int32_t> idValues(static_cast<std::size_t>(ids->count()));
            std::vector<float> logitValues(static_cast<std::size_t>(logits->count()));
            // Zero-length top-K outputs yield two empty lists without reading the tensors.
            if (!idValues.empty()) {
                ml::readElements(*ids, idValues.data());
                ml::readElements(*logits, logitValues.data());
            }
            // The ids are widened from int32 to int element by element.
            decision.topKIds = std::vector<int>(idValues.begin(), idValues.end());
            decision.topKLogits = std::move(logitValues);
        }
    }
    return decision;
}

} // namespace audrel
