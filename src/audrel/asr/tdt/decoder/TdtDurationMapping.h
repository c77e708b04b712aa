#pragma once

#include <vector>

namespace audrel {

struct TdtDurationMapping {
    // durationBins[index]; an index outside the list fails with ASRError::processingFailed
    // "Duration bin index out of range: " + index.
    static int mapDurationBin(int index, const std::vector<int>& durationBins);
};

} // namespace audrel
