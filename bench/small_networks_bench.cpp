// One step of the full-size prediction network (V 8192, 2 × 640 LSTM) and TDT joint (D 1024,
// P = J = 640, V+1+5 logits), as the networks run it (plain loops over the mapped float32
// weights) and as a ggml graph built per step over the same weights, with 1 and 2 threads.
// Run: build/bench/lirra-small-networks-bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <ggml.h>
#include <gguf.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/GraphCompute.h"
#include "audrel/ml/Model.h"

namespace {

using namespace audrel::ml;

// Full-size geometry: the embedding has V + 1 rows, and the joint emits V + 1 + durations = 8198
// logits.
constexpr int V = 8192, E = 640, H = 640, L = 2;
constexpr int D = 1024, P = 640, J = 640, durations = 5;

// Uniform values in ±0.05; the seed makes each tensor's values repeatable across runs and
// processes.
std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.05f, 0.05f);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Writes a file of random float32 tensors; shapes in PyTorch order.
class FileWriter {
public:
    // The 256 MiB context allocates tensor data (no_alloc is false) and keeps every tensor of one
    // file alive until destruction, after the write. The larger file here, the predictor, needs
    // about 47 MB.
    explicit FileWriter(const std::string& architecture)
        : data_(ggml_init({ std::size_t(256) << 20, nullptr, false }))
        , gguf_(gguf_init_empty())
    {
        gguf_set_val_str(gguf_, "general.architecture", architecture.c_str());
        gguf_set_val_u32(gguf_, "audrel.format_version", 1);
    }
    ~FileWriter()
    {
        gguf_free(gguf_);
        ggml_free(data_);
    }
    void u32(const std::string& key, std::uint32_t value) { gguf_set_val_u32(gguf_, key.c_str(), value); }
    // Writes the array 0, 1, …, count − 1, e.g. {0, 1, 2, 3, 4} for five.
    void durations(const std::string& key, int count)
    {
        std::vector<std::uint32_t> values;
        for (int i = 0; i < count; ++i)
            values.push_back(i);
        gguf_set_arr_data(gguf_, key.c_str(), GGUF_TYPE_UINT32, values.data(), values.size());
    }
    // Shapes come in PyTorch order, rows first, and ggml takes them reversed, so ne0 is cols. A
    // cols of 0 makes a 1-D tensor of rows values.
    void tensor(const std::string& name, std::int64_t rows, std::int64_t cols = 0)
    {
        ggml_tensor* t = cols == 0 ? ggml_new_tensor_1d(data_, GGML_TYPE_F32, rows)
                                   : ggml_new_tensor_2d(data_, GGML_TYPE_F32, cols, rows);
        // seed_ increases per tensor, so the tensors differ from each other but a file's contents
        // are the same on every run.
        const std::vector<float> values = randomValues(ggml_nelements(t), seed_++);
        std::copy(values.begin(), values.end(), static_cast<float*>(t->data));
        ggml_set_name(t, name.c_str());
        gguf_add_tensor(gguf_, t);
    }
    void write(const std::filesystem::path& path) { gguf_write_to_file(gguf_, path.c_str(), false); }

private:
    ggml_context* data_;
    gguf_context* gguf_;
    unsigned seed_ = 1;
};

