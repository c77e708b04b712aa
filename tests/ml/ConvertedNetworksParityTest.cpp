// The networks of converted repository folders against the PyTorch reference of the checkpoints
// they came from: tools/make_test_models.py writes random-weight checkpoints in NeMo's key layout,
// converts them, and dumps the reference outputs of the checkpoint (NeMo's layers, batch norm
// unfolded, float32) for a seeded signal in a zero-padded window. Every network of every flavour
// runs here on those inputs.

#include "GeneratedFiles.h"
#include "audrel/ml/Model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace audrel::ml;

namespace {

namespace fs = std::filesystem;

// One dumped tensor: float32 or int32 values in row-major order and the shape.
struct Dumped {
    std::vector<std::int64_t> shape;
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
};

// The reference outputs of one folder (reference/index.json and its tensor files).
class ReferenceDump {
public:
    explicit ReferenceDump(const fs::path& folder) : folder_(folder)
    {
        std::ifstream file(folder / "index.json");
        index_ = nlohmann::json::parse(file);
    }

    Dumped tensor(const std::string& name) const
    {
        const nlohmann::json& entry = index_.at("tensors").at(name);
        Dumped dumped;
        dumped.shape = entry.at("shape").get<std::vector<std::int64_t>>();
        std::ifstream file(folder_ / entry.at("file").get<std::string>(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (entry.at("dtype") == "int32") {
            dumped.ints.resize(bytes.size() / sizeof(std::int32_t));
            std::memcpy(dumped.ints.data(), bytes.data(), bytes.size());
        } else {
            dumped.floats.resize(bytes.size() / sizeof(float));
            std::memcpy(dumped.floats.data(), bytes.data(), bytes.size());
        }
        return dumped;
    }

    int topK() const { return index_.at("top_k").get<int>(); }

private:
    fs::path folder_;
    nlohmann::json index_;
};

// The file names of one flavour's folder.
struct Flavour {
    const char* name;
    const char* folder;
    const char* preprocessor;
    const char* encoderF32;
    const char* encoderQuantized;
    const char* decoder;
    const char* joint;
    // Largest difference of the quantized encoder from the float checkpoint, relative to the
    // largest reference value. Random weights have no redundancy, so the weights' own rounding
    // dominates (measured: Q4_0 0.11 and 0.23, Q8_0 0.023); a wrong block layout gives 1 or more.
    double quantizedTolerance;
};

constexpr Flavour flavours[] = {
    { "tdt_v2", "parakeet-tdt-0.6b-v2", "Preprocessor.gguf", "Encoder.gguf", "EncoderInt4.gguf", "Decoder.gguf",
        "JointDecision.gguf", 0.35 },
    { "tdt_v3", "parakeet-tdt-0.6b-v3", "Preprocessor.gguf", "Encoder.gguf", "EncoderInt4.gguf", "Decoder.gguf",
        "JointDecisionv3.gguf", 0.35 },
    { "unified", "parakeet-unified-en-0.6b", "parakeet_unified_preprocessor.gguf", "parakeet_unified_encoder.gguf",
        "parakeet_unified_encoder_int8.gguf", "parakeet_unified_decoder.gguf",
        "parakeet_unified_joint_decision_single_step.gguf", 6e-2 },
};

// 1.5 s of signal in a 2 s window: every network also sees padding it must ignore.
const lirra::testing::GeneratedFiles& convertedModels()
{
    static const lirra::testing::GeneratedFiles models(
        "tools/make_test_models.py", { "--reference", "--samples", "24000", "--window-samples", "32000" });
    return models;
}

Tensor floatTensor(std::vector<std::int64_t> shape, const float* values)
{
    Tensor tensor = Tensor::make(ElementType::float32, std::move(shape));
    std::copy_n(values, tensor.count(), tensor.data<float>());
    return tensor;
}

Tensor intTensor(std::vector<std::int64_t> shape, std::int32_t value)
{
    Tensor tensor = Tensor::make(ElementType::int32, std::move(shape));
    std::fill_n(tensor.data<std::int32_t>(), tensor.count(), value);
    return tensor;
}

std::vector<float> values(const Tensor& tensor)
{
    return { tensor.data<float>(), tensor.data<float>() + tensor.count() };
}

// Largest absolute difference relative to the largest reference magnitude.
double relativeError(const std::vector<float>& actual, const std::vector<float>& expected)
{
    double largest = 0, worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        largest = std::max(largest, std::abs(static_cast<double>(expected[i])));
        worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
    }
    return largest > 0 ? worst / largest : worst;
}

// Rows [begin, end) of a row-major dump with `width` values per row.
std::vector<float> rows(const std::vector<float>& all, std::size_t width, std::size_t begin, std::size_t end)
{
    return { all.begin() + static_cast<std::ptrdiff_t>(begin * width), all.begin() + static_cast<std::ptrdiff_t>(end * width) };
}

class ConvertedNetworksParityTest : public testing::TestWithParam<Flavour> {
protected:
    void SetUp() override
    {
        if (!convertedModels().failure().empty())
            GTEST_FAIL() << convertedModels().failure();
        reference = std::make_unique<ReferenceDump>(convertedModels() / GetParam().folder / "reference");
    }

