/*
 * Builds small LSTM predictor and joint networks from seeded uniform random weights, writes them
 * as GGUF files under the tensor names and metadata keys the model loader reads, and recomputes
 * their outputs with plain double-precision loops. A test calls random to fix the weights, then
 * file to get a file for the engine, then step or logits on the same object to get the values the
 * engine's output is compared with. Each weight vector draws from its own seed, so resizing one
 * tensor leaves the values of the others unchanged.
 */
#include "ReferenceNetworks.h"

#include <cmath>
#include <random>
#include <string>

// Values lie in [-scale, scale); the same count, seed and scale give the same values again within
// one standard library.
std::vector<float> randomValues(std::size_t count, unsigned seed, float scale)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Passes each value through ggml's float16 conversion and back, so a reference can be computed
// from exactly what a float16 tensor holds.
std::vector<float> roundedToHalf(const std::vector<float>& values)
{
    std::vector<float> rounded;
    for (float v : values)
        rounded.push_back(ggml_fp16_to_fp32(ggml_fp32_to_fp16(v)));
    return rounded;
}

// The embedding has vocab + 1 rows, the extra row being blank (token vocab). Seeds: embed uses
// seed, and layer l's four tensors use seed + 10 + l, seed + 20 + l, seed + 30 + l and seed + 40 +
// l.
PredictorWeights PredictorWeights::random(int vocab, int embedding, int hidden, int layers, unsigned seed)
{
    PredictorWeights w { vocab, embedding, hidden, layers, {}, {}, {}, {}, {} };
    w.embed = randomValues(static_cast<std::size_t>((vocab + 1) * embedding), seed);
    for (int l = 0; l < layers; ++l) {
        // Layer 0 reads the embedding and each later layer reads the hidden output of the layer
        // below, so only layer 0's input width is embedding.
        const int in = l == 0 ? embedding : hidden;
        w.wih.push_back(randomValues(static_cast<std::size_t>(4 * hidden * in), seed + 10 + l));
        w.whh.push_back(randomValues(static_cast<std::size_t>(4 * hidden * hidden), seed + 20 + l));
        w.bih.push_back(randomValues(static_cast<std::size_t>(4 * hidden), seed + 30 + l));
        w.bhh.push_back(randomValues(static_cast<std::size_t>(4 * hidden), seed + 40 + l));
    }
    return w;
}

GgufBuilder PredictorWeights::file() const
{
    // Shapes are given outer dimension first, e.g. {4H, in}, matching the row-major order of the
    // vectors; each metadata key is prefixed by the architecture name.
    GgufBuilder builder("audrel.rnnt_predictor");
    builder.u32("audrel.rnnt_predictor.vocab_size", vocab)
        .u32("audrel.rnnt_predictor.embedding_length", embedding)
        .u32("audrel.rnnt_predictor.hidden_size", hidden)
        .u32("audrel.rnnt_predictor.layer_count", layers)
        .tensor("decoder.prediction.embed.weight", { vocab + 1, embedding }, embed);
    const std::string prefix = "decoder.prediction.dec_rnn.lstm.";
    for (int l = 0; l < layers; ++l) {
        const std::string n = std::to_string(l);
        const int in = l == 0 ? embedding : hidden;
        builder.tensor(prefix + "weight_ih_l" + n, { 4 * hidden, in }, wih[l])
            .tensor(prefix + "weight_hh_l" + n, { 4 * hidden, hidden }, whh[l])
            .tensor(prefix + "bias_ih_l" + n, { 4 * hidden }, bih[l])
            .tensor(prefix + "bias_hh_l" + n, { 4 * hidden }, bhh[l]);
    }
    return builder;
}

