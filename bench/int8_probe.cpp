// The encoder's int8 product (audrel::ml::Int8Matrix) on one thread, on the encoder's shapes
// ([4096 x 1024] and [1024 x 4096] weights times 188 frames), beside ggml's Q8_0 product of the
// same shape (lirra-ggml-matmul-probe --types q8_0 --threads 1):
//
//   lirra-int8-probe [--seconds 1.5]
//
// Prints the time of the product and of rounding the frames, and the relative error against the
// float64 product of the float32 weights.

#include "audrel/ml/networks/Int8Matrix.h"

#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using audrel::ml::Int8Matrix;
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

void probe(int rows, int inputs, int frames, double budget)
{
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    std::vector<float> weights(static_cast<std::size_t>(rows) * inputs), activations(static_cast<std::size_t>(frames) * inputs);
    for (float& v : weights)
        v = normal(random) * 0.02f;
    for (float& v : activations)
        v = normal(random);
    ggml_context* context = ggml_init({ ggml_tensor_overhead() + weights.size() * sizeof(float) + 64, nullptr, false });
    ggml_tensor* weight = ggml_new_tensor_2d(context, GGML_TYPE_F32, inputs, rows);
    std::memcpy(weight->data, weights.data(), ggml_nbytes(weight));
    const Int8Matrix matrix(weight);
    ggml_free(context);

    std::vector<std::uint8_t> rounded(static_cast<std::size_t>(matrix.frameBytes() * frames));
    std::vector<float> out(static_cast<std::size_t>(frames) * rows);
    const double rounding = bestTime(budget / 4, [&] {
        for (int f = 0; f < frames; ++f)
            matrix.roundFrame(&activations[static_cast<std::size_t>(f) * inputs], &rounded[f * matrix.frameBytes()]);
    });
    const double multiplying
        = bestTime(budget, [&] { matrix.multiplyBlocks(rounded.data(), frames, out.data(), 0, matrix.blocks()); });

    double error = 0, reference = 0;
    for (int f = 0; f < frames; f += 7) {
        for (int r = 0; r < rows; ++r) {
            double exact = 0;
            for (int k = 0; k < inputs; ++k)
                exact += static_cast<double>(weights[static_cast<std::size_t>(r) * inputs + k])
                    * activations[static_cast<std::size_t>(f) * inputs + k];
            const double difference = out[static_cast<std::size_t>(f) * rows + r] - exact;
            error += difference * difference;
            reference += exact * exact;
        }
    }
    std::printf("[%d x %d] x %d frames: product %.2f ms (%.0f GOP/s), rounding the frames %.2f ms, "
                "relative error %.4f\n",
        rows, inputs, frames, multiplying * 1e3, 2.0 * rows * inputs * frames / multiplying / 1e9, rounding * 1e3,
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
    if (!Int8Matrix::supported()) {
        std::printf("this processor has no AVX-512 VNNI: the encoder uses ggml's products\n");
        return 0;
    }
    probe(4096, 1024, 188, budget);
    probe(1024, 4096, 188, budget);
    return 0;
}