    std::shared_ptr<Model> open(const char* file) const
    {
        return openModel(convertedModels() / GetParam().folder / file, { .threads = 2 });
    }

    NamedTensors encoderInputs() const
    {
        const Dumped mel = reference->tensor("mel");
        return { { "mel", floatTensor(mel.shape, mel.floats.data()) },
            { "mel_length", intTensor({ 1 }, reference->tensor("mel_length").ints[0]) } };
    }

    // The encoder output and its valid length: frames past the length must be zeros.
    void expectEncoderMatches(const char* file, double tolerance) const
    {
        const NamedTensors outputs = open(file)->predict(encoderInputs());
        const Dumped expected = reference->tensor("encoder");
        ASSERT_EQ(outputs.at("encoder").shape(), expected.shape);
        EXPECT_EQ(outputs.at("encoder_length").data<std::int32_t>()[0], reference->tensor("encoder_length").ints[0]);
        const double error = relativeError(values(outputs.at("encoder")), expected.floats);
        EXPECT_LE(error, tolerance) << file;
    }

    std::unique_ptr<ReferenceDump> reference;
};

} // namespace

// Against the torch.stft pipeline of the same recipe (tests/reference/mel_frontend.py); measured
// 3e-5 to 4e-5 relative (float32 FFT against torch's).
TEST_P(ConvertedNetworksParityTest, PreprocessorMatchesTheReference)
{
    const Dumped audio = reference->tensor("audio_signal");
    const NamedTensors outputs = open(GetParam().preprocessor)
                                     ->predict({ { "audio_signal", floatTensor(audio.shape, audio.floats.data()) },
                                         { "audio_length", intTensor({ 1 }, reference->tensor("audio_length").ints[0]) } });
    const Dumped expected = reference->tensor("mel");
    ASSERT_EQ(outputs.at("mel").shape(), expected.shape);
    EXPECT_EQ(outputs.at("mel_length").data<std::int32_t>()[0], reference->tensor("mel_length").ints[0]);
    EXPECT_LE(relativeError(values(outputs.at("mel")), expected.floats), 1e-4);
}

// F32 differs from the checkpoint only by folded batch norm and summation order (measured 4e-7).
TEST_P(ConvertedNetworksParityTest, FloatEncoderMatchesTheCheckpoint)
{
    expectEncoderMatches(GetParam().encoderF32, 1e-4);
}

TEST_P(ConvertedNetworksParityTest, QuantizedEncoderStaysCloseToTheCheckpoint)
{
    expectEncoderMatches(GetParam().encoderQuantized, GetParam().quantizedTolerance);
}

// Blank first, then seeded tokens; each step starts from the previous step's state.
TEST_P(ConvertedNetworksParityTest, PredictorStepsMatchTheReference)
{
    const std::shared_ptr<Model> decoder = open(GetParam().decoder);
    const Dumped targets = reference->tensor("targets");
    const Dumped expectedDecoder = reference->tensor("decoder");
    const Dumped expectedH = reference->tensor("h_out");
    const Dumped expectedC = reference->tensor("c_out");
    const std::int64_t layers = expectedH.shape[1], hidden = expectedH.shape[2];
    const std::size_t stateSize = static_cast<std::size_t>(layers * hidden);

    std::vector<float> zeros(stateSize, 0.0f);
    Tensor h = floatTensor({ layers, 1, hidden }, zeros.data());
    Tensor c = floatTensor({ layers, 1, hidden }, zeros.data());
    for (std::size_t step = 0; step < targets.ints.size(); ++step) {
        const NamedTensors outputs = decoder->predict({ { "targets", intTensor({ 1, 1 }, targets.ints[step]) },
            { "target_length", intTensor({ 1 }, 1) }, { "h_in", h }, { "c_in", c } });
        EXPECT_LE(relativeError(values(outputs.at("decoder")), rows(expectedDecoder.floats, hidden, step, step + 1)), 1e-5)
            << "step " << step;
        EXPECT_LE(relativeError(values(outputs.at("h_out")), rows(expectedH.floats, stateSize, step, step + 1)), 1e-5)
            << "step " << step;
        EXPECT_LE(relativeError(values(outputs.at("c_out")), rows(expectedC.floats, stateSize, step, step + 1)), 1e-5)
            << "step " << step;
        h = outputs.at("h_out");
        c = outputs.at("c_out");
    }
}

// Every valid encoder frame against every predictor step: the decision, its probability, the
// duration class and the top-K list.
TEST_P(ConvertedNetworksParityTest, JointDecisionsMatchTheReference)
{
    const std::shared_ptr<Model> joint = open(GetParam().joint);
    const Dumped encoder = reference->tensor("encoder");
    const Dumped decoder = reference->tensor("decoder");
    const bool tdt = std::string(GetParam().name) != "unified";
    const int topK = reference->topK();
    const Dumped tokenIds = reference->tensor("token_id");
    const Dumped tokenProbs = reference->tensor("token_prob");
    const Dumped durations = tdt ? reference->tensor("duration") : Dumped {};
    const Dumped ids = topK > 0 ? reference->tensor("top_k_ids") : Dumped {};
    const Dumped logits = topK > 0 ? reference->tensor("top_k_logits") : Dumped {};
    const std::int64_t width = encoder.shape[1], frames = encoder.shape[2];
    const std::int64_t steps = decoder.shape[0], hidden = decoder.shape[1];
    const std::int64_t jointFrames = tokenIds.shape[0];

    std::vector<float> column(static_cast<std::size_t>(width));
    std::set<int> decided;
    for (std::int64_t t = 0; t < jointFrames; ++t) {
        for (std::int64_t d = 0; d < width; ++d)
            column[static_cast<std::size_t>(d)] = encoder.floats[static_cast<std::size_t>(d * frames + t)];
        for (std::int64_t s = 0; s < steps; ++s) {
            const NamedTensors outputs = joint->predict({ { "encoder_step", floatTensor({ 1, width, 1 }, column.data()) },
                { "decoder_step", floatTensor({ 1, hidden, 1 }, decoder.floats.data() + s * hidden) } });
            const std::size_t at = static_cast<std::size_t>(t * steps + s);
            const int token = outputs.at("token_id").data<std::int32_t>()[0];
            decided.insert(token);
            EXPECT_EQ(token, tokenIds.ints[at]) << "frame " << t << " step " << s;
            EXPECT_NEAR(outputs.at("token_prob").data<float>()[0], tokenProbs.floats[at], 1e-5);
            if (tdt) {
                EXPECT_EQ(outputs.at("duration").data<std::int32_t>()[0], durations.ints[at]);
            }
            if (topK > 0) {
                for (int k = 0; k < topK; ++k) {
                    const std::size_t kAt = at * static_cast<std::size_t>(topK) + static_cast<std::size_t>(k);
                    const int id = outputs.at("top_k_ids").data<std::int32_t>()[k];
                    decided.insert(id);
                    EXPECT_EQ(id, ids.ints[kAt]) << "k " << k;
                    EXPECT_NEAR(outputs.at("top_k_logits").data<float>()[k], logits.floats[kAt], 1e-4) << "k " << k;
                }
            }
        }
    }
    // The random joint must rank more than one token first, or matching it proves little.
    EXPECT_GE(decided.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ConvertedNetworksParityTest, testing::ValuesIn(flavours),
    [](const testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });
