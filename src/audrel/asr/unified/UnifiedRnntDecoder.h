#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <tuple>
#include <vector>

#include "audrel/asr/unified/UnifiedConfig.h"
#include "audrel/ml/Model.h"
#include "audrel/ml/Tensor.h"

namespace audrel {

// Greedy RNN-T decoding of one window's encoder output with the prediction network and the
// single-step joint with its decision head. Keeps the recurrent state and the last emitted token
// between calls, so a window can be decoded in pieces. Not locked: its owner serialises calls.
class UnifiedRnntDecoder {
public:
    struct Emission {
        int token = 0;
        int frame = 0; // global encoder frame: local frame + offset
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    // Half-open range of local encoder frames.
    struct FrameRange {
        int lowerBound = 0;
        int upperBound = 0;
    };

    UnifiedRnntDecoder(std::shared_ptr<const ml::Model> decoderModel, std::shared_ptr<const ml::Model> jointDecisionModel,
        UnifiedConfig config);

    // Zero states and the blank id as the last token, exactly as after construction.
    void reset();

    // `encoded`: float32 [1, D, T], any strides. Returns the emissions in order and stores the
    // state reached; a failure (or the cancellation, as asio's operation_aborted, checked before
    // every network run) leaves the stored state as it was.
    std::vector<Emission> decode(const ml::Tensor& encoded, FrameRange frameRange, int globalFrameOffset,
        const std::stop_token& cancellation = {});

    const ml::Tensor& hState() const { return hState_; }
    const ml::Tensor& cState() const { return cState_; }
    std::int32_t lastToken() const { return lastToken_; }
    const UnifiedConfig& config() const { return config_; }

    // Frame t of `encoded` as its own float32 [1, D, 1] array.
    static ml::Tensor extractEncoderStep(const ml::Tensor& encoded, int t);

private:
    // (decoder output, new hidden state, new cell state)
    using DecoderStep = std::tuple<ml::Tensor, ml::Tensor, ml::Tensor>;

    DecoderStep run(std::int32_t token, const ml::Tensor& h, const ml::Tensor& c) const;
    ml::Tensor zeroState() const;

    std::shared_ptr<const ml::Model> decoderModel_;
    std::shared_ptr<const ml::Model> jointDecisionModel_;
    UnifiedConfig config_;
    ml::Tensor hState_;
    ml::Tensor cState_;
    std::int32_t lastToken_;
};

} // namespace audrel
