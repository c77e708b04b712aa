/*
 * Checks the mel preprocessor network against referenceFeatures. openMel writes the network's GGUF
 * file from a MelFile. The reference applies pre-emphasis and pads the centre by reflection or
 * zeros. It puts a Hann window in the middle of each 512-point frame and takes a direct DFT power
 * spectrum. It then applies the mel matrix, a guarded log, and per-channel normalisation over the
 * valid frames, with zeros after them. A Recipe's pad mode, and whether the frame count includes
 * the last frame, separate the older and newer settings. Further cases check the stored window,
 * matrix and constants, frame counts, strided inputs and backings, concurrency, one or no valid
 * frames, short audio, and rejected inputs and files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GgufBuilder.h"
#include "audrel/ml/Model.h"

namespace {

using audrel::ml::ElementType;
using audrel::ml::Model;
using audrel::ml::ModelError;
using audrel::ml::NamedTensors;
using audrel::ml::PredictionOptions;
using audrel::ml::Tensor;

constexpr int sampleRate = 16000;
constexpr int nFft = 512;
constexpr int winLength = 400;
constexpr int hop = 160;
constexpr int nMels = 128;
// 257 bins from 0 Hz to the Nyquist frequency, 31.25 Hz apart.
constexpr int bins = nFft / 2 + 1;

// reflect mirrors the signal about its end samples, and constant pads with zeros (see paddedSample
// below).
enum class PadMode { reflect, constant };

struct Recipe {
    PadMode padMode = PadMode::reflect;
    // When true, one is added to validSamples / hop when counting valid frames.
    bool lengthIncludesLastFrame = true;
};

// The symmetric Hann window of the checkpoints.
std::vector<float> hannWindow()
{
    // Dividing by winLength - 1 makes both end taps exactly 0 and the window symmetric about tap
    // 199.5.
    std::vector<float> window(winLength);
    for (int n = 0; n < winLength; ++n)
        window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (winLength - 1)));
    return window;
}

double hzToSlaneyMel(double hz)
{
    // Linear below 1 kHz at 3 mel per 200 Hz, so 1000 Hz is 15 mel; above that, 27 mel per factor
    // of 6.4, so 6400 Hz is 42 mel.
    return hz < 1000.0 ? 3.0 * hz / 200.0 : 15.0 + 27.0 * std::log(hz / 1000.0) / std::log(6.4);
}

double slaneyMelToHz(double mel)
{
    // The inverse of hzToSlaneyMel, switching branch at 15 mel, which is 1 kHz on both sides.
    return mel < 15.0 ? 200.0 * mel / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// Slaney-scale triangles from 0 to 8 kHz with area normalisation, row-major [nMels, bins].
std::vector<float> slaneyMelMatrix()
{
    // nMels + 2 edges, evenly spaced in mel from 0 to the mel value of 8 kHz; triangle m rises
    // from edge m to edge m + 1 and falls to edge m + 2.
    std::vector<double> edges(nMels + 2);
    const double top = hzToSlaneyMel(sampleRate / 2.0);
    for (int i = 0; i < nMels + 2; ++i)
        edges[i] = slaneyMelToHz(top * i / (nMels + 1));
    std::vector<float> matrix(static_cast<std::size_t>(nMels) * bins, 0.0f);
    for (int m = 0; m < nMels; ++m) {
        for (int k = 0; k < bins; ++k) {
            const double hz = k * static_cast<double>(sampleRate) / nFft;
            const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
            // The smaller of the two slopes, clamped at zero, gives a triangle that peaks at 1.
            // Multiplying by 2 / (upper edge − lower edge) makes its area over Hz equal to 1.
            const double weight = std::max(0.0, std::min(rising, falling)) * 2.0 / (edges[m + 2] - edges[m]);
            matrix[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(weight);
        }
    }
    return matrix;
}

struct MelFile {
    Recipe recipe;
    std::vector<float> window = hannWindow();
    std::vector<float> matrix = slaneyMelMatrix(); // [nMels, bins], row-major
    float preemphasis = 0.97f;
    // Added to each mel energy before the log.
    float logGuard = std::ldexp(1.0f, -24);
    // Added to each channel's deviation before dividing by it.
    float stdEpsilon = 1e-5f;
    std::string padModeName; // overrides the recipe's name when set
};

std::shared_ptr<Model> openMel(const MelFile& contents)
{
    const std::string padMode = !contents.padModeName.empty()                     ? contents.padModeName
                                : contents.recipe.padMode == PadMode::reflect ? "reflect"
                                                                              : "constant";
    // The width comes from the matrix size, so a resized matrix writes a tensor of that other
    // width.
    const auto columns = static_cast<std::int64_t>(contents.matrix.size() / nMels);
    // The network copies what it needs, so the file may go once it is open.
    const TestFolder folder;
    const std::filesystem::path path = folder / "Preprocessor.gguf";
    // Every recipe setting and constant goes into the metadata, and the window and matrix go in as
    // tensors, so each one reaches the network through the file.
    GgufBuilder("audrel.mel")
        .u32("audrel.mel.sample_rate", sampleRate)
        .u32("audrel.mel.n_fft", nFft)
        .u32("audrel.mel.win_length", winLength)
        .u32("audrel.mel.hop_length", hop)
        .u32("audrel.mel.n_mels", nMels)
        .f32("audrel.mel.preemphasis", contents.preemphasis)
        .f32("audrel.mel.log_guard", contents.logGuard)
        .f32("audrel.mel.std_epsilon", contents.stdEpsilon)
        .string("audrel.mel.stft_pad_mode", padMode)
        .boolean("audrel.mel.length_includes_last_frame", contents.recipe.lengthIncludesLastFrame)
        .tensor("preprocessor.featurizer.window", { winLength }, contents.window)
        .tensor("preprocessor.featurizer.fb", { nMels, columns }, contents.matrix)
        .write(path);
    return audrel::ml::openModel(path);
}

// Speech-like test audio: tones, a chirp and noise under a slow envelope, so that every mel
// channel carries energy and varies over time.
std::vector<float> testAudio(std::int64_t samples, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::int64_t n = 0; n < samples; ++n) {
        const double time = static_cast<double>(n) / sampleRate;
        // The envelope stays between 0.05 and 0.55 and varies at 2.7 Hz.
        const double envelope = 0.3 + 0.25 * std::sin(2 * std::numbers::pi * 2.7 * time);
        // A 220 Hz tone plus a chirp whose phase grows as (500 + 3000 t) t.
        const double tones = 0.4 * std::sin(2 * std::numbers::pi * 220 * time) +
                             0.2 * std::sin(2 * std::numbers::pi * (500 + 3000 * time) * time);
        audio[n] = static_cast<float>(envelope * tones) + noise(generator);
    }
    return audio;
}

Tensor audioTensor(const std::vector<float>& samples)
{
    Tensor audio = Tensor::make(ElementType::float32, { 1, static_cast<std::int64_t>(samples.size()) });
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    return audio;
}

Tensor lengthTensor(std::int32_t length)
{
    Tensor tensor = Tensor::make(ElementType::int32, { 1 });
    *tensor.data<std::int32_t>() = length;
    return tensor;
}

NamedTensors melInputs(const std::vector<float>& samples, std::int32_t validSamples)
{
    return { { "audio_signal", audioTensor(samples) }, { "audio_length", lengthTensor(validSamples) } };
}

// Contiguous copy of a [1, nMels, frames] output, channel-major.
std::vector<float> melValues(const Tensor& mel)
{
    // Reads through the tensor's strides, so strided backings and contiguous outputs give the same
    // channel-major vector, indexed m * frames + t.
    const std::int64_t frames = mel.shape()[2];
    std::vector<float> values(static_cast<std::size_t>(nMels * frames));
    for (int m = 0; m < nMels; ++m)
        for (std::int64_t t = 0; t < frames; ++t)
            values[m * frames + t] = mel.data<float>()[m * mel.strides()[1] + t * mel.strides()[2]];
    return values;
}

// The features computed the plain way, in double precision: a direct DFT of every frame and
// the dense mel product. Returns [nMels, frames], channel-major.
std::vector<double> referenceFeatures(const std::vector<float>& audio, std::int64_t validSamples, const MelFile& file)
{
    const auto length = static_cast<std::int64_t>(audio.size());
    std::vector<double> y(audio.size(), 0.0);
    // Pre-emphasis stops at validSamples, and y stays 0 after it, so the reference never sees
    // samples past audio_length. The first sample passes unchanged.
    for (std::int64_t n = 0; n < validSamples; ++n)
        y[n] = n == 0 ? audio[0] : audio[n] - static_cast<double>(file.preemphasis) * audio[n - 1];

    // Centre padding by nFft/2; the tests keep L above nFft/2, where one reflection suffices.
    auto paddedSample = [&](std::int64_t index) {
        if (index >= 0 && index < length)
            return y[index];
        if (file.recipe.padMode == PadMode::constant)
            return 0.0;
        return index < 0 ? y[-index] : y[2 * (length - 1) - index];
    };
    // The 400-point window sits 56 points in from each end of the 512-point frame, and the rest
    // stays zero.
    std::vector<double> window(nFft, 0.0);
    for (int n = 0; n < winLength; ++n)
        window[(nFft - winLength) / 2 + n] = file.window[n];

    // Frames are centred, so there is one frame per hop plus one: 4800 samples give 31 frames and
    // 16000 give 101. For 11237 valid samples, validFrames is 70, plus 1 in the older recipe.
    const std::int64_t frames = 1 + length / hop;
    const std::int64_t validFrames = validSamples / hop + (file.recipe.lengthIncludesLastFrame ? 1 : 0);
    std::vector<double> features(static_cast<std::size_t>(nMels * frames), 0.0);
    // (k*n) % nFft selects the angle 2πkn/nFft from these tables, since the angle repeats every
    // nFft; k*n stays below 256*512, so it fits an int.
    std::vector<double> cosines(nFft);
    std::vector<double> sines(nFft);
    for (int n = 0; n < nFft; ++n) {
        cosines[n] = std::cos(2.0 * std::numbers::pi * n / nFft);
        sines[n] = std::sin(2.0 * std::numbers::pi * n / nFft);
    }
    std::vector<double> power(bins);
    std::vector<double> frame(nFft);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (int n = 0; n < nFft; ++n)
            frame[n] = paddedSample(t * hop - nFft / 2 + n) * window[n];
        // X[k] = sum of frame[n] * exp(-2 pi i k n / nFft)
        for (int k = 0; k < bins; ++k) {
            double re = 0.0;
            double im = 0.0;
            for (int n = 0; n < nFft; ++n) {
                re += frame[n] * cosines[(k * n) % nFft];
                im -= frame[n] * sines[(k * n) % nFft];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < nMels; ++m) {
            double sum = 0.0;
            for (int k = 0; k < bins; ++k)
                sum += static_cast<double>(file.matrix[m * bins + k]) * power[k];
            features[m * frames + t] = std::log(sum + static_cast<double>(file.logGuard));
        }
    }
    // The mean and the unbiased variance use only the valid frames, and the frames after them are
    // set to 0. With one valid frame the deviation is taken as 0, so that frame becomes (x − x) /
    // stdEpsilon = 0. With no valid frames, every frame is 0.
    for (int m = 0; m < nMels; ++m) {
        double* row = features.data() + m * frames;
        double mean = 0.0;
        for (std::int64_t t = 0; t < validFrames; ++t)
            mean += row[t] / static_cast<double>(validFrames);
        double variance = 0.0;
        for (std::int64_t t = 0; t < validFrames; ++t)
            variance += (row[t] - mean) * (row[t] - mean) / static_cast<double>(validFrames - 1);
        const double deviation = validFrames > 1 ? std::sqrt(variance) : 0.0;
        for (std::int64_t t = 0; t < frames; ++t)
            row[t] = t < validFrames ? (row[t] - mean) / (deviation + static_cast<double>(file.stdEpsilon)) : 0.0;
    }
    return features;
}

void expectMatchesReference(const std::vector<float>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    int reported = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The tolerance is 1e-4 relative for values larger than 1 and 1e-4 absolute below that.
        // The negated comparison also counts NaN as a mismatch. At most ten mismatches are
        // printed.
        const double tolerance = 1e-4 * std::max(1.0, std::abs(expected[i]));
        if (!(std::abs(actual[i] - expected[i]) <= tolerance) && reported++ < 10)
            ADD_FAILURE() << "element " << i << ": " << actual[i] << " vs reference " << expected[i];
    }
}

struct ReferenceCase {
    const char* name;
    Recipe recipe;
    std::int64_t samples;      // L
    std::int64_t validSamples; // audio_length
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class MelReferenceTest : public testing::TestWithParam<ReferenceCase> { };

TEST_P(MelReferenceTest, MatchesADirectComputation)
{
    const ReferenceCase& c = GetParam();
    MelFile file { c.recipe };
    const std::shared_ptr<Model> model = openMel(file);

    // Whatever the window holds past audio_length must not matter.
    std::vector<float> audio = testAudio(c.samples, 7);
    // The model gets the real audio, while the reference gets this copy, zeroed after
    // validSamples.
    std::vector<float> zeroPadded = audio;
    std::fill(zeroPadded.begin() + c.validSamples, zeroPadded.end(), 0.0f);

    const NamedTensors outputs = model->predict(melInputs(audio, static_cast<std::int32_t>(c.validSamples)));
    const Tensor& mel = outputs.at("mel");
    const std::int64_t frames = 1 + c.samples / hop;
    EXPECT_EQ(mel.shape(), (std::vector<std::int64_t> { 1, nMels, frames }));
    // For example, 11237 valid samples give 70 frames, or 71 in the older recipe.
    EXPECT_EQ(*outputs.at("mel_length").data<std::int32_t>(),
              c.validSamples / hop + (c.recipe.lengthIncludesLastFrame ? 1 : 0));
    expectMatchesReference(melValues(mel), referenceFeatures(zeroPadded, c.validSamples, file));
}

// Older: reflect padding, with the last frame counted. Newer: zero padding, with the last frame
// not counted.
constexpr Recipe olderRecipe { PadMode::reflect, true };
constexpr Recipe newerRecipe { PadMode::constant, false };

// The PaddedWindow cases give 151 frames, of which 71 (older) or 70 (newer) are valid. 16077
// samples give 101 frames, 100 of them valid when the last is not counted. 11200 is an exact
// multiple of the hop, so 70 + 1 frames are valid.
INSTANTIATE_TEST_SUITE_P(
    Recipes, MelReferenceTest,
    testing::Values(ReferenceCase { "ReflectPoint3Seconds", olderRecipe, 4800, 4800 },
                    ReferenceCase { "ReflectOneSecond", olderRecipe, 16000, 16000 },
                    ReferenceCase { "ReflectPaddedWindow", olderRecipe, 24000, 11237 },
                    ReferenceCase { "ConstantPoint3Seconds", newerRecipe, 4800, 4800 },
                    ReferenceCase { "ConstantOneSecond", newerRecipe, 16000, 16000 },
                    ReferenceCase { "ConstantPaddedWindow", newerRecipe, 24000, 11237 },
                    ReferenceCase { "ReflectWithoutLastFrame", Recipe { PadMode::reflect, false }, 16077, 16077 },
                    ReferenceCase { "ConstantWithLastFrame", Recipe { PadMode::constant, true }, 24000, 11200 }),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(MelNetworkTest, UsesTheStoredWindowMatrixAndConstants)
{
    // A window and a dense matrix that no formula would reproduce, with zeros inside the rows,
    // and constants large enough to show where each one enters.
    MelFile file { newerRecipe };
    file.preemphasis = 0.5f;
    file.logGuard = 1e-3f;
    file.stdEpsilon = 0.25f;
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float& value : file.window)
        value = uniform(generator);
    // Every seventh element is zero and the rest are small random values; the reference reads
    // these same values from file.
    for (std::size_t i = 0; i < file.matrix.size(); ++i)
        file.matrix[i] = i % 7 == 3 ? 0.0f : uniform(generator) * 1e-3f;
    const std::shared_ptr<Model> model = openMel(file);

    const std::vector<float> audio = testAudio(8000, 11);
    const NamedTensors outputs = model->predict(melInputs(audio, 8000));
    expectMatchesReference(melValues(outputs.at("mel")), referenceFeatures(audio, 8000, file));
}

TEST(MelNetworkTest, FifteenSecondsGiveOneFrameMoreInTheOlderRecipe)
{
    // 240000 samples give 1 + 1500 = 1501 frames in both recipes. The older recipe counts 1500 + 1
    // valid frames and the newer 1500, so only the newer one zeroes frame 1500.
    const std::vector<float> audio = testAudio(240000, 5);
    const NamedTensors older = openMel(MelFile { olderRecipe })->predict(melInputs(audio, 240000));
    const NamedTensors newer = openMel(MelFile { newerRecipe })->predict(melInputs(audio, 240000));

    for (const NamedTensors* outputs : { &older, &newer })
        EXPECT_EQ(outputs->at("mel").shape(), (std::vector<std::int64_t> { 1, nMels, 1501 }));
    EXPECT_EQ(*older.at("mel_length").data<std::int32_t>(), 1501);
    EXPECT_EQ(*newer.at("mel_length").data<std::int32_t>(), 1500);

    const std::vector<float> olderValues = melValues(older.at("mel"));
    const std::vector<float> newerValues = melValues(newer.at("mel"));
    bool olderLastFrameHoldsFeatures = false;
    for (int m = 0; m < nMels; ++m) {
        olderLastFrameHoldsFeatures |= olderValues[m * 1501 + 1500] != 0.0f;
        EXPECT_EQ(newerValues[m * 1501 + 1500], 0.0f) << "channel " << m;
    }
    EXPECT_TRUE(olderLastFrameHoldsFeatures);
}

TEST(MelNetworkTest, FramesPastTheLengthAreZeroEvenInABoundOutput)
{
    const std::shared_ptr<Model> model = openMel(MelFile { newerRecipe });
    const std::vector<float> audio = testAudio(16000, 2);
    // In the newer recipe, 9000 / 160 gives 56 valid frames out of 1 + 16000 / 160 = 101.
    const NamedTensors inputs = melInputs(audio, 9000);

    // The backing starts out full of NaN; every element must be written.
    Tensor backing = Tensor::make(ElementType::float32, { 1, nMels, 101 });
    std::fill_n(backing.data<float>(), backing.count(), std::numeric_limits<float>::quiet_NaN());
    Tensor lengthBacking = Tensor::make(ElementType::int32, { 1 });
    PredictionOptions options;
    options.outputBackings = { { "mel", backing }, { "mel_length", lengthBacking } };
    const NamedTensors bound = model->predict(inputs, options);

    EXPECT_TRUE(bound.at("mel").sharesMemoryWith(backing));
    EXPECT_TRUE(bound.at("mel_length").sharesMemoryWith(lengthBacking));
    EXPECT_EQ(*lengthBacking.data<std::int32_t>(), 56);
    const std::vector<float> values = melValues(backing);
    for (int m = 0; m < nMels; ++m)
        for (int t = 56; t < 101; ++t)
            ASSERT_EQ(values[m * 101 + t], 0.0f) << "channel " << m << " frame " << t;
    // Writing into a backing must give the same values as a prediction without one.
    EXPECT_EQ(values, melValues(model->predict(inputs).at("mel")));
}

TEST(MelNetworkTest, WritesAStridedOutputBackingThroughItsStrides)
{
    const std::shared_ptr<Model> model = openMel(MelFile { olderRecipe });
    const NamedTensors inputs = melInputs(testAudio(3200, 4), 3200);
    const std::vector<float> expected = melValues(model->predict(inputs).at("mel"));

    // Frame-major storage with a gap after each frame: strides {.., 1, nMels + 3}.
    constexpr int frames = 21;
    constexpr float untouched = -1234.5f;
    auto storage = std::make_shared<std::vector<float>>(static_cast<std::size_t>((nMels + 3) * frames), untouched);
    // Element (m, t) lies at t * 131 + m. Entries 128 to 130 of each frame are gaps that must keep
    // the sentinel, and there are 1 + 3200 / 160 = 21 frames.
    Tensor backing = Tensor::wrap(storage->data(), ElementType::float32, { 1, nMels, frames },
                                  { (nMels + 3) * frames, 1, nMels + 3 }, storage);
    PredictionOptions options;
    options.outputBackings = { { "mel", backing } };
    model->predict(inputs, options);

    EXPECT_EQ(melValues(backing), expected);
    for (int t = 0; t < frames; ++t)
        for (int gap = nMels; gap < nMels + 3; ++gap)
            EXPECT_EQ((*storage)[t * (nMels + 3) + gap], untouched);
}

TEST(MelNetworkTest, ReadsStridedAudio)
{
    const std::shared_ptr<Model> model = openMel(MelFile { olderRecipe });
    const std::vector<float> audio = testAudio(8000, 9);
    // Interleaved stereo: the network reads the left channel only.
    auto interleaved = std::make_shared<std::vector<float>>(audio.size() * 2, 0.0f);
    for (std::size_t n = 0; n < audio.size(); ++n) {
        (*interleaved)[2 * n] = audio[n];
        (*interleaved)[2 * n + 1] = 100.0f + static_cast<float>(n);
    }
    // A stride of 2 skips the right channel, which holds 100 + n, so reading it would change the
    // features.
    Tensor strided = Tensor::wrap(interleaved->data(), ElementType::float32, { 1, 8000 }, { 16000, 2 }, interleaved);

    // Only 7000 of the 8000 samples are valid in both calls.
    const NamedTensors fromStrided = model->predict({ { "audio_signal", strided }, { "audio_length", lengthTensor(7000) } });
    const NamedTensors fromContiguous = model->predict(melInputs(audio, 7000));
    EXPECT_EQ(melValues(fromStrided.at("mel")), melValues(fromContiguous.at("mel")));
}

TEST(MelNetworkTest, ConcurrentPredictionsMatchSequentialOnes)
{
    const std::shared_ptr<Model> model = openMel(MelFile { newerRecipe });
    constexpr int threadCount = 4;
    std::vector<std::vector<float>> audios;
    std::vector<std::vector<float>> sequential;
    for (int i = 0; i < threadCount; ++i) {
        // Each thread gets 8000 + 1600 i samples with 7000 + 1000 i valid, never past the audio.
        // The results differ between threads, so any mix-up shows.
        audios.push_back(testAudio(8000 + 1600 * i, 20 + i));
        // Each thread's reference is computed one at a time before any thread starts.
        sequential.push_back(melValues(model->predict(melInputs(audios[i], 7000 + 1000 * i)).at("mel")));
    }

    // Each thread has its own counter, read only after every join.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                if (melValues(model->predict(melInputs(audios[i], 7000 + 1000 * i)).at("mel")) != sequential[i])
                    ++mismatches[i];
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(threadCount, 0));
}

class MelSingleFrameTest : public testing::TestWithParam<Recipe> { };

TEST_P(MelSingleFrameTest, OneValidFrameNormalisesToZeroNotNaN)
{
    const std::shared_ptr<Model> model = openMel(MelFile { GetParam() });
    // 200 samples: one valid frame in both recipes (0 + 1, and 200 / 160).
    const std::int32_t validSamples = GetParam().lengthIncludesLastFrame ? 100 : 200;
    // 300 samples give 1 + 300 / 160 = 2 frames, so the frame past the length must also be exactly
    // 0.
    const NamedTensors outputs = model->predict(melInputs(testAudio(300, 1), validSamples));
    EXPECT_EQ(*outputs.at("mel_length").data<std::int32_t>(), 1);
    for (float value : melValues(outputs.at("mel")))
        ASSERT_EQ(value, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Recipes, MelSingleFrameTest, testing::Values(olderRecipe, newerRecipe),
                         [](const testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.lengthIncludesLastFrame ? "Older" : "Newer");
                         });

TEST(MelNetworkTest, NoAudioGivesNoValidFrameInTheNewerRecipe)
{
    const std::shared_ptr<Model> model = openMel(MelFile { newerRecipe });
    // 1000 samples give 7 frames, none of them valid when the last frame is not counted.
    const NamedTensors outputs = model->predict(melInputs(testAudio(1000, 1), 0));
    EXPECT_EQ(*outputs.at("mel_length").data<std::int32_t>(), 0);
    for (float value : melValues(outputs.at("mel")))
        ASSERT_EQ(value, 0.0f);
}

TEST(MelNetworkTest, ReflectsWindowsShorterThanHalfAnFft)
{
    const std::shared_ptr<Model> model = openMel(MelFile { olderRecipe });
    // 200 samples are fewer than nFft / 2 = 256, more padding than referenceFeatures' single
    // reflection covers. Only the frame count, the length (200 / 160 + 1 = 2) and finiteness are
    // checked.
    const NamedTensors outputs = model->predict(melInputs(testAudio(200, 1), 200));
    EXPECT_EQ(outputs.at("mel").shape(), (std::vector<std::int64_t> { 1, nMels, 2 }));
    EXPECT_EQ(*outputs.at("mel_length").data<std::int32_t>(), 2);
    for (float value : melValues(outputs.at("mel")))
        ASSERT_TRUE(std::isfinite(value));
}

void expectBadInput(const std::function<void()>& call)
{
    try {
        call();
        // ADD_FAILURE reports a call that does not throw, and the calling test carries on with its
        // remaining cases.
        ADD_FAILURE() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::badInput) << error.what();
    }
}

TEST(MelNetworkTest, RejectsBadInputs)
{
    const std::shared_ptr<Model> model = openMel(MelFile { olderRecipe });
    const std::vector<float> audio = testAudio(1600, 1);
    const Tensor signal = audioTensor(audio);

    // A missing length, a missing signal, an unknown input name, a length one past the 1600
    // samples, and a negative length.
    expectBadInput([&] { model->predict({ { "audio_length", lengthTensor(1600) } }); });
    expectBadInput([&] { model->predict({ { "audio_signal", signal } }); });
    expectBadInput([&] { model->predict({ { "audio", signal }, { "audio_length", lengthTensor(1600) } }); });
    expectBadInput([&] { model->predict(melInputs(audio, 1601)); });
    expectBadInput([&] { model->predict(melInputs(audio, -1)); });

    // Wrong element types for the signal and the length, and a batch of two rows.
    Tensor intSignal = Tensor::make(ElementType::int32, { 1, 1600 });
    expectBadInput([&] { model->predict({ { "audio_signal", intSignal }, { "audio_length", lengthTensor(1600) } }); });
    Tensor floatLength = Tensor::make(ElementType::float32, { 1 });
    expectBadInput([&] { model->predict({ { "audio_signal", signal }, { "audio_length", floatLength } }); });
    Tensor twoRows = Tensor::make(ElementType::float32, { 2, 800 });
    expectBadInput([&] { model->predict({ { "audio_signal", twoRows }, { "audio_length", lengthTensor(800) } }); });

    PredictionOptions options;
    // 1600 samples give 1 + 10 = 11 frames, so a 10-frame backing has the wrong shape; a backing
    // for an unknown output name must be refused as well.
    options.outputBackings = { { "mel", Tensor::make(ElementType::float32, { 1, nMels, 10 }) } };
    expectBadInput([&] { model->predict(melInputs(audio, 1600), options); });
    options.outputBackings = { { "spectrum", Tensor::make(ElementType::float32, { 1, nMels, 11 }) } };
    expectBadInput([&] { model->predict(melInputs(audio, 1600), options); });
}

TEST(MelNetworkTest, RefusesAMatrixOfTheWrongWidth)
{
    MelFile file { olderRecipe };
    // 256 columns instead of 257; openMel writes this smaller width into the file.
    file.matrix.resize(static_cast<std::size_t>(nMels) * (bins - 1));
    std::string message;
    try {
        openMel(file);
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::wrongShape) << error.what();
        message = error.what();
    }
    // If openMel does not throw, message stays empty and this check fails.
    EXPECT_NE(message.find("preprocessor.featurizer.fb"), std::string::npos) << message;
}

TEST(MelNetworkTest, RefusesAnUnknownPadMode)
{
    MelFile file { olderRecipe };
    // The name "replicate" must be refused when the file is opened, as a missingKey error that
    // names the key.
    file.padModeName = "replicate";
    try {
        openMel(file);
        ADD_FAILURE() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::missingKey) << error.what();
        EXPECT_NE(std::string(error.what()).find("stft_pad_mode"), std::string::npos) << error.what();
    }
}

} // namespace
