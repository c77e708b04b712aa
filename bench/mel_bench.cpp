// Time of one `audrel.mel` prediction (log-mel features of a dictation window).
// Run: build/bench/lirra-mel-bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <ggml.h>
#include <gguf.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audrel/ml/Model.h"

namespace {

using audrel::ml::ElementType;
using audrel::ml::Model;
using audrel::ml::NamedTensors;
using audrel::ml::PredictionOptions;
using audrel::ml::Tensor;

// These constants match the values written into the file's keys; bins is 257, so bin k sits at k ×
// 16000 / 512 = 31.25·k Hz.
constexpr int sampleRate = 16000;
constexpr int nFft = 512;
constexpr int winLength = 400;
constexpr int nMels = 128;
constexpr int bins = nFft / 2 + 1;

// Slaney mel scale: linear below 1000 Hz at 200/3 Hz per mel, so 1000 Hz gives 15 mels. Above that
// it is logarithmic, with 27 mels per factor of 6.4, so 6400 Hz gives 42.
double hzToMel(double hz)
{
    return hz < 1000.0 ? 3.0 * hz / 200.0 : 15.0 + 27.0 * std::log(hz / 1000.0) / std::log(6.4);
}

// Inverse of hzToMel, switching branch at 15 mels, the image of 1000 Hz.
double melToHz(double mel)
{
    return mel < 15.0 ? 200.0 * mel / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// The released files' layout: a Hann window and Slaney triangles, so the filter spans are as narrow.
std::filesystem::path writeMelFile(bool newerRecipe)
{
    std::vector<float> window(winLength);
    for (int n = 0; n < winLength; ++n)
        window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (winLength - 1)));
    std::vector<float> matrix(static_cast<std::size_t>(nMels) * bins, 0.0f);
    // The 130 edges are evenly spaced in mel from 0 to the mel of 8000 Hz. Filter m rises from
    // edges[m] to edges[m+1] and falls to edges[m+2].
    std::vector<double> edges(nMels + 2);
    for (int i = 0; i < nMels + 2; ++i)
        edges[i] = melToHz(hzToMel(sampleRate / 2.0) * i / (nMels + 1));
    for (int m = 0; m < nMels; ++m)
        for (int k = 0; k < bins; ++k) {
            const double hz = k * static_cast<double>(sampleRate) / nFft;
            // The smaller of the rising and falling slopes, clipped at zero, makes a triangle that
            // peaks at 1 on edges[m+1]. Scaling it by 2 over its width gives each triangle an area
            // of 1 rather than a height of 1.
            const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
            matrix[m * bins + k] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * 2.0 / (edges[m + 2] - edges[m]));
        }

    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "audrel.mel");
    gguf_set_val_str(gguf, "general.name", "benchmark preprocessor");
    gguf_set_val_u32(gguf, "audrel.format_version", 1);
    gguf_set_val_u32(gguf, "audrel.mel.sample_rate", sampleRate);
    gguf_set_val_u32(gguf, "audrel.mel.n_fft", nFft);
    gguf_set_val_u32(gguf, "audrel.mel.win_length", winLength);
    gguf_set_val_u32(gguf, "audrel.mel.hop_length", 160);
    gguf_set_val_u32(gguf, "audrel.mel.n_mels", nMels);
    gguf_set_val_f32(gguf, "audrel.mel.preemphasis", 0.97f);
    gguf_set_val_f32(gguf, "audrel.mel.log_guard", std::ldexp(1.0f, -24));
    gguf_set_val_f32(gguf, "audrel.mel.std_epsilon", 1e-5f);
    gguf_set_val_str(gguf, "audrel.mel.stft_pad_mode", newerRecipe ? "constant" : "reflect");
    gguf_set_val_bool(gguf, "audrel.mel.length_includes_last_frame", !newerRecipe);
    // In this no_alloc context the two tensors only carry shape and name. Their data pointers are
    // set to the local vectors, which must outlive gguf_write_to_file.
    ggml_context* tensors = ggml_init({ 2 * ggml_tensor_overhead(), nullptr, true });
    ggml_tensor* windowTensor = ggml_new_tensor_1d(tensors, GGML_TYPE_F32, winLength);
    ggml_set_name(windowTensor, "preprocessor.featurizer.window");
    windowTensor->data = window.data();
    // ggml lists the fastest dimension first, so this is nMels rows of bins values, matching
    // matrix[m * bins + k].
    ggml_tensor* fb = ggml_new_tensor_2d(tensors, GGML_TYPE_F32, bins, nMels);
    ggml_set_name(fb, "preprocessor.featurizer.fb");
    fb->data = matrix.data();
    gguf_add_tensor(gguf, windowTensor);
    gguf_add_tensor(gguf, fb);

    // The process id keeps concurrent benchmark processes from writing the same file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("lirra-mel-bench-" + std::to_string(::getpid()) + ".gguf");
    const bool written = gguf_write_to_file(gguf, path.c_str(), false);
    gguf_free(gguf);
    ggml_free(tensors);
    // Both contexts are freed before the check, so a failed write leaks neither.
    if (!written)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::shared_ptr<Model> openMel(bool newerRecipe)
{
    // Each benchmark case writes its own file and deletes it as soon as openModel returns.
    const std::filesystem::path path = writeMelFile(newerRecipe);
    std::shared_ptr<Model> model = audrel::ml::openModel(path);
    std::filesystem::remove(path);
    return model;
}

// Arguments: seconds of audio, recipe (0: reflect and N = L/160 + 1, 1: zeros and N = L/160),
// whether the caller binds the "mel" output.
void melPrediction(benchmark::State& state)
{
    // Five seconds give 80000 samples, and 1 + 80000 / 160 = 501 frames; fifteen seconds give
    // 240000 samples and 1501 frames.
    const auto samples = static_cast<std::int64_t>(state.range(0)) * sampleRate;
    const std::shared_ptr<Model> model = openMel(state.range(1) != 0);

    Tensor audio = Tensor::make(ElementType::float32, { 1, samples });
    std::mt19937 generator(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // The fixed seed gives every case the same noise.
    std::generate_n(audio.data<float>(), samples, [&] { return noise(generator); });
    Tensor length = Tensor::make(ElementType::int32, { 1 });
    *length.data<std::int32_t>() = static_cast<std::int32_t>(samples);
    const NamedTensors inputs = { { "audio_signal", audio }, { "audio_length", length } };
    PredictionOptions options;
    // With the third argument set, the "mel" output goes into a tensor the caller supplied;
    // otherwise predict returns its own.
    if (state.range(2) != 0)
        options.outputBackings["mel"] = Tensor::make(ElementType::float32, { 1, nMels, 1 + samples / 160 });

    for (auto _ : state) {
        NamedTensors outputs = model->predict(inputs, options);
        benchmark::DoNotOptimize(outputs.at("mel").data());
    }
    state.counters["frames"] = static_cast<double>(1 + samples / 160);
    // kIsRate divides by the elapsed time, so this reports seconds of audio handled per second.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The bound case runs only with the newer recipe at 15 seconds.
BENCHMARK(melPrediction)
    ->ArgNames({ "seconds", "newer", "bound" })
    ->Args({ 5, 0, 0 })
    ->Args({ 15, 0, 0 })
    ->Args({ 5, 1, 0 })
    ->Args({ 15, 1, 0 })
    ->Args({ 15, 1, 1 })
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
