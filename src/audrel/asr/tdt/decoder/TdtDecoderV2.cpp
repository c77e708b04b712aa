/*
 * Adapts the configuration for the English model by forcing blank id 1024. Each window is then
 * delegated to a TdtDecoderV3 with the language, vocabulary, emission-threshold and start-override
 * arguments all left empty.
 */
#include "audrel/asr/tdt/decoder/TdtDecoderV2.h"

namespace audrel {

namespace {

ASRConfig withEnglishBlank(ASRConfig config)
{
    config.tdtConfig.blankId = 1024;
    return config;
}

} // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(withEnglishBlank(config)) {}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const ml::Tensor& encoderOutput, int encoderSequenceLength,
    int actualAudioFrames, const ml::Model& decoderModel, const ml::Model& jointModel, TdtDecoderState& decoderState,
    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, const std::stop_token& cancellation)
{
    // A new V3 object is built for each call, so nothing held by that object carries between
    // windows. Continuity comes only through decoderState.
    TdtDecoderV3 decoder(config_);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel, jointModel,
        decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, std::nullopt, nullptr, std::nullopt,
        std::nullopt, cancellation);
}

} // namespace audrel
