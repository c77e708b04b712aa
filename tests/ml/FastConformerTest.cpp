/*
 * Tests the FastConformer encoder model in two halves. The first half checks encoders written by a
 * Python script against that script's reference outputs, for each flavour, weight precision and
 * mel window. It also checks whether padding past the valid length leaves the valid frames
 * unchanged, which depends on whether the flavour masks its subsampling. Reference::get runs the
 * script once for the whole program, and every fixture of that half fails in SetUp if the script
 * failed. The second half writes a tiny encoder with GgufBuilder and checks opening errors, input
 * checks, strided output backings and concurrent prediction.
 */
#include "GeneratedFiles.h"
#include "GgufBuilder.h"
#include "ReferenceNetworks.h"

#include "audrel/ml/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace audrel::ml;

namespace {

// Ceiling division by the subsampling factor of 8: 203 mel frames give (203 + 7) / 8 = 26 encoder
// frames, 200 give 25, 40 give 5 and 5 give 1.
std::int64_t encoderFrames(std::int64_t melFrames) { return (melFrames + 7) / 8; }

// The mel_length input is a one-element int32 tensor.
Tensor melLength(std::int32_t frames)
{
    Tensor tensor = Tensor::make(ElementType::int32, { 1 });
    tensor.data<std::int32_t>()[0] = frames;
    return tensor;
}

// Copies count() floats from the start of the data, so it reads the tensor as densely packed in
// its own element order.
std::vector<float> contents(const Tensor& tensor)
{
    std::vector<float> values(static_cast<std::size_t>(tensor.count()));
    std::copy_n(tensor.data<float>(), values.size(), values.begin());
    return values;
}

std::int32_t intValue(const Tensor& tensor) { return tensor.data<std::int32_t>()[0]; }

NamedTensors encoderInputs(const Tensor& mel, std::int32_t validFrames)
{
    return { { "mel", mel }, { "mel_length", melLength(validFrames) } };
}

// Reads raw floats in native byte order until no whole float is left, so an empty file gives an
// empty vector and a trailing partial float is dropped. It throws only when the file cannot be
// opened.
std::vector<float> readFloats(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<float> values;
    float value = 0;
    while (file.read(reinterpret_cast<char*>(&value), sizeof value))
        values.push_back(value);
    return values;
}

// For the shell: in single quotes.
// ---------------------------------------------------------------------------------------------
// Parity with the PyTorch reference (tests/reference/fastconformer.py) over files the converter
// wrote, through tests/ml/fastconformer_reference.py: run once for the whole test program.

struct MelCase {
    const char* name;
    std::int64_t window;
    // The mel_length passed to the model. Frames from here to window are padding.
    std::int32_t valid;
    // Adds ":noisy" to the script's case argument.
    bool noisyPadding;
};

// 203 frames: 26 encoder frames, the last of which reads past the audio in an unmasked stack.
constexpr MelCase melCases[] = {
    { "exact", 203, 203, false },
    { "padded", 301, 203, false }, // the padded window of "exact"
    { "noisy", 301, 203, true }, // padding the caller left uncleared
    { "margin", 208, 203, false }, // "padded" cut where its subsampling margin ends
    { "aligned", 200, 200, false }, // a whole number of encoder frames
    { "alignedPadded", 301, 200, false },
    { "single", 40, 5, false }, // one encoder frame
};

// Used as the feature extent both in the expected output shape and in the loops that walk the
// feature-major output.
constexpr std::int64_t modelWidth = 64; // d_model of the script's checkpoints

// Runs the reference script on first use through a function-local static, passing one argument per
// mel case, and then serves paths and float files from the generated folder. failure() is
// non-empty when the generation failed, and callers must check it before reading any file.
class Reference {
public:
    static const Reference& get()
    {
        static Reference reference;
        return reference;
    }

    // For example, <folder>/tdt-v2/q8_0.gguf.
    std::filesystem::path file(const std::string& flavour, const std::string& precision) const
    {
        return files_ / flavour / (precision + ".gguf");
    }

