/*
 * Checks the joint decision network against decide(), a plain reference over the logits that
 * JointWeights computes for one encoder step and one decoder step. Each parameter case writes
 * random weights to a GGUF file and opens it as a model. The weights are rounded to half precision
 * in the F16 cases. The model has durations (audrel.tdt_joint) or none (audrel.rnnt_joint), with
 * or without top-k outputs. The tests cover the decisions over 40 fixed steps, the input and
 * output names, writing into caller backings while reading a strided encoder frame, concurrent
 * predictions, ties between equal logits, and the exact error for each kind of bad input.
 */
#include "GgufBuilder.h"
#include "ReferenceNetworks.h"

#include "audrel/ml/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <cmath>
#include <numeric>
#include <thread>

using namespace audrel::ml;

namespace {

// V is the vocab passed to decide, and D and P are the widths of encoder_step and decoder_step
// ([1, 12, 1] and [1, 8, 1] in the error messages); all four go to JointWeights::random.
constexpr int V = 9, D = 12, P = 8, J = 10;

// [1, n, 1] is the layout the network takes for a step; a time-major [1, 1, n] is refused.
Tensor column(const std::vector<float>& values)
{
    Tensor tensor = Tensor::make(ElementType::float32, { 1, static_cast<std::int64_t>(values.size()), 1 });
    std::copy(values.begin(), values.end(), tensor.data<float>());
    return tensor;
}

// What the decision head must answer for the given logits.
struct Decision {
    int token;
    double probability;
    int duration;
    std::vector<int> topIds;
    std::vector<double> topLogits;
};

// The logits hold vocab + 1 token scores, blank last (index 5 in the tie test), then one score per
// duration. max_element returns the first of equal maxima, so ties go to the lower index. The
// probability is a softmax over the token scores only. With no durations, duration keeps the zero
// from d {}. The stable sort keeps tied tokens in index order, and topK may be at most vocab + 1.
// For example, scores 0, 1, 3, -1, 3, 1 give token 2 and top ids 2, 4, 1, 5, 0, 3.
Decision decide(const std::vector<double>& logits, int vocab, int durations, int topK)
{
    const auto tokensEnd = logits.begin() + vocab + 1;
    Decision d {};
    d.token = static_cast<int>(std::max_element(logits.begin(), tokensEnd) - logits.begin());
    double sum = 0;
    for (auto it = logits.begin(); it != tokensEnd; ++it)
        sum += std::exp(*it);
    d.probability = std::exp(logits[d.token]) / sum;
    if (durations > 0)
        d.duration = static_cast<int>(std::max_element(tokensEnd, logits.end()) - tokensEnd);
    std::vector<int> order(vocab + 1);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return logits[a] > logits[b]; });
    for (int k = 0; k < topK; ++k) {
        d.topIds.push_back(order[k]);
        d.topLogits.push_back(logits[order[k]]);
    }
    return d;
}

// This helper returns a value, so it can use only the non-fatal EXPECT checks; gtest's ASSERT
// macros need a void function. A wrong type or shape is reported, and the first element is still
// read.
std::int32_t intValue(const NamedTensors& outputs, const std::string& name)
{
    const Tensor& tensor = outputs.at(name);
    EXPECT_EQ(tensor.type(), ElementType::int32) << name;
    EXPECT_EQ(tensor.shape(), (std::vector<std::int64_t> { 1, 1, 1 })) << name;
    return tensor.data<std::int32_t>()[0];
}

float floatValue(const NamedTensors& outputs, const std::string& name)
{
    const Tensor& tensor = outputs.at(name);
    EXPECT_EQ(tensor.type(), ElementType::float32) << name;
    EXPECT_EQ(tensor.shape(), (std::vector<std::int64_t> { 1, 1, 1 })) << name;
    return tensor.data<float>()[0];
}