// One folder per process, named by process id and created on first use; main removes it after all
// benchmarks.
std::filesystem::path folder()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("lirra-small-networks-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

// The function-local static writes the file once, on first use; later benchmarks and repetitions
// reuse it.
std::filesystem::path predictorFile()
{
    static const std::filesystem::path path = [] {
        FileWriter w("audrel.rnnt_predictor");
        w.u32("audrel.rnnt_predictor.vocab_size", V);
        w.u32("audrel.rnnt_predictor.embedding_length", E);
        w.u32("audrel.rnnt_predictor.hidden_size", H);
        w.u32("audrel.rnnt_predictor.layer_count", L);
        w.tensor("decoder.prediction.embed.weight", V + 1, E);
        for (int l = 0; l < L; ++l) {
            const std::string n = std::to_string(l);
            // Layer 0 reads the E-wide embedding, and later layers read the H-wide output of the
            // layer below. Each weight stacks the four gates, hence 4 × H rows.
            w.tensor("decoder.prediction.dec_rnn.lstm.weight_ih_l" + n, 4 * H, l == 0 ? E : H);
            w.tensor("decoder.prediction.dec_rnn.lstm.weight_hh_l" + n, 4 * H, H);
            w.tensor("decoder.prediction.dec_rnn.lstm.bias_ih_l" + n, 4 * H);
            w.tensor("decoder.prediction.dec_rnn.lstm.bias_hh_l" + n, 4 * H);
        }
        w.write(folder() / "Decoder.gguf");
        return folder() / "Decoder.gguf";
    }();
    return path;
}

std::filesystem::path jointFile()
{
    static const std::filesystem::path path = [] {
        FileWriter w("audrel.tdt_joint");
        w.u32("audrel.tdt_joint.vocab_size", V);
        w.u32("audrel.tdt_joint.encoder_dim", D);
        w.u32("audrel.tdt_joint.predictor_dim", P);
        w.u32("audrel.tdt_joint.joint_dim", J);
        w.u32("audrel.tdt_joint.top_k", 0);
        w.durations("audrel.tdt_joint.durations", durations);
        w.tensor("joint.enc.weight", J, D);
        w.tensor("joint.enc.bias", J);
        w.tensor("joint.pred.weight", J, P);
        w.tensor("joint.pred.bias", J);
        w.tensor("joint.joint_net.2.weight", V + 1 + durations, J);
        w.tensor("joint.joint_net.2.bias", V + 1 + durations);
        w.write(folder() / "JointDecision.gguf");
        return folder() / "JointDecision.gguf";
    }();
    return path;
}

// A [1, n, 1] float32 column of random values. The loop and graph joint benchmarks use the same
// seeds, 7 and 8, so they compute on the same inputs.
Tensor column(int n, unsigned seed)
{
    Tensor t = Tensor::make(ElementType::float32, { 1, n, 1 });
    const std::vector<float> values = randomValues(n, seed);
    std::copy(values.begin(), values.end(), t.data<float>());
    return t;
}

void predictorLoops(benchmark::State& state)
{
    // The same tensors h and c serve as inputs and as output backings, so each step feeds its new
    // state into the next one.
    const auto model = openModel(predictorFile(), { .threads = 1 });
    const Tensor h = Tensor::make(ElementType::float32, { L, 1, H });
    const Tensor c = Tensor::make(ElementType::float32, { L, 1, H });
    Tensor targets = Tensor::make(ElementType::int32, { 1, 1 });
    Tensor length = Tensor::make(ElementType::int32, { 1 });
    length.data<std::int32_t>()[0] = 1;
    PredictionOptions options;
    options.outputBackings = { { "h_out", h }, { "c_out", c } };
    int token = 0;
    for (auto _ : state) {
        targets.data<std::int32_t>()[0] = token;
        // 997 and 8193 share no factor, so the token steps through all 8193 embedding rows before
        // repeating, rather than reusing one cached row.
        token = (token + 997) % (V + 1);
        benchmark::DoNotOptimize(
            model->predict({ { "targets", targets }, { "target_length", length }, { "h_in", h }, { "c_in", c } }, options));
    }
}

// The same step as one ggml graph: get_rows, then per layer two mul_mats, the gate views and
// the element-wise LSTM update.
void predictorGraph(benchmark::State& state)
{
    // Shapes are given in PyTorch order, as in the file.
    const auto file = GgufFile::open(predictorFile(), "audrel.rnnt_predictor");
    ggml_tensor* embed = file->tensor("decoder.prediction.embed.weight", { V + 1, E });
    std::vector<ggml_tensor*> wih, whh, bih, bhh;
    for (int l = 0; l < L; ++l) {
        const std::string n = std::to_string(l);
        wih.push_back(file->tensor("decoder.prediction.dec_rnn.lstm.weight_ih_l" + n, { 4 * H, l == 0 ? E : H }));
        whh.push_back(file->tensor("decoder.prediction.dec_rnn.lstm.weight_hh_l" + n, { 4 * H, H }));
        bih.push_back(file->tensor("decoder.prediction.dec_rnn.lstm.bias_ih_l" + n, { 4 * H }));
        bhh.push_back(file->tensor("decoder.prediction.dec_rnn.lstm.bias_hh_l" + n, { 4 * H }));
    }
    const ModelConfiguration configuration { .threads = static_cast<int>(state.range(0)) };
    const Tensor hState = Tensor::make(ElementType::float32, { L, 1, H });
    const Tensor cState = Tensor::make(ElementType::float32, { L, 1, H });
    Tensor token = Tensor::make(ElementType::int32, { 1 });
    int next = 0;
    for (auto _ : state) {
        token.data<std::int32_t>()[0] = next;
        next = (next + 997) % (V + 1);
        // A fresh GraphCompute is made each step, so building and allocating the graph is part of
        // the measured time.
        GraphCompute compute(configuration);
        ggml_context* ctx = compute.context();
        ggml_tensor* tokenIn = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 1);
        ggml_tensor* hIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, H, L);
        ggml_tensor* cIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, H, L);
        ggml_set_input(tokenIn);
        ggml_set_input(hIn);
        ggml_set_input(cIn);
        // get_rows yields an [E, 1] tensor, which is reshaped to a plain vector before the first
        // product.
        ggml_tensor* x = ggml_get_rows(ctx, embed, tokenIn);
        std::vector<ggml_tensor*> hOut, cOut;
        for (int l = 0; l < L; ++l) {
            // Layer l's state is the l-th run of H floats in the [H, L] input.
            ggml_tensor* h = ggml_view_1d(ctx, hIn, H, l * H * sizeof(float));
            ggml_tensor* c = ggml_view_1d(ctx, cIn, H, l * H * sizeof(float));
            ggml_tensor* gates = ggml_add(ctx, ggml_add(ctx, ggml_mul_mat(ctx, wih[l], ggml_reshape_1d(ctx, x, ggml_nelements(x))), bih[l]),
                ggml_add(ctx, ggml_mul_mat(ctx, whh[l], h), bhh[l]));
            // The gate views follow PyTorch's order: input, forget, cell candidate, output. The
            // update is c2 = σ(f)·c + σ(i)·tanh(g) and h2 = σ(o)·tanh(c2).
            auto gate = [&](int k) { return ggml_view_1d(ctx, gates, H, k * H * sizeof(float)); };
            ggml_tensor* c2 = ggml_add(ctx, ggml_mul(ctx, ggml_sigmoid(ctx, gate(1)), c),
                ggml_mul(ctx, ggml_sigmoid(ctx, gate(0)), ggml_tanh(ctx, gate(2))));
            ggml_tensor* h2 = ggml_mul(ctx, ggml_sigmoid(ctx, gate(3)), ggml_tanh(ctx, c2));
            hOut.push_back(h2);
            cOut.push_back(c2);
            x = h2;
        }
        // Joins exactly two layers, so this graph depends on L being 2.
        ggml_tensor* hAll = ggml_concat(ctx, hOut[0], hOut[1], 0);
        ggml_tensor* cAll = ggml_concat(ctx, cOut[0], cOut[1], 0);
        // Inputs are copied only after allocate has given the graph tensors their memory.
        compute.allocate({ hAll, cAll });
        setInput(tokenIn, token);
        setInput(hIn, hState);
        setInput(cIn, cState);
        compute.run();
        // The new state is read back into hState and cState, which the next iteration feeds in.
        readOutput(hAll, hState);
        readOutput(cAll, cState);
    }
}

void jointLoops(benchmark::State& state)
{
    // Static, so the two- and four-thread runs share one model, with each thread predicting on its
    // own inputs.
    static const auto model = openModel(jointFile(), { .threads = 1 }); // shared by the benchmark threads
    const NamedTensors inputs { { "encoder_step", column(D, 7) }, { "decoder_step", column(P, 8) } };
    for (auto _ : state)
        benchmark::DoNotOptimize(model->predict(inputs));
}

// The joint's logits as a ggml graph; the decision head stays in C++ (the same code path).
void jointGraph(benchmark::State& state)
{
    const auto file = GgufFile::open(jointFile(), "audrel.tdt_joint");
    ggml_tensor* encW = file->tensor("joint.enc.weight", { J, D });
    ggml_tensor* encB = file->tensor("joint.enc.bias", { J });
    ggml_tensor* predW = file->tensor("joint.pred.weight", { J, P });
    ggml_tensor* predB = file->tensor("joint.pred.bias", { J });
    ggml_tensor* outW = file->tensor("joint.joint_net.2.weight", { V + 1 + durations, J });
    ggml_tensor* outB = file->tensor("joint.joint_net.2.bias", { V + 1 + durations });
    const ModelConfiguration configuration { .threads = static_cast<int>(state.range(0)) };
    const Tensor e = column(D, 7);
    const Tensor g = column(P, 8);
    const Tensor logits = Tensor::make(ElementType::float32, { V + 1 + durations });
    for (auto _ : state) {
        GraphCompute compute(configuration);
        ggml_context* ctx = compute.context();
        ggml_tensor* eIn = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, D);
        ggml_tensor* gIn = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, P);
        ggml_set_input(eIn);
        ggml_set_input(gIn);
        // hidden = relu(encW·e + encB + predW·g + predB) is J wide; out then projects it to the
        // 8198 logits.
        ggml_tensor* hidden = ggml_relu(ctx,
            ggml_add(ctx, ggml_add(ctx, ggml_mul_mat(ctx, encW, eIn), encB), ggml_add(ctx, ggml_mul_mat(ctx, predW, gIn), predB)));
        ggml_tensor* out = ggml_add(ctx, ggml_mul_mat(ctx, outW, hidden), outB);
        compute.allocate({ out });
        setInput(eIn, e);
        setInput(gIn, g);
        compute.run();
        readOutput(out, logits);
        // Reading one logit keeps the copy-out from being optimized away.
        benchmark::DoNotOptimize(logits.data<float>()[0]);
    }
}

} // namespace

BENCHMARK(predictorLoops)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The argument is the number of ggml threads. UseRealTime reports wall time rather than the
// calling thread's CPU time.
BENCHMARK(predictorGraph)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(jointLoops)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(jointGraph)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Four decoders sharing one model on this machine's cores, as long recordings run them.
BENCHMARK(jointLoops)->Threads(2)->Threads(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The generated files are shared through the statics, so they are removed only after every
    // benchmark has run.
    std::filesystem::remove_all(folder());
    return 0;
}
