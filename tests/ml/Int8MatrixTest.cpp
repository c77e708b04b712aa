// The int8 product against the exact product of the weights it was made from: every way a
// matrix and a batch of frames can fall on the kernel's blocks (rows past a block of 32, inputs
// past a group of 256 or short of a multiple of 4, frames past a tile of 6 or of 3), from float32
// and from Q8_0 weights, with the rows split between threads as ggml splits them.

#include "audrel/ml/networks/Int8Matrix.h"

#include <ggml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <random>
#include <vector>

using namespace audrel::ml;

namespace {

struct ContextFree {
    void operator()(ggml_context* context) const { ggml_free(context); }
};

struct Shape {
    int rows;
    int inputs;
    int frames;
};

// ||actual - exact|| / ||exact|| of the rows x frames products (out[frame][row]).
double relativeError(const std::vector<float>& actual, const std::vector<double>& exact)
{
    double difference = 0, reference = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        difference += (actual[i] - exact[i]) * (actual[i] - exact[i]);
        reference += exact[i] * exact[i];
    }
    return std::sqrt(difference / reference);
}

class Int8MatrixTest : public testing::TestWithParam<ggml_type> {
protected:
    void SetUp() override
    {
        if (!Int8Matrix::supported())
            GTEST_SKIP() << "this processor has no AVX-512 VNNI; the int8 product is never used here";
    }
};

} // namespace

// Weights and frames each rounded to 1/127 of their group's largest magnitude (256 values;
// Gaussian values reach about 3 of their deviations there, so a step is about 1/40 of one): each
// rounding costs under 1 % relative RMS and a product about 1 % (measured 0.8 to 1.2 %). A row,
// group or frame read from the wrong place gives about 140 %.
TEST_P(Int8MatrixTest, MultipliesAsTheExactProductOfItsWeights)
{
    const Shape shapes[] = {
        { 32, 256, 12 }, { 33, 256, 1 }, { 64, 1024, 188 }, { 100, 300, 17 }, { 7, 10, 5 }, { 96, 4096, 13 },
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.inputs) + ", "
            + std::to_string(shape.frames) + " frames");
        std::mt19937 random(shape.rows * 7 + shape.inputs);
        std::normal_distribution<float> normal;
        std::vector<float> weights(static_cast<std::size_t>(shape.rows) * shape.inputs);
        std::vector<float> frames(static_cast<std::size_t>(shape.frames) * shape.inputs);
        for (float& v : weights)
            v = 0.05f * normal(random);
        for (float& v : frames)
            v = normal(random);

        // The weights as the file holds them; the exact product of what the file holds.
        const std::unique_ptr<ggml_context, ContextFree> context(
            ggml_init({ ggml_tensor_overhead() + weights.size() * sizeof(float) + 64, nullptr, false }));
        ggml_tensor* weight = ggml_new_tensor_2d(context.get(), GetParam(), shape.inputs, shape.rows);
        if (GetParam() == GGML_TYPE_F32)
            std::memcpy(weight->data, weights.data(), ggml_nbytes(weight));
        else if (shape.inputs % 32 != 0)
            continue; // Q8_0 rows are whole blocks of 32
        else
            ggml_quantize_chunk(GetParam(), weights.data(), weight->data, 0, shape.rows, shape.inputs, nullptr);
        std::vector<float> held(static_cast<std::size_t>(shape.inputs));
        std::vector<double> exact(static_cast<std::size_t>(shape.rows) * shape.frames);
        for (int r = 0; r < shape.rows; ++r) {
            if (GetParam() == GGML_TYPE_F32)
                std::copy_n(&weights[static_cast<std::size_t>(r) * shape.inputs], shape.inputs, held.begin());
            else
                ggml_get_type_traits(GetParam())->to_float(
                    static_cast<const char*>(weight->data) + r * weight->nb[1], held.data(), shape.inputs);
            for (int f = 0; f < shape.frames; ++f) {
                double sum = 0;
                for (int k = 0; k < shape.inputs; ++k)
                    sum += static_cast<double>(held[k]) * frames[static_cast<std::size_t>(f) * shape.inputs + k];
                exact[static_cast<std::size_t>(f) * shape.rows + r] = sum;
            }
        }

        const Int8Matrix matrix(weight);
        ASSERT_EQ(matrix.rows(), shape.rows);
        ASSERT_EQ(matrix.inputs(), shape.inputs);
        std::vector<std::uint8_t> rounded(static_cast<std::size_t>(matrix.frameBytes() * shape.frames));
        for (int f = 0; f < shape.frames; ++f)
            matrix.roundFrame(&frames[static_cast<std::size_t>(f) * shape.inputs], &rounded[f * matrix.frameBytes()]);
        // Three threads' shares of the blocks, as ggml hands them out, one after another.
        std::vector<float> out(exact.size(), std::nanf(""));
        for (int thread = 0; thread < 3; ++thread)
            matrix.multiplyBlocks(rounded.data(), shape.frames, out.data(), matrix.blocks() * thread / 3,
                matrix.blocks() * (thread + 1) / 3);
        EXPECT_LT(relativeError(out, exact), 0.015);
    }
}

INSTANTIATE_TEST_SUITE_P(FileTypes, Int8MatrixTest, testing::Values(GGML_TYPE_F32, GGML_TYPE_Q8_0),
    [](const testing::TestParamInfo<ggml_type>& info) { return std::string(ggml_type_name(info.param)); });
