// lirra-cli's microphone commands against a PulseAudio daemon of the test's own.

#include "PulseServer.h"
#include "WordErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <thread>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using lirra::testing::BackgroundProgram;
using lirra::testing::eventually;
using lirra::testing::PipeSource;
using lirra::testing::PulseServer;
using lirra::testing::runProgram;
using lirra::testing::sine;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MicrophoneCommandsTest : public ::testing::Test {
protected:
    // Waits until lirra-cli has opened its recording stream.
    bool listening() const
    {
        return eventually([this] { return !server.pactl({ "list", "short", "source-outputs" }).empty(); });
    }

    PulseServer server;
};

TEST_F(MicrophoneCommandsTest, DevicesNamesTheChosenInputAndWhy)
{
    PipeSource headset(server, "headset", 16000, "device.bus=usb");
    PipeSource virtualInput(server, "virtual", 16000);
    server.pactl({ "set-default-source", "speakers.monitor" });

    const auto result = runProgram({ LIRRA_CLI, "devices" });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("* headset"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("  virtual"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Lirra records from headset: no built-in microphone and the default input is not a live input"),
        std::string::npos)
        << result.output;
}

TEST_F(MicrophoneCommandsTest, RecordWritesWhatTheMicrophoneHeardAsSixteenKilohertzWav)
{
    PipeSource microphone(server, "mic", 16000, "device.bus=usb");
    const fs::path wav = server.folder() / "take.wav";
    BackgroundProgram record({ LIRRA_CLI, "record", "--seconds", "3", wav.string() }, server.folder() / "record.out",
        server.folder() / "record.err");
    ASSERT_TRUE(listening());
    // Spoken as a microphone would, a tenth of a second at a time: the last piece comes about 1.4 s
    // before the recording ends, well inside the 2 s after which a silent microphone counts as
    // lost, and on a busy machine a late piece still arrives before the end.
    const std::vector<float> tone = sine(440, 0.5, 16000, 1.5);
    for (std::size_t at = 0; at < tone.size(); at += 1600) {
        microphone.feed({ tone.begin() + static_cast<std::ptrdiff_t>(at), tone.begin() + static_cast<std::ptrdiff_t>(at + 1600) });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(record.wait(), 0) << fileText(server.folder() / "record.err");

    const std::string bytes = fileText(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    std::uint32_t rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
    // Every sample that was spoken, 16 bits each.
    EXPECT_EQ(bytes.size() - 44, 24000u * 2);
}

// The samples of a 16-bit mono WAV file.
std::vector<float> wavSamples(const fs::path& file)
{
    const std::string bytes = fileText(file);
    const std::size_t data = bytes.find("data");
    std::vector<float> samples;
    for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + i, 2);
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

TEST_F(MicrophoneCommandsTest, DictateFromTheMicrophonePrintsTheSentence)
{
    PipeSource microphone(server, "mic", 16000, "device.bus=usb");
    const fs::path source(LIRRA_SOURCE_DIR);
    BackgroundProgram dictate({ LIRRA_CLI, "dictate", "--seconds", "4", "--model-folder", (source / "models" / "demo").string(), "--offline" },
        server.folder() / "dictate.out", server.folder() / "dictate.err");
    ASSERT_TRUE(listening());
    // Spoken as a microphone would: a tenth of a second at a time, then silence while it listens.
    const std::vector<float> speech = wavSamples(source / "models" / "demo-samples" / "demo4-paul-discussed-the-last.wav");
    for (std::size_t at = 0; at < speech.size() || !server.pactl({ "list", "short", "source-outputs" }).empty(); at += 1600) {
        std::vector<float> piece(1600);
        if (at < speech.size())
            std::copy(speech.begin() + static_cast<std::ptrdiff_t>(at), speech.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, speech.size())), piece.begin());
        microphone.feed(piece);
        microphone.finishFeeding();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(dictate.wait(), 0) << fileText(server.folder() / "dictate.err");
    // Word for word on a quiet machine; a busy one feeds the microphone late and loses a word or two.
    const std::string heard = fileText(server.folder() / "dictate.out");
    EXPECT_LE(lirra::testing::wordErrorRate(heard, "Paul discussed the last ready question at another meeting in February."), 0.3)
        << heard;
}

TEST_F(MicrophoneCommandsTest, ASilentMicrophoneEndsTheRecordingWithAClearError)
{
    PipeSource microphone(server, "mic", 16000);
    const fs::path wav = server.folder() / "nothing.wav";
    const auto result = runProgram({ LIRRA_CLI, "record", "--seconds", "3", wav.string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(wav));
}

} // namespace
