/*
 * Checks the RNN-T predictor model against PredictorWeights::step: the fixture writes a two-layer
 * LSTM with 7 tokens plus blank to a GGUF file, opens it with one thread and feeds one token per
 * prediction together with the state h_in/c_in. The tests compare outputs with the
 * double-precision reference to 1e-6, feed the state back through output backings that are also
 * the inputs, write into strided and reversed backings, and run four threads on one model. They
 * also check that each malformed input raises a badInput ModelError with an exact message, and
 * that a rejected token leaves the state unchanged.
 */
#include "GgufBuilder.h"
#include "ReferenceNetworks.h"

#include "audrel/ml/Model.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace audrel::ml;

namespace {

// V ordinary tokens with blank as token V = 7, embedding width E, hidden width H and L layers; the
// expected error messages quote these numbers, e.g. [2, 1, 6] and 0...7.
constexpr int V = 7, E = 5, H = 6, L = 2;

// Sets only element 0; every shape passed here has exactly one element.
Tensor int32Tensor(std::vector<std::int64_t> shape, std::int32_t value)
{
    Tensor tensor = Tensor::make(ElementType::int32, std::move(shape));
    tensor.data<std::int32_t>()[0] = value;
    return tensor;
}

// Writes values.size() floats from the start of the new tensor's data, so values must not hold
// more than the tensor's count.
Tensor floatTensor(std::vector<std::int64_t> shape, const std::vector<float>& values)
{
    Tensor tensor = Tensor::make(ElementType::float32, std::move(shape));
    std::copy(values.begin(), values.end(), tensor.data<float>());
    return tensor;
}

// Reads count() consecutive floats from the data pointer, ignoring any strides.
std::vector<float> contents(const Tensor& tensor)
{
    std::vector<float> values(static_cast<std::size_t>(tensor.count()));
    std::copy_n(tensor.data<float>(), values.size(), values.begin());
    return values;
}

// An ASSERT failure here returns only from this helper, not from the calling test; the tolerance
// is absolute, against the double reference.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << "[" << i << "]";
}

// The last H values of an [L*H] state: the top layer's h, which the model emits as "decoder".
std::vector<double> lastLayer(const std::vector<double>& state)
{
    return { state.end() - H, state.end() };
}

class RnntPredictorTest : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test writes and opens its own file with
    // the weights of seed 11.
    RnntPredictorTest()
        : weights(PredictorWeights::random(V, E, H, L, 11))
    {
        weights.file().write(folder / "Decoder.gguf");
        model = openModel(folder / "Decoder.gguf", { .threads = 1 });
    }

    // targets holds one token of shape [1, 1], and target_length must be 1: each call is one LSTM
    // step.
    NamedTensors stepInputs(std::int32_t token, const Tensor& h, const Tensor& c) const
    {
        return { { "targets", int32Tensor({ 1, 1 }, token) }, { "target_length", int32Tensor({ 1 }, 1) }, { "h_in", h },
            { "c_in", c } };
    }

    TestFolder folder;
    PredictorWeights weights;
    std::shared_ptr<Model> model;
    // c0 is drawn with scale 2, so the cell state starts in [-2, 2) while h0 starts in [-0.5,
    // 0.5).
    const std::vector<float> h0 = randomValues(L * H, 100);
    const std::vector<float> c0 = randomValues(L * H, 101, 2.0f);
};

} // namespace

TEST_F(RnntPredictorTest, DescribesItsInputsAndOutputs)
{
    EXPECT_EQ(model->architecture(), "audrel.rnnt_predictor");
    EXPECT_EQ(model->inputNames(), (std::vector<std::string> { "targets", "target_length", "h_in", "c_in" }));
    EXPECT_EQ(model->outputNames(), (std::vector<std::string> { "decoder", "h_out", "c_out" }));
}

class RnntPredictorTokenTest : public RnntPredictorTest, public testing::WithParamInterface<int> { };

