// The quantised encoders against the float32 encoder of the same checkpoint at the released
// geometry (width 1024, 8 heads, feed-forward 4096, the released subsampling; two conformer layers
// keep it quick), all opened as the engine opens them: ml::openModel puts quantised matrices into
// the CPU backend's extra buffers (repacked blocks, AMX tiles) where this processor has them, and
// Q8_0 matrices that none takes into the int8 product where it has AVX-512 VNNI. With this ggml an
// x86 processor repacks Q4_0 (AVX2) but Q8_0 only into AMX tiles.

#include "GeneratedFiles.h"
#include "audrel/ml/Model.h"
#include "audrel/ml/networks/MatrixPlacement.h"
#include "compute/CpuBackend.h"

#include <ggml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

using namespace audrel::ml;

namespace {

const lirra::testing::GeneratedFiles& releasedEncoders()
{
    static const lirra::testing::GeneratedFiles folders("tests/ml/make_released_encoder.py");
    return folders;
}

// Where a quantised matrix of the encoder's width goes on this processor.
std::string matrixPlace(ggml_type type)
{
    ggml_context* context = ggml_init({ ggml_tensor_overhead() + ggml_row_size(type, 1024) * 1024 + 64, nullptr, false });
    ggml_tensor* matrix = ggml_new_tensor_2d(context, type, 1024, 1024);
    std::memset(matrix->data, 0, ggml_nbytes(matrix));
    std::string place = "the file";
    {
        MatrixPlacement placement(lirra::compute::cpuDevice(), 1);
        const ggml_tensor* placed = placement.place(matrix);
        placement.load();
        if (placement.placedBytes() > 0)
            place = "an extra buffer";
        else if (placement.int8For(placed) != nullptr)
            place = "the int8 product";
    }
    ggml_free(context);
    return place;
}

// ||actual - expected|| / ||expected|| over all values.
double relativeRmsError(const Tensor& actual, const Tensor& expected)
{
    double difference = 0, reference = 0;
    for (std::int64_t i = 0; i < expected.count(); ++i) {
        const double e = expected.data<float>()[i];
        difference += std::pow(actual.data<float>()[i] - e, 2);
        reference += e * e;
    }
    return std::sqrt(difference / reference);
}

struct Precision {
    const char* folder;
    const char* encoder;
    ggml_type type;
    // Largest relative RMS difference from float32 (see the table below).
    double bound;
};

void PrintTo(const Precision& precision, std::ostream* os) { *os << precision.folder; }

class QuantizedEncoderTest : public testing::TestWithParam<Precision> {};

} // namespace

// Q8_0 rounds each weight to 1/127 of the largest magnitude in its block of 32, and ggml rounds
// the activations the same way before the product: with the largest of a block 2-4 times the
// typical value, each rounding costs 0.5-1 % relative RMS. The errors of one product's 1024 or
// 4096 terms are independent and add as squares, so a product keeps about 1 %, and the residual
// stream carries those of the about twenty products of two layers in series, partly averaged
// out: measured 1.5 %, bound 4 %. The int8 product rounds both again in groups of 256, whose
// largest lies further from the typical value: measured 2.3 %, still under the bound. Q4_0 rounds the weights to 1/8 of their block's largest, about
// 16 times coarser: measured 21 %, bound 35 %. Both bounds lie far below what a wrong block
// layout or a repacked matrix read in another layout gives: the output of unrelated weights
// (measured 137 % with the blocks of a row swapped pairwise, or a repacked copy one block off).
TEST_P(QuantizedEncoderTest, StaysCloseToFloat32OnAFullWindowAtTheReleasedGeometry)
{
    if (!releasedEncoders().failure().empty())
        GTEST_FAIL() << releasedEncoders().failure();
    const Precision& precision = GetParam();
    RecordProperty("matrices in", matrixPlace(precision.type));

    // The longest window the TDT engine gives the encoder: 240000 samples, here seeded noise.
    std::mt19937 generator(5);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    Tensor audio = Tensor::make(ElementType::float32, { 1, 240000 });
    for (std::int64_t i = 0; i < audio.count(); ++i)
        audio.data<float>()[i] = sample(generator);
    Tensor length = Tensor::make(ElementType::int32, { 1 });
    *length.data<std::int32_t>() = 240000;
    const NamedTensors features = openModel(releasedEncoders() / "f32" / "Preprocessor.gguf")
                                      ->predict({ { "audio_signal", audio }, { "audio_length", length } });
    const NamedTensors inputs { { "mel", features.at("mel") }, { "mel_length", features.at("mel_length") } };

    const NamedTensors exact = openModel(releasedEncoders() / "f32" / "Encoder.gguf")->predict(inputs);
    const NamedTensors quantized = openModel(releasedEncoders() / precision.folder / precision.encoder)->predict(inputs);

    const Tensor& expected = exact.at("encoder");
    ASSERT_EQ(expected.shape(), (std::vector<std::int64_t> { 1, 1024, 188 })) << "ceil(1500 / 8) frames";
    ASSERT_EQ(quantized.at("encoder").shape(), expected.shape());
    EXPECT_EQ(*quantized.at("encoder_length").data<std::int32_t>(), *exact.at("encoder_length").data<std::int32_t>());
    const double error = relativeRmsError(quantized.at("encoder"), expected);
    RecordProperty("relative RMS error", std::to_string(error));
    EXPECT_LE(error, precision.bound);
}

INSTANTIATE_TEST_SUITE_P(Precisions, QuantizedEncoderTest,
    testing::Values(Precision { "q8_0", "Encoder.gguf", GGML_TYPE_Q8_0, 0.04 },
        Precision { "q4_0", "EncoderInt4.gguf", GGML_TYPE_Q4_0, 0.35 }));
