#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "audrel/asr/ASRConfig.h"
#include "audrel/asr/Language.h"
#include "audrel/asr/Vocabulary.h"
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"
#include "audrel/asr/tdt/decoder/TdtHypothesis.h"
#include "audrel/asr/tdt/decoder/TdtModelInference.h"
#include "audrel/ml/Model.h"
#include "log/Logger.h"

namespace audrel {

// The TDT greedy decoder: one joint evaluation per frame step, one prediction-network run per
// emitted token, the frame pointer advanced by each decision's duration.
class TdtDecoderV3 {
public:
    // `config` is already adapted to the model version (blank id, encoder width).
    explicit TdtDecoderV3(ASRConfig config);

    // Decodes one window. The state is read and advanced in place. Failures are ASRError,
    // ml::ModelError / runtime errors of the networks as they come, and std::system_error with
    // asio::error::operation_aborted when `cancellation` is stopped (checked at the top of each
    // main-loop iteration, each blank-skipping iteration and each flush step).
    TdtHypothesis decodeWithTimings(const ml::Tensor& encoderOutput, int encoderSequenceLength, int actualAudioFrames,
        const ml::Model& decoderModel, const ml::Model& jointModel, TdtDecoderState& decoderState,
        int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
        std::optional<Language> language = std::nullopt, const Vocabulary* vocabulary = nullptr,
        std::optional<int> emitTokensAfterGlobalFrame = std::nullopt,
        std::optional<int> initialTimeIndexOverride = std::nullopt, const std::stop_token& cancellation = {});

    const ASRConfig& config() const { return config_; }

private:
    lirra::log::Logger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

} // namespace audrel