    // Reads "<name>.mel.f32" into a [1, 128, window] tensor and throws if the float count differs.
    // For example, "exact" needs 128 × 203 = 25984 floats.
    Tensor mel(const MelCase& c) const
    {
        const std::vector<float> values = readFloats(files_ / (std::string(c.name) + ".mel.f32"));
        Tensor tensor = Tensor::make(ElementType::float32, { 1, 128, c.window });
        if (static_cast<std::int64_t>(values.size()) != tensor.count())
            throw std::runtime_error(std::string("reference mel ") + c.name + " has the wrong size");
        std::copy(values.begin(), values.end(), tensor.data<float>());
        return tensor;
    }

    // The reference encoder output for one flavour, precision and case, in the same feature-major
    // order as the model's output, because the comparison indexes both with d * frames + t.
    std::vector<float> encoder(const std::string& flavour, const std::string& precision, const MelCase& c) const
    {
        return readFloats(files_ / flavour / (precision + "." + c.name + ".f32"));
    }

    const std::string& failure() const { return files_.failure(); }

private:
    // The constructor is private, so get() is the only way to obtain the shared instance.
    Reference() : files_("tests/ml/fastconformer_reference.py", caseArguments()) {}

    // Each case becomes "--case name:window:valid", with ":noisy" appended when set, for example
    // "--case padded:301:203" and "--case noisy:301:203:noisy".
    static std::vector<std::string> caseArguments()
    {
        std::vector<std::string> arguments;
        for (const MelCase& c : melCases) {
            arguments.push_back("--case");
            arguments.push_back(std::string(c.name) + ":" + std::to_string(c.window) + ":" + std::to_string(c.valid)
                + (c.noisyPadding ? ":noisy" : ""));
        }
        return arguments;
    }

