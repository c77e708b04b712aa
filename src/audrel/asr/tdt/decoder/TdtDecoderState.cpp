/*
 * Allocates and maintains the prediction network's recurrent state. Construction zero-fills two
 * aligned tensors, reset clears them along with the cached step fields, and update adopts the
 * network's h_out and c_out results.
 */
#include "audrel/asr/tdt/decoder/TdtDecoderState.h"

#include <cstdlib>
#include <exception>

#include "audrel/shared/ANEMemoryUtils.h"
#include "audrel/shared/ASRConstants.h"
#include "audrel/shared/AudrelLogger.h"
#include "audrel/shared/TensorFill.h"

namespace audrel {

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(ANEMemoryUtils::createAlignedArray(
          {decoderLayers, 1, ASRConstants::decoderHiddenSize}, ml::ElementType::float32, true))
    , cellState(ANEMemoryUtils::createAlignedArray(
          {decoderLayers, 1, ASRConstants::decoderHiddenSize}, ml::ElementType::float32, true))
{
}

TdtDecoderState TdtDecoderState::make(int decoderLayers)
{
    // An allocation failure becomes a logged fault followed by process abort, so callers of make
    // never see an exception.
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        makeLogger("TDT").fault(std::string("Failed to allocate decoder state: ") + error.what());
        std::abort();
    }
}

void TdtDecoderState::reset()
{
    // Zeroing happens in place on the same tensors, so every copy of the state that shares them
    // sees the reset too.
    zeroElements(hiddenState);
    zeroElements(cellState);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const ml::NamedTensors& from)
{
    if (const auto found = from.find("h_out"); found != from.end())
        hiddenState = found->second;
    if (const auto found = from.find("c_out"); found != from.end())
        cellState = found->second;
}

} // namespace audrel
