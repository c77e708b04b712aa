/*
 * Runs a one-layer linear network through GraphCompute, over weights read from a GGUF file, and
 * checks each result against expectedLinear. The fixture writes the file into its TestFolder,
 * opens it, and keeps the weight and bias tensors. linear() builds a fresh graph in its own
 * GraphCompute, then allocates it, copies x in, runs it and reads y out, in that order. The cases
 * cover strided and reversed tensors, every compute-unit choice with several thread counts, four
 * threads at once, the one-computation-per-thread rule, and inputs of the wrong size or type.
 */
#include "GgufBuilder.h"

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/GraphCompute.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <thread>

using namespace audrel::ml;

namespace {

// y = W·x + b over weights from a file: W [3, 2] = [[1 2] [3 4] [5 6]], b = [0.5 -1 100].
class GraphComputeTest : public testing::Test {
protected:
    GraphComputeTest()
    {
        GgufBuilder("audrel.test")
            .tensor("linear.weight", { 3, 2 }, { 1, 2, 3, 4, 5, 6 })
            .tensor("linear.bias", { 3 }, { 0.5f, -1, 100 })
            .write(folder / "linear.gguf");
        file = GgufFile::open(folder / "linear.gguf", "audrel.test");
        weight = file->tensor("linear.weight", { 3, 2 });
        bias = file->tensor("linear.bias", { 3 });
    }

    // Computes W·x + b for x given as any [2] tensor, into `y` (any [3] tensor).
    void linear(const ModelConfiguration& configuration, const Tensor& x, const Tensor& y) const
    {
        GraphCompute compute(configuration);
        ggml_tensor* input = ggml_new_tensor_1d(compute.context(), GGML_TYPE_F32, 2);
        ggml_set_input(input);
        // mul_mat of the [3, 2] weight with the 2-element input gives 3 values, and the 3-element
        // bias is added to them elementwise.
        ggml_tensor* output = ggml_add(compute.context(), ggml_mul_mat(compute.context(), weight, input), bias);
        compute.allocate({ output });
        setInput(input, x);
        compute.run();
        readOutput(output, y);
    }

    TestFolder folder;
    std::shared_ptr<GgufFile> file;
    ggml_tensor* weight;
    ggml_tensor* bias;
};

// The same arithmetic as W·x + b, written out row by row in float; for example, (2, 3) gives 8.5,
// 17 and 128.
std::vector<float> expectedLinear(float x0, float x1)
{
    return { 1 * x0 + 2 * x1 + 0.5f, 3 * x0 + 4 * x1 - 1, 5 * x0 + 6 * x1 + 100 };
}

} // namespace

TEST_F(GraphComputeTest, ComputesOverFileWeightsBetweenStridedTensors)
{
    float xMemory[] = { 3, -7, 2 }; // x = [2, 3]: every second float, backwards
    // The view starts at xMemory[2] = 2 and steps back two floats to xMemory[0] = 3; the -7
    // between them is never read.
    const Tensor x = Tensor::wrap(xMemory + 2, ElementType::float32, { 2 }, { -2 });
    float yMemory[6] = {};
    // A stride of 2 over six floats puts y in yMemory[0], [2] and [4]; the check on yMemory[1]
    // shows that the gap is not written.
    const Tensor y = Tensor::wrap(yMemory, ElementType::float32, { 3 }, { 2 });
    linear({ .threads = 1 }, x, y);
    const std::vector<float> expected = expectedLinear(2, 3);
    EXPECT_EQ(std::vector<float>({ yMemory[0], yMemory[2], yMemory[4] }), expected);
    EXPECT_EQ(yMemory[1], 0.0f);
}

TEST_F(GraphComputeTest, ComputesTheSameWithEveryThreadCountAndUnit)
{
    for (ComputeUnits units : { ComputeUnits::cpuOnly, ComputeUnits::cpuAndGPU, ComputeUnits::all,
             ComputeUnits::cpuAndNeuralEngine }) {
        for (int threads : { 0, 1, 2, 3 }) {
            Tensor x = Tensor::make(ElementType::float32, { 2 });
            x.data<float>()[0] = -1.5f;
            x.data<float>()[1] = 0.25f;
            const Tensor y = Tensor::make(ElementType::float32, { 3 });
            linear({ .computeUnits = units, .threads = threads }, x, y);
            EXPECT_EQ(std::vector<float>(y.data<float>(), y.data<float>() + 3), expectedLinear(-1.5f, 0.25f));
        }
    }
}

TEST_F(GraphComputeTest, ConcurrentComputationsKeepTheirOwnInputsAndOutputs)
{
    // Each thread has its own counter, so no two threads write the same int; the counts are
    // compared only after every join.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Tensor x = Tensor::make(ElementType::float32, { 2 });
                x.data<float>()[0] = float(t);
                x.data<float>()[1] = float(i);
                const Tensor y = Tensor::make(ElementType::float32, { 3 });
                linear({ .threads = 1 }, x, y);
                if (std::vector<float>(y.data<float>(), y.data<float>() + 3) != expectedLinear(float(t), float(i)))
                    ++wrong[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// While `outer` lives, building a second GraphCompute on the same thread must fail with a runtime
// ModelError.
TEST_F(GraphComputeTest, OneComputationAtATimePerThread)
{
    GraphCompute outer({ .threads = 1 });
    try {
        GraphCompute inner({ .threads = 1 });
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::runtime);
    }
}

TEST_F(GraphComputeTest, InputOfAnotherSizeIsRefused)
{
    GraphCompute compute({ .threads = 1 });
    ggml_tensor* input = ggml_new_tensor_1d(compute.context(), GGML_TYPE_F32, 2);
    ggml_set_input(input);
    ggml_tensor* output = ggml_mul_mat(compute.context(), weight, input);
    compute.allocate({ output });
    // The graph was allocated for 2 floats, so both a 3-element float tensor and a 2-element int32
    // tensor must be refused.
    EXPECT_THROW(setInput(input, Tensor::make(ElementType::float32, { 3 })), ModelError);
    EXPECT_THROW(setInput(input, Tensor::make(ElementType::int32, { 2 })), ModelError);
}