    lirra::testing::GeneratedFiles files_;
};

// A linear search by name. Parameter cases hold only the mel name, and an unknown name throws
// invalid_argument.
const MelCase& melCase(const std::string& name)
{
    for (const MelCase& c : melCases) {
        if (name == c.name)
            return c;
    }
    throw std::invalid_argument("no mel case " + name);
}

struct Precision {
    const char* name;
    // Largest difference from the reference over the same weights, relative to the largest
    // reference value (measured here: f32 1e-6, f16 5e-4, q8_0 3e-2, q4_0 2e-2). F32 differs by
    // summation order only. F16 products round the activations to float16 on most CPUs; Q8_0 and
    // Q4_0 products quantise them to 8 bits per block of 32, and every layer adds to that.
    double tolerance;
};

// Each limit is two to a hundred times the measured difference. For example, f32 was measured at
// 1e-6 and its limit is 1e-4.
constexpr Precision precisions[] = { { "f32", 1e-4 }, { "f16", 2e-3 }, { "q8_0", 6e-2 }, { "q4_0", 6e-2 } };

struct ParityCase {
    const char* flavour;
    Precision precision;
    const char* mel;
};

// Lets gtest print a parameter in failure messages as "flavour precision mel" instead of raw
// bytes.
void PrintTo(const ParityCase& c, std::ostream* out) { *out << c.flavour << " " << c.precision.name << " " << c.mel; }

// gtest names may hold only letters, digits and underscores, so '-' becomes '_'. For example,
// tdt-v2, q8_0 and exact give "tdt_v2_q8_0_exact".
std::string parityName(const testing::TestParamInfo<ParityCase>& info)
{
    std::string name = std::string(info.param.flavour) + "_" + info.param.precision.name + "_" + info.param.mel;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The full cross product: 2 flavours × 4 precisions × 7 mel cases give 56 cases.
std::vector<ParityCase> parityCases()
{
    std::vector<ParityCase> cases;
    for (const char* flavour : { "tdt-v2", "unified" }) {
        for (const Precision& precision : precisions) {
            for (const MelCase& mel : melCases)
                cases.push_back({ flavour, precision, mel.name });
        }
    }
    return cases;
}

class FastConformerReferenceTest : public testing::TestWithParam<ParityCase> {
protected:
    // FAIL() in SetUp returns from SetUp, and gtest then skips the test body, so no test reads
    // files that were never generated.
    void SetUp() override
    {
        if (!Reference::get().failure().empty())
            FAIL() << Reference::get().failure();
    }

    std::shared_ptr<Model> open(const std::string& flavour, const std::string& precision, int threads = 2) const
    {
        return openModel(Reference::get().file(flavour, precision), { .threads = threads });
    }
};

} // namespace

// Checks the output shape, the encoder length, exact zeros in every frame past the audio, and the
// largest difference over the valid frames relative to the largest reference value.
TEST_P(FastConformerReferenceTest, MatchesTheReferenceOverTheWholePaddedWindow)
{
    const ParityCase& p = GetParam();
    const MelCase& c = melCase(p.mel);
    const std::shared_ptr<Model> model = open(p.flavour, p.precision.name);
    const NamedTensors outputs = model->predict(encoderInputs(Reference::get().mel(c), c.valid));

    // For "padded", the 301-frame window gives 38 encoder frames, and the 203 valid mel frames
    // give 26 of them.
    const std::int64_t frames = encoderFrames(c.window);
    const std::int64_t valid = encoderFrames(c.valid);
    ASSERT_EQ(outputs.at("encoder").shape(), (std::vector<std::int64_t> { 1, modelWidth, frames }));
    EXPECT_EQ(intValue(outputs.at("encoder_length")), valid);

    const std::vector<float> actual = contents(outputs.at("encoder"));
    const std::vector<float> expected = Reference::get().encoder(p.flavour, p.precision.name, c);
    ASSERT_EQ(actual.size(), expected.size());
    double largest = 0;
    double difference = 0;
    std::size_t worst = 0;
    for (std::int64_t d = 0; d < modelWidth; ++d) {
        for (std::int64_t t = 0; t < frames; ++t) {
            const std::size_t i = static_cast<std::size_t>(d * frames + t);
            // Padding frames must be exactly zero, whatever the precision. The ASSERT stops at the
            // first nonzero value so that one bad frame does not flood the output.
            if (t >= valid) {
                ASSERT_EQ(actual[i], 0.0f) << "feature " << d << " of frame " << t << " past the audio";
                continue;
            }
            largest = std::max(largest, std::abs(double(expected[i])));
            // Keeps the index of the worst difference so that the failure message can name its
            // feature and frame.
            if (std::abs(double(actual[i]) - expected[i]) > difference) {
                difference = std::abs(double(actual[i]) - expected[i]);
                worst = i;
            }
        }
    }
    ASSERT_GT(largest, 0.5); // layer-normed features: a reference of zeros would prove nothing
    // Records the relative difference in the test report whether the test passes or fails.
    RecordProperty("relative_difference", testing::PrintToString(difference / largest));
    EXPECT_LE(difference / largest, p.precision.tolerance)
        << "worst: feature " << worst / frames << " of frame " << worst % frames << ": " << actual[worst] << " vs "
        << expected[worst] << " (largest reference value " << largest << ")";
}

INSTANTIATE_TEST_SUITE_P(FlavoursPrecisionsAndWindows, FastConformerReferenceTest, testing::ValuesIn(parityCases()),
    parityName);

namespace {

// Compares the valid frames of different windows over the same audio, using one q8_0 model per
// flavour opened in SetUp.
class FastConformerWindowTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!Reference::get().failure().empty())
            FAIL() << Reference::get().failure();
        model = openModel(Reference::get().file(GetParam(), "q8_0"), { .threads = 2 });
    }

    // The encoder frames that hold audio, feature-major.
    std::vector<float> validFrames(const char* melName) const
    {
        // Copies the first valid frames of each feature row and drops the padding frames. For
        // example, "alignedPadded" has 38 frames per row, of which the first 25 are kept.
        const MelCase& c = melCase(melName);
        const NamedTensors outputs = model->predict(encoderInputs(Reference::get().mel(c), c.valid));
        const std::vector<float> all = contents(outputs.at("encoder"));
        const std::int64_t frames = encoderFrames(c.window);
        const std::int64_t valid = encoderFrames(c.valid);
        std::vector<float> kept;
        for (std::int64_t d = 0; d < modelWidth; ++d)
            kept.insert(kept.end(), all.begin() + d * frames, all.begin() + d * frames + valid);
        return kept;
    }

    std::shared_ptr<Model> model;
};

} // namespace

// The padded window computes exactly what the audio alone computes: the same frames, the same
// products, bit for bit.
TEST_P(FastConformerWindowTest, PaddedWindowEqualsTheExactLength)
{
    // The vectors are compared with exact equality, not with a tolerance.
    EXPECT_EQ(validFrames("alignedPadded"), validFrames("aligned"));
    // "margin" ends at 208 mel frames, which give 26 encoder frames, the same count as the 26
    // valid frames of "padded".
    EXPECT_EQ(validFrames("padded"), validFrames("margin"));
    if (std::string(GetParam()) == "unified")
        EXPECT_EQ(validFrames("padded"), validFrames("exact")); // masked: no margin at all
}

// Unmasked, the last encoder frame reads relu(bias) of padded positions, which a window cut at
// the audio does not have: the parity test shows the padded window's value is the reference's.
TEST_P(FastConformerWindowTest, UnmaskedSubsamplingSeesItsMarginOfPadding)
{
    // The expectation flips with the flavour. The masked one must give equal frames, and the
    // unmasked one must give different ones, both for a cut window and for uncleared padding.
    const bool masked = std::string(GetParam()) == "unified";
    EXPECT_EQ(validFrames("padded") == validFrames("exact"), masked);
    EXPECT_EQ(validFrames("noisy") == validFrames("padded"), masked);
}

// Maps "tdt-v2" to "tdt_v2" because gtest names cannot hold '-'.
INSTANTIATE_TEST_SUITE_P(Flavours, FastConformerWindowTest, testing::Values("tdt-v2", "unified"),
    [](const testing::TestParamInfo<const char*>& info) {
        return std::string(info.param) == "unified" ? std::string("unified") : std::string("tdt_v2");
    });

// ---------------------------------------------------------------------------------------------
// Loading and the prediction interface, over a small file written here.

namespace {

// Builds a complete encoder file with the hyperparameters and small seeded random tensors. useBias
// decides whether the linear layers of each block get bias tensors.
struct TinyEncoder {
    // featIn 16 comes out of subsampling as 2 features, so out.weight takes channels × 2 = 8
    // inputs.
    static constexpr int featIn = 16, channels = 4, width = 8, heads = 2, feedForward = 16, kernel = 3, layers = 2;
    bool useBias = true;

