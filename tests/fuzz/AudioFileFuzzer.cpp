// Audio files (WAV, FLAC, Ogg and whatever else libsndfile recognises) as the file entry point
// reads and converts them to 16 kHz mono.
#include <stdexcept>

#include "FuzzInput.h"
#include "audrel/asr/ASRError.h"
#include "audrel/shared/AudioConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = lirra::fuzz::writeInput(data, size, "audio");
    // A short limit keeps each run quick; the limit's check is the same at any length.
    const audrel::AudioConverter converter(audrel::ASRConstants::sampleRate, 60.0);
    try {
        (void)audrel::AudioConverter::fileFormat(path);
        (void)converter.convertFile(path);
    } catch (const audrel::ASRError&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