// The probability must match within 1e-6 and each top-k logit within 1e-5, and the top-k ids must
// match exactly. Outputs that were not configured must be absent.
void expectDecision(const NamedTensors& outputs, const Decision& expected, int durations, int topK)
{
    EXPECT_EQ(intValue(outputs, "token_id"), expected.token);
    EXPECT_NEAR(floatValue(outputs, "token_prob"), expected.probability, 1e-6);
    if (durations > 0) {
        EXPECT_EQ(intValue(outputs, "duration"), expected.duration);
    } else {
        EXPECT_FALSE(outputs.contains("duration"));
    }
    if (topK == 0) {
        EXPECT_FALSE(outputs.contains("top_k_ids"));
        EXPECT_FALSE(outputs.contains("top_k_logits"));
        return;
    }
    const Tensor& ids = outputs.at("top_k_ids");
    const Tensor& logits = outputs.at("top_k_logits");
    ASSERT_EQ(ids.type(), ElementType::int32);
    ASSERT_EQ(logits.type(), ElementType::float32);
    ASSERT_EQ(ids.shape(), (std::vector<std::int64_t> { 1, 1, topK }));
    ASSERT_EQ(logits.shape(), (std::vector<std::int64_t> { 1, 1, topK }));
    for (int k = 0; k < topK; ++k) {
        EXPECT_EQ(ids.data<std::int32_t>()[k], expected.topIds[k]) << k;
        EXPECT_NEAR(logits.data<float>()[k], expected.topLogits[k], 1e-5) << k;
    }
}

struct JointCase {
    std::string name;
    int durations; // 0: audrel.rnnt_joint
    int topK;
    ggml_type weightType;
};

class JointDecisionTest : public testing::TestWithParam<JointCase> {
protected:
    JointDecisionTest()
        : weights(JointWeights::random(V, D, P, J, GetParam().durations, GetParam().topK, 21))
    {
        // Only the three weight matrices are rounded; the biases stay in float.
        if (GetParam().weightType == GGML_TYPE_F16) {
            // The network computes with the weights as the file holds them.
            weights.encW = roundedToHalf(weights.encW);
            weights.predW = roundedToHalf(weights.predW);
            weights.outW = roundedToHalf(weights.outW);
        }
        // weightType sets how the file stores the matrices; the model runs on one thread.
        weights.file(GetParam().weightType).write(folder / "JointDecision.gguf");
        model = openModel(folder / "JointDecision.gguf", { .threads = 1 });
    }

    // Steps whose decisions cover blank, ordinary tokens and several durations.
    std::vector<std::pair<std::vector<float>, std::vector<float>>> steps() const
    {
        std::vector<std::pair<std::vector<float>, std::vector<float>>> result;
        // Fixed seeds give the same 40 steps on every run, which the checks for distinct answers
        // rely on.
        for (unsigned seed = 0; seed < 40; ++seed)
            result.emplace_back(randomValues(D, 1000 + seed, 2.0f), randomValues(P, 2000 + seed, 2.0f));
        return result;
    }

    TestFolder folder;
    JointWeights weights;
    std::shared_ptr<Model> model;
};

} // namespace

TEST_P(JointDecisionTest, DecidesAsTheDefinitionSays)
{
    const JointCase& c = GetParam();
    std::set<int> tokens, durations;
    for (const auto& [e, g] : steps()) {
        const Decision expected = decide(weights.logits(e, g), V, c.durations, c.topK);
        tokens.insert(expected.token);
        // For an rnnt joint every expected duration is 0, so the durations set is checked only
        // when durations > 0.
        durations.insert(expected.duration);
        expectDecision(model->predict({ { "encoder_step", column(e) }, { "decoder_step", column(g) } }), expected,
            c.durations, c.topK);
    }
    // The steps exercise more than one answer.
    EXPECT_GE(tokens.size(), 3u);
    if (c.durations > 0) {
        EXPECT_GE(durations.size(), 2u);
    }
}

TEST_P(JointDecisionTest, DescribesItsInputsAndOutputs)
{
    const JointCase& c = GetParam();
    EXPECT_EQ(model->architecture(), c.durations > 0 ? "audrel.tdt_joint" : "audrel.rnnt_joint");
    EXPECT_EQ(model->inputNames(), (std::vector<std::string> { "encoder_step", "decoder_step" }));
    std::vector<std::string> outputs { "token_id", "token_prob" };
    if (c.durations > 0)
        outputs.push_back("duration");
    if (c.topK > 0) {
        outputs.push_back("top_k_ids");
        outputs.push_back("top_k_logits");
    }
    EXPECT_EQ(model->outputNames(), outputs);
}

