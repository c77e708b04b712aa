/*
 * Turns a joint decision's duration-bin index into a frame count by looking it up in the
 * configured bins. Any index outside the list is rejected with an error.
 */
#include "audrel/asr/tdt/decoder/TdtDurationMapping.h"

#include <string>

#include "audrel/asr/ASRError.h"

namespace audrel {

int TdtDurationMapping::mapDurationBin(int index, const std::vector<int>& durationBins)
{
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

} // namespace audrel
