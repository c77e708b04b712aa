/*
 * Runs greedy RNN-T decoding over a range of encoder frames. decode first asks the prediction
 * network (run) for its output after the last token. For each frame it then asks the joint
 * decision network for a token until the answer is blank or the frame's budget is spent. Every
 * non-blank token is recorded with its global frame and fed back through run. State and token live
 * in local copies, stored only when the whole range succeeds, so the next call resumes where this
 * one ended.
 */
#include "audrel/asr/unified/UnifiedRnntDecoder.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/unified/TensorScalars.h"
#include "audrel/shared/Cancellation.h"

namespace audrel {

namespace {

// The output when the network gave it, else an invalid tensor.
ml::Tensor outputOrNone(const ml::NamedTensors& outputs, const char* name)
{
    const auto found = outputs.find(name);
    return found == outputs.end() ? ml::Tensor() : found->second;
}

ml::Tensor int32Array(std::vector<std::int64_t> shape, std::int32_t value)
{
    // Only the first element is written; the shapes {1, 1} and {1} used here each hold exactly
    // one.
    ml::Tensor tensor = ml::Tensor::make(ml::ElementType::int32, std::move(shape));
    *tensor.data<std::int32_t>() = value;
    return tensor;
}

void checkEncoderOutput(const ml::Tensor& encoded, UnifiedRnntDecoder::FrameRange range)
{
    if (!encoded.isValid() || encoded.type() != ml::ElementType::float32 || encoded.shape().size() != 3)
        throw std::invalid_argument("The encoder output must be a float32 [1, D, T] array, not " + encoded.shapeDescription());
    // An empty range, with upper equal to lower, passes. The upper bound may equal T because the
    // range is half-open.
    if (range.lowerBound < 0 || range.upperBound < range.lowerBound || range.upperBound > encoded.shape()[2])
        throw std::invalid_argument("The frame range " + std::to_string(range.lowerBound) + "..<" +
            std::to_string(range.upperBound) + " is not within " + encoded.shapeDescription());
}

int globalFrame(int frame, int offset)
{
    const long long global = static_cast<long long>(frame) + offset;
    // Computed in long long, so a frame near the int limit plus an offset throws
    // std::overflow_error instead of wrapping.
    if (global < std::numeric_limits<int>::min() || global > std::numeric_limits<int>::max())
        throw std::overflow_error("Global encoder frame out of range");
    return static_cast<int>(global);
}

} // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<const ml::Model> decoderModel,
    std::shared_ptr<const ml::Model> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel))
    , jointDecisionModel_(std::move(jointDecisionModel))
    , config_(std::move(config))
    , hState_(zeroState())
    , cState_(zeroState())
    , lastToken_(config_.blankIdx)
{
    if (!decoderModel_ || !jointDecisionModel_)
        throw std::invalid_argument("UnifiedRnntDecoder needs both networks");
    if (config_.maxSymbolsPerFrame < 0)
        throw std::invalid_argument("maxSymbolsPerFrame must not be negative");
}

ml::Tensor UnifiedRnntDecoder::zeroState() const
{
    return ml::Tensor::make(ml::ElementType::float32, {config_.decoderLayers, 1, config_.decoderHidden});
}

void UnifiedRnntDecoder::reset()
{
    // Both tensors are built before either is assigned, so an allocation that throws leaves the
    // old state and token in place.
    ml::Tensor h = zeroState();
    ml::Tensor c = zeroState();
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = config_.blankIdx;
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::run(std::int32_t token, const ml::Tensor& h, const ml::Tensor& c) const
{
    const ml::NamedTensors inputs {
        {"targets", int32Array({1, 1}, token)},
        {"target_length", int32Array({1}, 1)},
        {"h_in", h},
        {"c_in", c},
    };
    const ml::NamedTensors outputs = decoderModel_->predict(inputs);
    ml::Tensor decoder = outputOrNone(outputs, "decoder");
    ml::Tensor hOut = outputOrNone(outputs, "h_out");
    ml::Tensor cOut = outputOrNone(outputs, "c_out");
    // All three outputs are required. Without one the decoder would go on with an invalid state or
    // output, so it fails with processingFailed instead.
    if (!decoder.isValid() || !hOut.isValid() || !cOut.isValid())
        throw ASRError::processingFailed("Unified decoder failed");
    return {std::move(decoder), std::move(hOut), std::move(cOut)};
}

ml::Tensor UnifiedRnntDecoder::extractEncoderStep(const ml::Tensor& encoded, int t)
{
    checkEncoderOutput(encoded, {t, t + 1});
    const std::int64_t dimension = encoded.shape()[1];
    // The strides index a float pointer, so they count elements. Frame t, channel d sits at t ×
    // frameStride + d × channelStride, which also covers non-contiguous layouts.
    const std::int64_t channelStride = encoded.strides()[1];
    const std::int64_t frameStride = encoded.strides()[2];
    ml::Tensor step = ml::Tensor::make(ml::ElementType::float32, {1, dimension, 1});
    const float* source = encoded.data<const float>();
    float* destination = step.data<float>();
    for (std::int64_t d = 0; d < dimension; ++d)
        destination[d] = source[t * frameStride + d * channelStride];
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const ml::Tensor& encoded, FrameRange frameRange,
    int globalFrameOffset, const std::stop_token& cancellation)
{
    checkEncoderOutput(encoded, frameRange);
    // The stored pair is the last token and the state before that token was consumed. Running them
    // again reproduces g, so a following call continues exactly.
    std::int32_t token = lastToken_;
    ml::Tensor h = hState_;
    ml::Tensor c = cState_;
    throwIfCancelled(cancellation);
    // g is the current decoder output; (nextH, nextC) the state after consuming `token`.
    auto [g, nextH, nextC] = run(token, h, c);
    std::vector<Emission> emissions;
    for (int t = frameRange.lowerBound; t < frameRange.upperBound; ++t) {
        const ml::Tensor step = extractEncoderStep(encoded, t);
        // With maxSymbolsPerFrame 3, at most three tokens go on a frame before moving on, even
        // without a blank. With 0, no joint run happens and nothing is emitted.
        for (int budget = config_.maxSymbolsPerFrame; budget > 0; --budget) {
            throwIfCancelled(cancellation);
            const ml::NamedTensors decision = jointDecisionModel_->predict({{"encoder_step", step}, {"decoder_step", g}});
            const ml::Tensor tokenId = outputOrNone(decision, "token_id");
            if (!tokenId.isValid())
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            const int k = firstInt32(tokenId);
            if (k == config_.blankIdx)
                break;
            const ml::Tensor tokenProb = outputOrNone(decision, "token_prob");
            // A network without token_prob still decodes; such emissions carry probability 0.
            const float p = tokenProb.isValid() ? firstFloat32(tokenProb) : 0.0f;
            emissions.push_back(Emission {k, globalFrame(t, globalFrameOffset), p});
            // The state advances only on emission. A blank keeps g and the state unchanged when
            // moving to the next frame.
            h = nextH;
            c = nextC;
            token = k;
            throwIfCancelled(cancellation);
            std::tie(g, nextH, nextC) = run(k, h, c);
        }
    }
    // Stored only here, after the last frame, which is what makes a thrown error leave the decoder
    // as it was.
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

} // namespace audrel