    GgufBuilder file() const
    {
        const std::string arch = "audrel.fastconformer";
        GgufBuilder builder(arch);
        // Every key carries the architecture name as its prefix. The opening tests change or
        // remove one of them at a time.
        builder.u32(arch + ".feat_in", featIn)
            .u32(arch + ".block_count", layers)
            .u32(arch + ".embedding_length", width)
            .u32(arch + ".attention.head_count", heads)
            .u32(arch + ".feed_forward_length", feedForward)
            .u32(arch + ".conv_kernel_size", kernel)
            .u32(arch + ".subsampling_channels", channels)
            .u32(arch + ".subsampling_factor", 8)
            .boolean(arch + ".subsampling_masked", false)
            .boolean(arch + ".use_bias", useBias)
            .boolean(arch + ".xscaling", false)
            .f32(arch + ".layer_norm_epsilon", 1e-5f)
            .boolean(arch + ".batch_norm_folded", true)
            .i32(arch + ".attention.context_left", -1)
            .i32(arch + ".attention.context_right", -1);
        // Each tensor takes the next seed, so its values depend on the order of the add calls.
        // Tests compare results only within one file, so the order need not match anything.
        unsigned seed = 1;
        auto add = [&](const std::string& name, std::vector<std::int64_t> shape) {
            std::size_t count = 1;
            for (std::int64_t extent : shape)
                count *= static_cast<std::size_t>(extent);
            builder.tensor(name, shape, randomValues(count, seed++, 0.3f));
        };
        const int C = channels, D = width, F = feedForward;
        const std::string pre = "encoder.pre_encode.";
        for (const char* conv : { "conv.0", "conv.2", "conv.5" }) {
            add(pre + conv + ".weight", { C, 1, 3, 3 });
            add(pre + conv + ".bias", { C });
        }
        for (const char* conv : { "conv.3", "conv.6" }) {
            add(pre + conv + ".weight", { C, C });
            add(pre + conv + ".bias", { C });
        }
        add(pre + "out.weight", { D, C * 2 }); // 16 features -> 8 -> 4 -> 2
        add(pre + "out.bias", { D });
        for (int n = 0; n < layers; ++n) {
            const std::string p = "encoder.layers." + std::to_string(n) + ".";
            for (const char* norm :
                { "norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out" }) {
                add(p + norm + ".weight", { D });
                add(p + norm + ".bias", { D });
            }
            // Adds a weight of [out, in] and, only when useBias is set, a bias of [out]. Norms,
            // the depthwise convolution and the position weights keep their tensors either way.
            auto linear = [&](const std::string& name, int out, int in) {
                add(p + name + ".weight", { out, in });
                if (useBias)
                    add(p + name + ".bias", { out });
            };
            for (const char* ff : { "feed_forward1", "feed_forward2" }) {
                linear(std::string(ff) + ".linear1", F, D);
                linear(std::string(ff) + ".linear2", D, F);
            }
            for (const char* l : { "linear_q", "linear_k", "linear_v", "linear_out" })
                linear(std::string("self_attn.") + l, D, D);
            add(p + "self_attn.linear_pos.weight", { D, D });
            add(p + "self_attn.pos_bias_u", { heads, D / heads });
            add(p + "self_attn.pos_bias_v", { heads, D / heads });
            // Its expected shape is [2 × width, width] = [16, 8], which the misshapen-tensor test
            // relies on.
            linear("conv.pointwise_conv1", 2 * D, D);
            add(p + "conv.depthwise_conv.weight", { D, 1, kernel });
            add(p + "conv.depthwise_conv.bias", { D });
            linear("conv.pointwise_conv2", D, D);
        }
        return builder;
    }
};

// Draws a value for every position of the window but copies only frames below valid into each
// feature row. Positions at or past valid keep whatever Tensor::make gave them.
Tensor randomMel(std::int64_t window, std::int32_t valid, unsigned seed)
{
    Tensor mel = Tensor::make(ElementType::float32, { 1, TinyEncoder::featIn, window });
    const std::vector<float> values = randomValues(static_cast<std::size_t>(mel.count()), seed, 1.5f);
    for (std::int64_t m = 0; m < TinyEncoder::featIn; ++m) {
        for (std::int64_t t = 0; t < valid; ++t)
            mel.data<float>()[m * window + t] = values[m * window + t];
    }
    return mel;
}

class FastConformerTest : public testing::Test {
protected:
    std::shared_ptr<Model> open(const GgufBuilder& builder, int threads = 1)
    {
        // Each call writes the builder to the same path, replacing the previous file.
        builder.write(folder / "Encoder.gguf");
        return openModel(folder / "Encoder.gguf", { .threads = threads });
    }

    // What opening the file fails with.
    ModelError openingError(const GgufBuilder& builder)
    {
        try {
            open(builder);
        } catch (const ModelError& error) {
            return error;
        }
        ADD_FAILURE() << "the file opened";
        return ModelError(ModelError::Kind::runtime, "");
    }

    TestFolder folder;
    TinyEncoder tiny;
};

} // namespace

TEST_F(FastConformerTest, DescribesItsInputsAndOutputs)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    EXPECT_EQ(model->architecture(), "audrel.fastconformer");
    EXPECT_EQ(model->inputNames(), (std::vector<std::string> { "mel", "mel_length" }));
    EXPECT_EQ(model->outputNames(), (std::vector<std::string> { "encoder", "encoder_length" }));
}

namespace {

// Adds a string parameter to the fixture: the name of the tensor to remove.
class FastConformerMissingTensorTest : public FastConformerTest, public testing::WithParamInterface<const char*> { };

} // namespace

TEST_P(FastConformerMissingTensorTest, FailsToOpenNamingTheMissingTensor)
{
    GgufBuilder builder = tiny.file();
    builder.remove(GetParam());
    const ModelError error = openingError(builder);
    EXPECT_EQ(error.kind(), ModelError::Kind::missingTensor);
    EXPECT_NE(std::string(error.what()).find(std::string("missing tensor ") + GetParam()), std::string::npos)
        << error.what();
}