TEST_P(RnntPredictorTokenTest, OneStepMatchesTheLstmDefinition)
{
    const int token = GetParam();
    const NamedTensors outputs
        = model->predict(stepInputs(token, floatTensor({ L, 1, H }, h0), floatTensor({ L, 1, H }, c0)));
    const PredictorWeights::Step expected = weights.step(token, h0, c0);

    // The decoder output has shape [1, H, 1], while both states keep the [L, 1, H] layout of their
    // inputs.
    ASSERT_EQ(outputs.at("decoder").shape(), (std::vector<std::int64_t> { 1, H, 1 }));
    ASSERT_EQ(outputs.at("h_out").shape(), (std::vector<std::int64_t> { L, 1, H }));
    ASSERT_EQ(outputs.at("c_out").shape(), (std::vector<std::int64_t> { L, 1, H }));
    expectNear(contents(outputs.at("decoder")), lastLayer(expected.h), "decoder");
    expectNear(contents(outputs.at("h_out")), expected.h, "h_out");
    expectNear(contents(outputs.at("c_out")), expected.c, "c_out");
}

// The first token, the last ordinary one, and blank (V), which also starts decoding.
INSTANTIATE_TEST_SUITE_P(Tokens, RnntPredictorTokenTest, testing::Values(0, V - 1, V));

// h and c are both the inputs and the backings of h_out/c_out, so each call overwrites the state
// it has just read. The reference starts from zeros, which the first check requires of the freshly
// made h and c.
TEST_F(RnntPredictorTest, WritesTheStateInPlaceIntoBackingsThatAreItsInputs)
{
    // The decoder's loop: one pair of state tensors, read as h_in/c_in and written as h_out/c_out.
    const Tensor h = Tensor::make(ElementType::float32, { L, 1, H });
    const Tensor c = Tensor::make(ElementType::float32, { L, 1, H });
    const Tensor decoder = Tensor::make(ElementType::float32, { 1, H, 1 });
    PredictionOptions options;
    options.outputBackings = { { "h_out", h }, { "c_out", c }, { "decoder", decoder } };

    std::vector<float> hExpected(L * H, 0.0f), cExpected(L * H, 0.0f);
    // Starts with blank, as decoding does, then repeats token 3 so that one step begins from a
    // state the earlier steps built.
    for (int token : { V, 3, 0, 3 }) {
        const NamedTensors outputs = model->predict(stepInputs(token, h, c), options);
        EXPECT_TRUE(outputs.at("h_out").sharesMemoryWith(h));
        EXPECT_TRUE(outputs.at("c_out").sharesMemoryWith(c));
        EXPECT_TRUE(outputs.at("decoder").sharesMemoryWith(decoder));

        const PredictorWeights::Step expected = weights.step(token, hExpected, cExpected);
        expectNear(contents(h), expected.h, "h");
        expectNear(contents(c), expected.c, "c");
        expectNear(contents(decoder), lastLayer(expected.h), "decoder");
        // The next reference step continues from what the model wrote, so each step is checked on
        // its own and the two computations cannot drift apart over the loop.
        hExpected = contents(h);
        cExpected = contents(c);
    }
}

