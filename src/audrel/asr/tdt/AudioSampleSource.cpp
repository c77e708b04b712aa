/*
 * Copies in-memory samples into a caller's buffer, clamping the requested range to the stored
 * samples.
 */
#include "audrel/asr/tdt/AudioSampleSource.h"

#include <algorithm>

namespace audrel {

void ArrayAudioSampleSource::copySamples(float* into, std::int64_t offset, std::int64_t count) const
{
    const std::int64_t size = sampleCount();
    const std::int64_t from = std::max<std::int64_t>(0, offset);
    if (from >= size || count <= 0)
        return;
    // Example: size 10, offset 8, count 5 copies 2.
    const std::int64_t available = std::min(count, size - from);
    std::copy_n(samples_.begin() + from, available, into);
}

} // namespace audrel