INSTANTIATE_TEST_SUITE_P(Tensors, FastConformerMissingTensorTest,
    testing::Values("encoder.pre_encode.conv.0.weight", "encoder.pre_encode.conv.6.bias",
        "encoder.pre_encode.out.weight", "encoder.layers.0.norm_feed_forward1.bias",
        "encoder.layers.1.self_attn.linear_pos.weight", "encoder.layers.1.self_attn.pos_bias_v",
        "encoder.layers.0.self_attn.linear_q.bias", "encoder.layers.1.conv.depthwise_conv.bias",
        "encoder.layers.1.feed_forward2.linear2.weight", "encoder.layers.1.norm_out.weight"),
    [](const testing::TestParamInfo<const char*>& info) {
        // gtest names cannot hold '.', so the tensor name's dots become underscores.
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST_F(FastConformerTest, FailsToOpenNamingAMisshapenTensor)
{
    GgufBuilder builder = tiny.file();
    // Writes pointwise_conv1 as [8, 8], while the model expects [2 × width, width] = [16, 8].
    builder.tensor("encoder.layers.1.conv.pointwise_conv1.weight", { 8, 8 }, randomValues(64, 3));
    const ModelError error = openingError(builder);
    EXPECT_EQ(error.kind(), ModelError::Kind::wrongShape);
    EXPECT_NE(std::string(error.what())
                  .find("encoder.layers.1.conv.pointwise_conv1.weight has shape [8, 8], expected [16, 8]"),
        std::string::npos)
        << error.what();
}

TEST_F(FastConformerTest, FailsToOpenWhenTheSubsamplingOutputDoesNotFitFeatIn)
{
    GgufBuilder builder = tiny.file();
    // Three halvings of 32 give 4 features, so out.weight must take 4 × 4 channels = 16 inputs,
    // while the file still has 8.
    builder.u32("audrel.fastconformer.feat_in", 32); // 4 features after subsampling, not 2
    const ModelError error = openingError(builder);
    EXPECT_EQ(error.kind(), ModelError::Kind::wrongShape);
    EXPECT_NE(std::string(error.what()).find("encoder.pre_encode.out.weight has shape [8, 8], expected [8, 16]"),
        std::string::npos)
        << error.what();
}

TEST_F(FastConformerTest, FailsToOpenWithoutAHyperparameter)
{
    GgufBuilder builder = tiny.file();
    builder.remove("audrel.fastconformer.subsampling_masked");
    const ModelError error = openingError(builder);
    EXPECT_EQ(error.kind(), ModelError::Kind::missingKey);
    EXPECT_NE(std::string(error.what()).find("audrel.fastconformer.subsampling_masked"), std::string::npos)
        << error.what();
}

TEST_F(FastConformerTest, RefusesLimitedAttentionContext)
{
    GgufBuilder builder = tiny.file();
    // Any context other than -1 on this key is expected to fail as a wrong shape.
    builder.i32("audrel.fastconformer.attention.context_left", 70);
    EXPECT_EQ(openingError(builder).kind(), ModelError::Kind::wrongShape);
}

TEST_F(FastConformerTest, OpensWithoutLinearBiasesWhenTheFileHasNone)
{
    tiny.useBias = false;
    const std::shared_ptr<Model> model = open(tiny.file());
    // A 40-frame window with 33 valid frames gives ceil(33 / 8) = 5 encoder frames.
    const NamedTensors outputs = model->predict(encoderInputs(randomMel(40, 33, 4), 33));
    EXPECT_EQ(intValue(outputs.at("encoder_length")), 5);
}

TEST_F(FastConformerTest, RejectsMelLengthOutsideTheWindow)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    // The window holds 40 frames, so -1 and 41 lie just outside the accepted range. 40 is accepted
    // in the tests below, and 0 is accepted in the test of no valid frames.
    for (std::int32_t length : { -1, 41 }) {
        try {
            model->predict(encoderInputs(randomMel(40, 40, 4), length));
            ADD_FAILURE() << "mel_length " << length << " was accepted";
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), ModelError::Kind::badInput);
            EXPECT_NE(std::string(error.what()).find("mel_length is " + std::to_string(length)), std::string::npos);
        }
    }
}

TEST_F(FastConformerTest, RejectsMelWithTheWrongFeatureCount)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    // 17 features where 16 are expected. The value check must reject the shape before any value is
    // read.
    const Tensor mel = Tensor::make(ElementType::float32, { 1, TinyEncoder::featIn + 1, 40 });
    try {
        model->predict(encoderInputs(mel, 40));
        ADD_FAILURE() << "the mel was accepted";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::badInput);
        EXPECT_NE(std::string(error.what()).find("expected [1, 16, T]"), std::string::npos) << error.what();
    }
}

