/*
 * Records the microphone for the hold's duration and saves it as a WAV file. The target folder is
 * checked first, then the recorder is started and stopped on a one-thread pool around
 * HoldDuration::wait(), and the samples are encoded in memory and written in one atomic replace.
 */
#include "cli/RecordCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <asio/thread_pool.hpp>

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/HoldDuration.h"
#include "cli/RunToCompletion.h"
#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/audio/MicrophoneRecorder.h"

namespace lirra::cli {

namespace {

void append(std::string& bytes, std::uint32_t value, int size)
{
    // Writes the low `size` bytes of `value` least significant first, the little-endian order WAV
    // headers use.
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// A mono 16-bit PCM WAV file of the recording.
std::string wavBytes(const CapturedAudio& audio)
{
    const auto rate = static_cast<std::uint32_t>(audio.sampleRate);
    const auto dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
    std::string bytes = "RIFF";
    // The RIFF size counts everything after this field, 36 header bytes plus the samples: one
    // second at 16000 Hz (32000 data bytes) gives 32036.
    append(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    append(bytes, 16, 4);
    append(bytes, 1, 2);
    append(bytes, 1, 2);
    append(bytes, rate, 4);
    // Byte rate and block align follow from one channel of 2-byte samples: rate times 2 bytes per
    // second, 2 bytes per frame.
    append(bytes, rate * 2, 4);
    append(bytes, 2, 2);
    append(bytes, 16, 2);
    bytes += "data";
    append(bytes, dataBytes, 4);
    for (const float sample : audio.samples)
        append(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767))), 2);
    return bytes;
}

} // namespace

int runRecord(const std::vector<std::string>& words, std::FILE* in, std::FILE* out, std::FILE* err)
{
    const CommandLine line(words, { .withValue = { HoldDuration::secondsOption }, .flags = {} });
    if (line.positional().size() != 1)
        throw CommandFailure(ExitCode::usage, "record takes one FILE.wav");
    const std::filesystem::path file = line.positional().front();
    const HoldDuration hold = HoldDuration::from(line);
    // Found out before the user speaks, not after.
    if (const std::filesystem::path folder = std::filesystem::absolute(file).parent_path(); !std::filesystem::is_directory(folder))
        throw CommandFailure(ExitCode::failure, "no folder " + folder.string() + " to write the recording in");

    platform::MicrophoneRecorder recorder;
    asio::thread_pool pool(1);
    CapturedAudio audio;
    try {
        runToCompletion(pool, recorder.start());
        hold.wait(in, err);
        audio = runToCompletion(pool, recorder.stop());
    } catch (const Error& error) {
        throw CommandFailure(ExitCode::failure, error.description());
    }
    try {
        platform::replaceFileAtomically(file, wavBytes(audio));
    } catch (const std::system_error& error) {
        throw CommandFailure(ExitCode::failure, error.what());
    }
    std::fprintf(out, "%s: %.2f s at 16000 Hz\n", file.c_str(), audio.duration());
    return 0;
}

} // namespace lirra::cli
