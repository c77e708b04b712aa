// How fast an int8 product with AVX-512 VNNI runs on this processor, against what ggml's Q8_0
// product reaches on the same shape (lirra-ggml-matmul-probe): what a kernel of the kind ONNX
// Runtime uses would give the encoder's weight products.
//
//   lirra-int8-probe [--seconds 1.5]
//
// The encoder's shapes ([4096 x 1024] and [1024 x 4096] weights times 188 frames), one thread:
// weights packed 32 rows by 4 inputs with one scale per row and 256 inputs, activations as
// unsigned bytes with one scale per frame and 256 inputs, int32 sums (vpdpbusd) scaled once per
// 256 inputs. Its relative error against the float64 product is printed beside its speed.
//
// Not part of the program: a measurement of what such a kernel could reach, nothing else.

#include <immintrin.h>

// GCC 12's AVX-512 conversions start from _mm512_undefined_*(), which -Wuninitialized reports.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int groupInputs = 256; // inputs per scale
constexpr int blockRows = 32;    // two registers of 16 int32 sums
constexpr int tileFrames = 12;   // 24 accumulators of the 32 registers

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The best time of `body` over repeated runs lasting about `budget` seconds.
template <typename Body>
double bestTime(double budget, Body body)
{
    double best = 1e30;
    const auto started = Clock::now();
    do {
        const auto run = Clock::now();
        body();
        best = std::min(best, secondsSince(run));
    } while (secondsSince(started) < budget);
    return best;
}

// The scale that maps group g of `values` (up to `end`) onto -127...127, and its inverse.
std::pair<float, float> groupScale(const float* values, int g, int end)
{
    float largest = 0;
    for (int k = g * groupInputs; k < end; ++k)
        largest = std::max(largest, std::fabs(values[k]));
    const float scale = largest / 127.0f;
    return {scale, scale > 0 ? 1.0f / scale : 0.0f};
}

struct PackedWeights {
    int rows = 0, inputs = 0, paddedRows = 0, paddedInputs = 0, groups = 0;
    std::vector<std::int8_t> values;   // [block][input / 4][32 rows x 4 inputs]
    std::vector<float> scales;         // [block][group][32]
    std::vector<std::int32_t> offsets; // [block][group][32]: 128 x the group's sum, for unsigned activations
};

PackedWeights pack(const std::vector<float>& weights, int rows, int inputs)
{
    PackedWeights p;
    p.rows = rows;
    p.inputs = inputs;
    p.paddedRows = (rows + blockRows - 1) / blockRows * blockRows;
    p.paddedInputs = (inputs + groupInputs - 1) / groupInputs * groupInputs;
    p.groups = p.paddedInputs / groupInputs;
    p.values.assign(static_cast<std::size_t>(p.paddedRows) * p.paddedInputs, 0);
    p.scales.assign(static_cast<std::size_t>(p.paddedRows) * p.groups, 0.0f);
    p.offsets.assign(p.scales.size(), 0);
    for (int row = 0; row < rows; ++row) {
        const int block = row / blockRows;
        const int lane = row % blockRows;
        for (int g = 0; g < p.groups; ++g) {
            const int end = std::min(inputs, (g + 1) * groupInputs);
            const auto [scale, inverse] = groupScale(&weights[static_cast<std::size_t>(row) * inputs], g, end);
            int sum = 0;
            for (int k = g * groupInputs; k < end; ++k) {
                const int q = static_cast<int>(std::nearbyint(weights[static_cast<std::size_t>(row) * inputs + k] * inverse));
                p.values[(static_cast<std::size_t>(block) * (p.paddedInputs / 4) + k / 4) * (blockRows * 4) + lane * 4 + k % 4]
                    = static_cast<std::int8_t>(q);
                sum += q;
            }
            p.scales[(static_cast<std::size_t>(block) * p.groups + g) * blockRows + lane] = scale;
            p.offsets[(static_cast<std::size_t>(block) * p.groups + g) * blockRows + lane] = 128 * sum;
        }
    }
    return p;
}

struct QuantizedFrames {
    std::vector<std::uint8_t> values; // [frame][padded inputs], 128 is zero
    std::vector<float> scales;        // [frame][group]
};

QuantizedFrames quantize(const std::vector<float>& frames, int count, int inputs, int paddedInputs)
{
    const int groups = paddedInputs / groupInputs;
    QuantizedFrames q;
    q.values.assign(static_cast<std::size_t>(count) * paddedInputs, 128);
    q.scales.assign(static_cast<std::size_t>(count) * groups, 0.0f);
    for (int m = 0; m < count; ++m) {
        for (int g = 0; g < groups; ++g) {
            const int end = std::min(inputs, (g + 1) * groupInputs);
            const auto [scale, inverse] = groupScale(&frames[static_cast<std::size_t>(m) * inputs], g, end);
            q.scales[static_cast<std::size_t>(m) * groups + g] = scale;
            for (int k = g * groupInputs; k < end; ++k)
                q.values[static_cast<std::size_t>(m) * paddedInputs + k] = static_cast<std::uint8_t>(
                    128 + static_cast<int>(std::nearbyint(frames[static_cast<std::size_t>(m) * inputs + k] * inverse)));
        }
    }
    return q;
}