TEST_F(FastConformerTest, WithoutValidFramesWritesZerosIntoTheWholeOutput)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    // Five frames match encoderFrames(40). The backing is filled with 7s, so all zeros afterwards
    // prove that the model wrote every element even with no valid frames.
    const Tensor encoder = Tensor::make(ElementType::float32, { 1, TinyEncoder::width, 5 });
    std::fill_n(encoder.data<float>(), encoder.count(), 7.0f);
    PredictionOptions options;
    options.outputBackings = { { "encoder", encoder } };
    const NamedTensors outputs = model->predict(encoderInputs(randomMel(40, 0, 4), 0), options);
    EXPECT_EQ(intValue(outputs.at("encoder_length")), 0);
    EXPECT_EQ(contents(encoder), std::vector<float>(encoder.count(), 0.0f));
}

TEST_F(FastConformerTest, WritesIntoStridedBackingsAndReadsStridedMel)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    // A 43-frame window gives 6 encoder frames, and 30 valid frames give 4, which the length check
    // below expects.
    const std::int64_t window = 43;
    const std::int32_t valid = 30;
    const Tensor mel = randomMel(window, valid, 9);
    const std::vector<float> expected = contents(model->predict(encoderInputs(mel, valid)).at("encoder"));

    // The mel transposed in memory: frame-major.
    std::vector<float> melMemory(static_cast<std::size_t>(mel.count()));
    for (std::int64_t m = 0; m < TinyEncoder::featIn; ++m) {
        for (std::int64_t t = 0; t < window; ++t)
            melMemory[t * TinyEncoder::featIn + m] = mel.data<float>()[m * window + t];
    }
    // The strides are in elements: element (0, m, t) lies at m + 16t, which is where the
    // transposing loop above put it.
    const Tensor frameMajor = Tensor::wrap(
        melMemory.data(), ElementType::float32, { 1, TinyEncoder::featIn, window }, { 0, 1, TinyEncoder::featIn });
    // The output into every second float of a larger buffer, frame-major too.
    const std::int64_t frames = encoderFrames(window);
    std::vector<float> encoderMemory(static_cast<std::size_t>(2 * TinyEncoder::width * frames), -9.0f);
    // Element (0, d, t) lies at 2d + 16t = 2 × (t × width + d). The odd slots stay -9 to show that
    // nothing is written between elements.
    const Tensor encoder = Tensor::wrap(encoderMemory.data(), ElementType::float32, { 1, TinyEncoder::width, frames },
        { 0, 2, 2 * TinyEncoder::width });
    const Tensor length = Tensor::make(ElementType::int32, { 1 });
    PredictionOptions options;
    options.outputBackings = { { "encoder", encoder }, { "encoder_length", length } };

    const NamedTensors outputs = model->predict(encoderInputs(frameMajor, valid), options);

    // The outputs must be views of the given backings, not copies.
    EXPECT_TRUE(outputs.at("encoder").sharesMemoryWith(encoder));
    EXPECT_TRUE(outputs.at("encoder_length").sharesMemoryWith(length));
    EXPECT_EQ(intValue(length), 4);
    for (std::int64_t d = 0; d < TinyEncoder::width; ++d) {
        for (std::int64_t t = 0; t < frames; ++t) {
            EXPECT_EQ(encoderMemory[2 * (t * TinyEncoder::width + d)], expected[d * frames + t]) << d << ", " << t;
            EXPECT_EQ(encoderMemory[2 * (t * TinyEncoder::width + d) + 1], -9.0f);
        }
    }
}

TEST_F(FastConformerTest, PredictsOnSeveralThreadsAtOnce)
{
    const std::shared_ptr<Model> model = open(tiny.file());
    // A 64-frame window gives 8 encoder frames. Every thread must reproduce the single-threaded
    // result exactly.
    const Tensor mel = randomMel(64, 57, 12);
    const std::vector<float> expected = contents(model->predict(encoderInputs(mel, 57)).at("encoder"));
    std::vector<std::vector<float>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Three threads share one model, and each runs five predictions, so calls overlap on the
        // same model object.
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                result = contents(model->predict(encoderInputs(mel, 57)).at("encoder"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}