// h and c hold every layer's state back to back, H values per layer, and token selects a row of
// embed, so it must lie in 0..vocab. Each layer sums both biases and both products in double, then
// reads the gates in the order i, f, g, o from rows [0,H), [H,2H), [2H,3H), [3H,4H).
PredictorWeights::Step PredictorWeights::step(int token, const std::vector<float>& h, const std::vector<float>& c) const
{
    auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    const int H = hidden;
    // Out starts as a copy of the old state and is overwritten layer by layer; the gate sums read
    // h and c, not out, so a layer's update never feeds back into itself.
    Step out { std::vector<double>(h.begin(), h.end()), std::vector<double>(c.begin(), c.end()) };
    // Row token of the [vocab+1, embedding] table, e.g. token 3 with embedding 5 takes elements 15
    // to 19.
    std::vector<double> x(embed.begin() + token * embedding, embed.begin() + (token + 1) * embedding);
    for (int l = 0; l < layers; ++l) {
        const int in = static_cast<int>(x.size());
        std::vector<double> gates(4 * H);
        for (int r = 0; r < 4 * H; ++r) {
            double sum = double(bih[l][r]) + bhh[l][r];
            for (int k = 0; k < in; ++k)
                sum += double(wih[l][r * in + k]) * x[k];
            for (int k = 0; k < H; ++k)
                sum += double(whh[l][r * H + k]) * h[l * H + k];
            gates[r] = sum;
        }
        for (int j = 0; j < H; ++j) {
            const double i = sigmoid(gates[j]);
            const double f = sigmoid(gates[H + j]);
            const double g = std::tanh(gates[2 * H + j]);
            const double o = sigmoid(gates[3 * H + j]);
            // The new cell state is f·c + i·g, and the new hidden state o·tanh of that new cell
            // state.
            out.c[l * H + j] = f * c[l * H + j] + i * g;
            out.h[l * H + j] = o * std::tanh(out.c[l * H + j]);
        }
        // The layer's new h becomes the next layer's input, so x shrinks or grows from embedding
        // to hidden values after layer 0.
        x.assign(out.h.begin() + l * H, out.h.begin() + (l + 1) * H);
    }
    return out;
}

JointWeights JointWeights::random(
    int vocab, int encoderDim, int predictorDim, int jointDim, int durations, int topK, unsigned seed)
{
    // The vocab tokens, blank, then one logit per duration, e.g. vocab 7 with 4 durations gives
    // 12.
    const int logits = vocab + 1 + durations;
    JointWeights w { vocab, encoderDim, predictorDim, jointDim, durations, topK, {}, {}, {}, {}, {}, {} };
    w.encW = randomValues(static_cast<std::size_t>(jointDim * encoderDim), seed);
    w.encB = randomValues(static_cast<std::size_t>(jointDim), seed + 1);
    w.predW = randomValues(static_cast<std::size_t>(jointDim * predictorDim), seed + 2);
    w.predB = randomValues(static_cast<std::size_t>(jointDim), seed + 3);
    w.outW = randomValues(static_cast<std::size_t>(logits * jointDim), seed + 4);
    w.outB = randomValues(static_cast<std::size_t>(logits), seed + 5);
    return w;
}

GgufBuilder JointWeights::file(ggml_type type) const
{
    // Nonzero durations select the TDT architecture, and every metadata key takes its name as
    // prefix. Only the three weight matrices are passed `type`; the biases are written without it.
    const std::string arch = durations > 0 ? "audrel.tdt_joint" : "audrel.rnnt_joint";
    GgufBuilder builder(arch);
    builder.u32(arch + ".vocab_size", vocab)
        .u32(arch + ".encoder_dim", encoderDim)
        .u32(arch + ".predictor_dim", predictorDim)
        .u32(arch + ".joint_dim", jointDim)
        .tensor("joint.enc.weight", { jointDim, encoderDim }, encW, type)
        .tensor("joint.enc.bias", { jointDim }, encB)
        .tensor("joint.pred.weight", { jointDim, predictorDim }, predW, type)
        .tensor("joint.pred.bias", { jointDim }, predB)
        .tensor("joint.joint_net.2.weight", { vocab + 1 + durations, jointDim }, outW, type)
        .tensor("joint.joint_net.2.bias", { vocab + 1 + durations }, outB);
    if (durations > 0) {
        // Bins are 0, 1, ..., durations - 1, e.g. 4 durations give [0, 1, 2, 3]; the bins and
        // top_k are written only for TDT.
        std::vector<std::uint32_t> bins;
        for (int d = 0; d < durations; ++d)
            bins.push_back(static_cast<std::uint32_t>(d));
        builder.u32Array(arch + ".durations", bins).u32(arch + ".top_k", topK);
    }
    return builder;
}

// e must hold encoderDim values and g predictorDim; both projections go into one double
// accumulator per joint unit before the ReLU.
std::vector<double> JointWeights::logits(const std::vector<float>& e, const std::vector<float>& g) const
{
    std::vector<double> hidden(jointDim);
    for (int j = 0; j < jointDim; ++j) {
        double sum = double(encB[j]) + predB[j];
        for (int k = 0; k < encoderDim; ++k)
            sum += double(encW[j * encoderDim + k]) * e[k];
        for (int k = 0; k < predictorDim; ++k)
            sum += double(predW[j * predictorDim + k]) * g[k];
        hidden[j] = std::max(sum, 0.0);
    }
    const int count = vocab + 1 + durations;
    std::vector<double> out(count);
    for (int o = 0; o < count; ++o) {
        double sum = outB[o];
        for (int j = 0; j < jointDim; ++j)
            sum += double(outW[o * jointDim + j]) * hidden[j];
        out[o] = sum;
    }
    return out;
}