TEST_F(RnntPredictorTest, FollowsTheStridesOfInputsAndBackings)
{
    // The state interleaved with other values: element (l, 0, j) at 20·l + 3·j + 1.
    std::vector<float> hMemory(L * 20, -9.0f), cMemory(L * 20, -9.0f);
    for (int l = 0; l < L; ++l) {
        for (int j = 0; j < H; ++j) {
            hMemory[l * 20 + 3 * j + 1] = h0[l * H + j];
            cMemory[l * 20 + 3 * j + 1] = c0[l * H + j];
        }
    }
    // Strides are in elements: element (l, 0, j) sits 20·l + 3·j past hMemory + 1, e.g. l = 1, j =
    // 2 at hMemory[27]; stride 0 is on the dimension of size 1.
    const Tensor h = Tensor::wrap(hMemory.data() + 1, ElementType::float32, { L, 1, H }, { 20, 0, 3 });
    const Tensor c = Tensor::wrap(cMemory.data() + 1, ElementType::float32, { L, 1, H }, { 20, 0, 3 });
    // The prediction output lands in every second float of a larger buffer, backwards.
    std::vector<float> decoderMemory(2 * H, -9.0f);
    // The base is index 2·(H − 1) = 10 and the stride along H is -2, so element j lands at 10 −
    // 2j: j = 0 at 10 and j = 5 at 0. The last dimension has size 1, so its stride 7 is never
    // stepped.
    const Tensor decoder
        = Tensor::wrap(decoderMemory.data() + 2 * (H - 1), ElementType::float32, { 1, H, 1 }, { 0, -2, 7 });
    PredictionOptions options;
    options.outputBackings = { { "h_out", h }, { "c_out", c }, { "decoder", decoder } };

    // Token 2, with the strided h and c as inputs and as backings, so the state is read and
    // written through the same gaps.
    model->predict(stepInputs(2, h, c), options);

    const PredictorWeights::Step expected = weights.step(2, h0, c0);
    for (int l = 0; l < L; ++l) {
        for (int j = 0; j < H; ++j) {
            EXPECT_NEAR(hMemory[l * 20 + 3 * j + 1], expected.h[l * H + j], 1e-6);
            EXPECT_NEAR(cMemory[l * 20 + 3 * j + 1], expected.c[l * H + j], 1e-6);
            // Index 20·l + 3·j lies one before each element and must keep its filler.
            EXPECT_EQ(hMemory[l * 20 + 3 * j], -9.0f); // untouched between the elements
        }
    }
    for (int j = 0; j < H; ++j) {
        EXPECT_NEAR(decoderMemory[2 * (H - 1 - j)], expected.h[(L - 1) * H + j], 1e-6);
        // Only even indices are written; every odd index must keep -9.
        EXPECT_EQ(decoderMemory[2 * j + 1], -9.0f);
    }
}