TEST_P(JointDecisionTest, WritesIntoBackingsAndReadsAFrameOfTheEncoderOutputInPlace)
{
    const JointCase& c = GetParam();
    // An encoder output [1, D, T] and frame t of it as a strided [1, D, 1] view, the way the
    // decoder hands frames over without copying them.
    constexpr int T = 5, t = 3;
    std::vector<float> encoder = randomValues(D * T, 77, 2.0f);
    // Strides {D*T, T, 1} from the frame's start make channel d read encoder[t + d*T]. With t = 3
    // and T = 5, channel 2 reads encoder[13], the same element that the loop below gathers into e.
    const Tensor frame = Tensor::wrap(encoder.data() + t, ElementType::float32, { 1, D, 1 }, { D * T, T, 1 });
    std::vector<float> e(D);
    for (int d = 0; d < D; ++d)
        e[d] = encoder[d * T + t];
    const std::vector<float> g = randomValues(P, 78, 2.0f);

    PredictionOptions options;
    const Tensor tokenId = Tensor::make(ElementType::int32, { 1, 1, 1 });
    const Tensor tokenProb = Tensor::make(ElementType::float32, { 1, 1, 1 });
    const Tensor duration = Tensor::make(ElementType::int32, { 1, 1, 1 });
    // Only the token outputs, plus duration for a TDT joint, get backings. An rnnt joint refuses a
    // duration backing (see the fault cases), and any top-k outputs are returned without one.
    options.outputBackings = { { "token_id", tokenId }, { "token_prob", tokenProb } };
    if (c.durations > 0)
        options.outputBackings["duration"] = duration;

    const NamedTensors outputs = model->predict({ { "encoder_step", frame }, { "decoder_step", column(g) } }, options);
    EXPECT_TRUE(outputs.at("token_id").sharesMemoryWith(tokenId));
    EXPECT_TRUE(outputs.at("token_prob").sharesMemoryWith(tokenProb));
    const Decision expected = decide(weights.logits(e, g), V, c.durations, c.topK);
    EXPECT_EQ(tokenId.data<std::int32_t>()[0], expected.token);
    EXPECT_NEAR(tokenProb.data<float>()[0], expected.probability, 1e-6);
    if (c.durations > 0) {
        EXPECT_TRUE(outputs.at("duration").sharesMemoryWith(duration));
        EXPECT_EQ(duration.data<std::int32_t>()[0], expected.duration);
    }
}

