#pragma once

#include <optional>
#include <stop_token>
#include <vector>

#include <asio/awaitable.hpp>

#include "audrel/asr/Language.h"
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"
#include "audrel/asr/tdt/decoder/TdtHypothesis.h"

namespace audrel {

// The inference step's parameters for one chunk window.
struct ChunkInference {
    std::vector<float> samples; // padded with zeros to exactly 240000
    int originalLength = 0;
    int actualAudioFrames = 0;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    // No emission threshold and no start override: chunks always decode from the adjustment.
    std::stop_token cancellation;
};

// What a chunk task needs of a recognition worker (an AsrManager of the pool): its inference
// step, run on the worker's own serial executor. The state lives in the calling task and is
// advanced in place.
class ChunkWorker {
public:
    virtual ~ChunkWorker() = default;
    virtual asio::awaitable<TdtHypothesis> executeChunkInference(ChunkInference inference,
        TdtDecoderState& decoderState) = 0;
};

} // namespace audrel