// 32 output rows of `frames` frames starting at `first`.
template <int frames>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void productTile(
    const PackedWeights& w, int block, const QuantizedFrames& x, int first, float* out)
{
    const int quads = w.paddedInputs / 4;
    const std::int8_t* values = w.values.data() + static_cast<std::size_t>(block) * quads * blockRows * 4;
    __m512 low[frames], high[frames];
#pragma GCC unroll 16
    for (int i = 0; i < frames; ++i)
        low[i] = high[i] = _mm512_setzero_ps();
    for (int g = 0; g < w.groups; ++g) {
        __m512i sumLow[frames], sumHigh[frames];
#pragma GCC unroll 16
        for (int i = 0; i < frames; ++i)
            sumLow[i] = sumHigh[i] = _mm512_setzero_si512();
        for (int quad = g * groupInputs / 4; quad < (g + 1) * groupInputs / 4; ++quad) {
            const __m512i w0 = _mm512_loadu_si512(values + static_cast<std::size_t>(quad) * blockRows * 4);
            const __m512i w1 = _mm512_loadu_si512(values + static_cast<std::size_t>(quad) * blockRows * 4 + 64);
#pragma GCC unroll 16
            for (int i = 0; i < frames; ++i) {
                std::int32_t four;
                std::memcpy(&four, x.values.data() + static_cast<std::size_t>(first + i) * w.paddedInputs + quad * 4, 4);
                const __m512i a = _mm512_set1_epi32(four);
                sumLow[i] = _mm512_dpbusd_epi32(sumLow[i], a, w0);
                sumHigh[i] = _mm512_dpbusd_epi32(sumHigh[i], a, w1);
            }
        }
        const std::size_t at = (static_cast<std::size_t>(block) * w.groups + g) * blockRows;
        const __m512 scaleLow = _mm512_loadu_ps(w.scales.data() + at);
        const __m512 scaleHigh = _mm512_loadu_ps(w.scales.data() + at + 16);
        const __m512i offsetLow = _mm512_loadu_si512(w.offsets.data() + at);
        const __m512i offsetHigh = _mm512_loadu_si512(w.offsets.data() + at + 16);
#pragma GCC unroll 16
        for (int i = 0; i < frames; ++i) {
            const __m512 frameScale = _mm512_set1_ps(x.scales[static_cast<std::size_t>(first + i) * w.groups + g]);
            low[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sumLow[i], offsetLow)),
                                     _mm512_mul_ps(scaleLow, frameScale), low[i]);
            high[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sumHigh[i], offsetHigh)),
                                      _mm512_mul_ps(scaleHigh, frameScale), high[i]);
        }
    }
    const int row = block * blockRows;
    const int valid = std::min(blockRows, w.rows - row);
    const auto maskLow = static_cast<__mmask16>(valid >= 16 ? 0xFFFF : (1u << valid) - 1);
    const auto maskHigh = static_cast<__mmask16>(valid >= 32 ? 0xFFFF : valid > 16 ? (1u << (valid - 16)) - 1 : 0);
    for (int i = 0; i < frames; ++i) {
        _mm512_mask_storeu_ps(out + static_cast<std::size_t>(first + i) * w.rows + row, maskLow, low[i]);
        _mm512_mask_storeu_ps(out + static_cast<std::size_t>(first + i) * w.rows + row + 16, maskHigh, high[i]);
    }
}

void product(const PackedWeights& w, const QuantizedFrames& x, int frames, float* out)
{
    for (int block = 0; block < w.paddedRows / blockRows; ++block) {
        int m = 0;
        for (; m + tileFrames <= frames; m += tileFrames)
            productTile<tileFrames>(w, block, x, m, out);
        for (; m + 4 <= frames; m += 4)
            productTile<4>(w, block, x, m, out);
        for (; m < frames; ++m)
            productTile<1>(w, block, x, m, out);
    }
}

void probeProduct(int rows, int inputs, int frames, double budget)
{
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    std::vector<float> weights(static_cast<std::size_t>(rows) * inputs), activations(static_cast<std::size_t>(frames) * inputs);
    for (float& v : weights)
        v = normal(random) * 0.02f;
    for (float& v : activations)
        v = normal(random);
    const PackedWeights packed = pack(weights, rows, inputs);
    std::vector<float> out(static_cast<std::size_t>(frames) * rows);
    QuantizedFrames x;
    const double quantizing
        = bestTime(budget / 4, [&] { x = quantize(activations, frames, inputs, packed.paddedInputs); });
    const double multiplying = bestTime(budget, [&] { product(packed, x, frames, out.data()); });

    double error = 0, reference = 0;
    for (int m = 0; m < frames; m += 7) {
        for (int n = 0; n < rows; ++n) {
            double exact = 0;
            for (int k = 0; k < inputs; ++k)
                exact += static_cast<double>(weights[static_cast<std::size_t>(n) * inputs + k])
                    * activations[static_cast<std::size_t>(m) * inputs + k];
            const double difference = out[static_cast<std::size_t>(m) * rows + n] - exact;
            error += difference * difference;
            reference += exact * exact;
        }
    }
    const double operations = 2.0 * rows * inputs * frames;
    std::printf("[%d x %d] x %d frames: product %.2f ms (%.0f GOP/s), quantising the frames %.2f ms (plain C++), "
                "relative error %.4f\n",
        rows, inputs, frames, multiplying * 1e3, operations / multiplying / 1e9, quantizing * 1e3,
        std::sqrt(error / reference));
}

} // namespace

int main(int argc, char** argv)
{
    double budget = 1.5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds")
            budget = std::atof(argv[i + 1]);
    }
    if (!__builtin_cpu_supports("avx512vnni")) {
        std::printf("this processor has no AVX-512 VNNI: nothing to probe\n");
        return 0;
    }
    probeProduct(4096, 1024, 188, budget);
    probeProduct(1024, 4096, 188, budget);
    return 0;
}