TEST_P(JointDecisionTest, ConcurrentPredictionsOnOneModelGiveTheSameResults)
{
    const auto allSteps = steps();
    // Each trace flattens every output of every step over 25 rounds, turning int32 values into
    // floats, so one vector comparison checks a whole run.
    auto run = [&] {
        std::vector<float> trace;
        for (int round = 0; round < 25; ++round) {
            for (const auto& [e, g] : allSteps) {
                const NamedTensors outputs
                    = model->predict({ { "encoder_step", column(e) }, { "decoder_step", column(g) } });
                for (const auto& [name, tensor] : outputs) {
                    for (std::int64_t i = 0; i < tensor.count(); ++i)
                        trace.push_back(tensor.type() == ElementType::int32 ? float(tensor.data<std::int32_t>()[i])
                                                                            : tensor.data<float>()[i]);
                }
            }
        }
        return trace;
    };
    // One run alone gives the reference first. Four threads then run the same sequence at once on
    // the shared model and must reproduce it exactly.
    const std::vector<float> alone = run();
    std::vector<std::vector<float>> traces(4);
    std::vector<std::thread> threads;
    for (auto& trace : traces)
        threads.emplace_back([&trace, &run] { trace = run(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& trace : traces)
        EXPECT_EQ(trace, alone);
}

INSTANTIATE_TEST_SUITE_P(Joints, JointDecisionTest,
    testing::Values(JointCase { "Tdt", 5, 0, GGML_TYPE_F32 }, JointCase { "TdtWithTopK", 5, 4, GGML_TYPE_F32 },
        JointCase { "TdtWithAllTokensInTopK", 3, V + 1, GGML_TYPE_F32 },
        JointCase { "TdtWithHalfPrecisionWeights", 5, 3, GGML_TYPE_F16 }, JointCase { "Rnnt", 0, 0, GGML_TYPE_F32 },
        JointCase { "RnntWithHalfPrecisionWeights", 0, 0, GGML_TYPE_F16 }),
    [](const testing::TestParamInfo<JointCase>& info) { return info.param.name; });

TEST(JointDecisionTieTest, EqualLogitsGoToTheFirstIndex)
{
    // All output weights zero: the logits are the output bias, with ties between tokens 2 and 4
    // (the largest), between token 1 and blank (5), and between durations 1 and 2.
    TestFolder folder;
    // Five tokens, three durations and a top-k of 6, so the top-k list holds every token including
    // blank.
    JointWeights w = JointWeights::random(5, 2, 2, 2, 3, 6, 1);
    std::fill(w.outW.begin(), w.outW.end(), 0.0f);
    // Nine biases, laid out as decide reads them: five token scores, the blank score, then three
    // duration scores.
    w.outB = { 0.0f, 1.0f, 3.0f, -1.0f, 3.0f, /*blank*/ 1.0f, /*durations*/ 0.5f, 2.0f, 2.0f };
    w.file().write(folder / "JointDecision.gguf");
    const auto model = openModel(folder / "JointDecision.gguf");

    const NamedTensors outputs = model->predict(
        { { "encoder_step", column(randomValues(2, 5)) }, { "decoder_step", column(randomValues(2, 6)) } });
    // Token logits: 0, 1, 3, -1, 3, 1 (blank).
    EXPECT_EQ(intValue(outputs, "token_id"), 2);
    // The softmax denominator over the six token scores has exp(1) twice (token 1 and blank) and
    // exp(3) twice (tokens 2 and 4).
    const double sum = std::exp(0.0) + 2 * std::exp(1.0) + 2 * std::exp(3.0) + std::exp(-1.0);
    EXPECT_NEAR(floatValue(outputs, "token_prob"), std::exp(3.0) / sum, 1e-6);
    // The duration scores 0.5, 2, 2 tie at indices 1 and 2, and the first one wins.
    EXPECT_EQ(intValue(outputs, "duration"), 1);
    const Tensor& ids = outputs.at("top_k_ids");
    EXPECT_EQ(std::vector<std::int32_t>(ids.data<std::int32_t>(), ids.data<std::int32_t>() + 6),
        (std::vector<std::int32_t> { 2, 4, 1, 5, 0, 3 }));
}

// spoil changes either the inputs or the options of an otherwise valid prediction; message is the
// expected text after the architecture prefix.
struct BadJointInput {
    std::string name;
    std::function<void(NamedTensors&, PredictionOptions&)> spoil;
    std::string message;
};

class JointDecisionInputTest : public testing::TestWithParam<BadJointInput> { };

TEST_P(JointDecisionInputTest, RejectsInputsThatDoNotFit)
{
    TestFolder folder;
    // No durations and no top-k, so the model is an rnnt joint and every message carries that
    // prefix.
    JointWeights::random(V, D, P, J, 0, 0, 3).file().write(folder / "Joint.gguf");
    const auto model = openModel(folder / "Joint.gguf");
    NamedTensors inputs { { "encoder_step", column(randomValues(D, 1)) }, { "decoder_step", column(randomValues(P, 2)) } };
    PredictionOptions options;
    GetParam().spoil(inputs, options);
    try {
        model->predict(inputs, options);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::badInput);
        EXPECT_EQ(std::string(error.what()), "audrel.rnnt_joint: " + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, JointDecisionInputTest,
    testing::Values(
        BadJointInput { "MissingDecoderStep", [](NamedTensors& in, PredictionOptions&) { in.erase("decoder_step"); },
            "missing input \"decoder_step\"" },
        BadJointInput { "EncoderStepOfAnotherWidth",
            [](NamedTensors& in, PredictionOptions&) { in["encoder_step"] = column(randomValues(D + 1, 1)); },
            "input \"encoder_step\" has shape [1, 13, 1], expected [1, 12, 1]" },
        BadJointInput { "TimeMajorDecoderStep",
            [](NamedTensors& in, PredictionOptions&) {
                // The element count is right, but the step is time-major, so only the shape is
                // wrong.
                in["decoder_step"] = Tensor::make(ElementType::float32, { 1, 1, P });
            },
            "input \"decoder_step\" has shape [1, 1, 8], expected [1, 8, 1]" },
        BadJointInput { "HalfPrecisionStep",
            [](NamedTensors& in, PredictionOptions&) {
                // The shape is right; only the element type is wrong.
                in["encoder_step"] = Tensor::make(ElementType::float16, { 1, D, 1 });
            },
            "input \"encoder_step\" is float16, expected float32" },
        BadJointInput { "DurationBackingOnAnRnntJoint",
            [](NamedTensors&, PredictionOptions& options) {
                // This backing would be valid on a TDT joint, but this model has no duration
                // output.
                options.outputBackings["duration"] = Tensor::make(ElementType::int32, { 1, 1, 1 });
            },
            "no output named \"duration\" to write into" },
        BadJointInput { "FloatTokenBacking",
            [](NamedTensors&, PredictionOptions& options) {
                // The name and shape fit, but token ids must be int32.
                options.outputBackings["token_id"] = Tensor::make(ElementType::float32, { 1, 1, 1 });
            },
            "output backing \"token_id\" is float32, expected int32" }),
    [](const testing::TestParamInfo<BadJointInput>& info) { return info.param.name; });