// Each thread has its own state tensors and compares with a single-threaded run by EXPECT_EQ, so
// results must be bitwise identical, not just close: 50 rounds of 8 tokens of H values each.
TEST_F(RnntPredictorTest, ConcurrentPredictionsOnOneModelGiveTheSameResults)
{
    // Four decoders, each with its own state, running the same token sequence on one model.
    const std::vector<int> tokens { V, 1, 4, 4, 6, 0, 2, V - 1 };
    auto decode = [&] {
        const Tensor h = Tensor::make(ElementType::float32, { L, 1, H });
        const Tensor c = Tensor::make(ElementType::float32, { L, 1, H });
        PredictionOptions options;
        options.outputBackings = { { "h_out", h }, { "c_out", c } };
        std::vector<float> trace;
        for (int round = 0; round < 50; ++round) {
            for (int token : tokens) {
                const NamedTensors outputs = model->predict(stepInputs(token, h, c), options);
                const std::vector<float> decoder = contents(outputs.at("decoder"));
                trace.insert(trace.end(), decoder.begin(), decoder.end());
            }
        }
        return trace;
    };
    const std::vector<float> alone = decode();
    std::vector<std::vector<float>> traces(4);
    std::vector<std::thread> threads;
    for (auto& trace : traces)
        threads.emplace_back([&trace, &decode] { trace = decode(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& trace : traces)
        EXPECT_EQ(trace, alone);
}

// name becomes the test's name through the generator at the end of the instantiation; spoil edits
// the inputs or options; message is the text after "audrel.rnnt_predictor: ".
struct BadPredictorInput {
    std::string name;
    std::function<void(NamedTensors&, PredictionOptions&)> spoil;
    std::string message;
};

class RnntPredictorInputTest : public RnntPredictorTest, public testing::WithParamInterface<BadPredictorInput> { };

TEST_P(RnntPredictorInputTest, RejectsInputsThatDoNotFit)
{
    // Starting from valid inputs makes each case break one thing only; an exception other than
    // ModelError leaves the try block uncaught and fails the test.
    NamedTensors inputs = stepInputs(1, floatTensor({ L, 1, H }, h0), floatTensor({ L, 1, H }, c0));
    PredictionOptions options;
    GetParam().spoil(inputs, options);
    try {
        model->predict(inputs, options);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::badInput);
        EXPECT_EQ(std::string(error.what()), "audrel.rnnt_predictor: " + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, RnntPredictorInputTest,
    testing::Values(
        BadPredictorInput { "MissingTargets", [](NamedTensors& in, PredictionOptions&) { in.erase("targets"); },
            "missing input \"targets\"" },
        BadPredictorInput { "MissingCellState", [](NamedTensors& in, PredictionOptions&) { in.erase("c_in"); },
            "missing input \"c_in\"" },
        BadPredictorInput { "EmptyTensor", [](NamedTensors& in, PredictionOptions&) { in["h_in"] = Tensor(); },
            "input \"h_in\" holds no tensor" },
        BadPredictorInput { "FloatTargets",
            [](NamedTensors& in, PredictionOptions&) { in["targets"] = Tensor::make(ElementType::float32, { 1, 1 }); },
            "input \"targets\" is float32, expected int32" },
        BadPredictorInput { "StateOfOneLayer",
            [](NamedTensors& in, PredictionOptions&) { in["h_in"] = Tensor::make(ElementType::float32, { 1, 1, H }); },
            "input \"h_in\" has shape [1, 1, 6], expected [2, 1, 6]" },
        BadPredictorInput { "TokenPastBlank",
            [](NamedTensors& in, PredictionOptions&) { in["targets"] = int32Tensor({ 1, 1 }, V + 1); },
            "token 8 is outside 0...7" },
        BadPredictorInput { "NegativeToken",
            [](NamedTensors& in, PredictionOptions&) { in["targets"] = int32Tensor({ 1, 1 }, -1); },
            "token -1 is outside 0...7" },
        BadPredictorInput { "TwoTargets",
            [](NamedTensors& in, PredictionOptions&) { in["target_length"] = int32Tensor({ 1 }, 2); },
            "target_length is 2, expected 1" },
        BadPredictorInput { "UnknownBacking",
            [](NamedTensors&, PredictionOptions& options) {
                // A backing under a name that is not among the model's outputs.
                options.outputBackings["state"] = Tensor::make(ElementType::float32, { L, 1, H });
            },
            "no output named \"state\" to write into" },
        BadPredictorInput { "BackingOfAnotherShape",
            [](NamedTensors&, PredictionOptions& options) {
                // [1, 1, H] has the decoder's element count but not its shape [1, H, 1].
                options.outputBackings["decoder"] = Tensor::make(ElementType::float32, { 1, 1, H });
            },
            "output backing \"decoder\" has shape [1, 1, 6], expected [1, 6, 1]" }),
    [](const testing::TestParamInfo<BadPredictorInput>& info) { return info.param.name; });

// Token V + 5 = 12 is out of range while h and c back the outputs; the exact equality after the
// throw requires the token to be rejected before anything is written into them.
TEST_F(RnntPredictorTest, AFailedPredictionLeavesTheStateUntouched)
{
    const Tensor h = floatTensor({ L, 1, H }, h0);
    const Tensor c = floatTensor({ L, 1, H }, c0);
    PredictionOptions options;
    options.outputBackings = { { "h_out", h }, { "c_out", c } };
    NamedTensors inputs = stepInputs(V + 5, h, c);
    EXPECT_THROW(model->predict(inputs, options), ModelError);
    EXPECT_EQ(contents(h), h0);
    EXPECT_EQ(contents(c), c0);
}
