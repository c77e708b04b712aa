#pragma once

#include "audrel/asr/tdt/decoder/TdtDecoderV3.h"

namespace audrel {

// The English model's decoder: TdtDecoderV3 decoding with blank id 1024, no language, no
// vocabulary, no emission threshold and no start override.
class TdtDecoderV2 {
public:
    explicit TdtDecoderV2(const ASRConfig& config);

    TdtHypothesis decodeWithTimings(const ml::Tensor& encoderOutput, int encoderSequenceLength, int actualAudioFrames,
        const ml::Model& decoderModel, const ml::Model& jointModel, TdtDecoderState& decoderState,
        int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, const std::stop_token& cancellation = {});

    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

} // namespace audrel
