/*
 * Runs one step of a stacked-LSTM prediction network: a token's embedding row goes through each
 * layer in turn, and each layer's new hidden state becomes the next layer's input. The constructor
 * loads the embedding and every layer's weights once as FloatMatrix objects and folds each layer's
 * two bias vectors into one. predict reads the token and the whole incoming hidden and cell state
 * into a per-thread scratch buffer. It updates that state layer by layer, then writes the top
 * layer's hidden state as "decoder" together with the full new state.
 */
#include "audrel/ml/networks/RnntPredictor.h"

#include "audrel/ml/PredictionIo.h"
#include "audrel/ml/networks/FloatMatrix.h"
#include "modelformat/ModelFolderLayout.h"

#include <cmath>

namespace audrel::ml {

namespace {

constexpr const char* architectureName = lirra::modelformat::architecture::rnntPredictor.data();

struct LstmLayer {
    FloatMatrix inputWeights;  // [4H, in], gates in the order i, f, g, o
    FloatMatrix hiddenWeights; // [4H, H]
    std::vector<float> bias;   // bias_ih + bias_hh [4H]
};

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// One step is a few matrix-vector products whose float32 weights (26 MB at full size) stream
// from memory once, so it runs as plain loops on the calling thread. A ggml graph per step is
// no faster with one thread and far slower with two on a busy machine, and long recordings
// already run up to four decoders at once (bench/small_networks_bench.cpp).
class RnntPredictor final : public Model {
public:
    explicit RnntPredictor(std::shared_ptr<const GgufFile> file)
        : vocabSize_(file->u32("vocab_size"))
        , embeddingLength_(file->u32("embedding_length"))
        , hiddenSize_(file->u32("hidden_size"))
        , layerCount_(file->u32("layer_count"))
    {
        // At least one layer is required: the "decoder" output is taken from layer layerCount_ -
        // 1.
        if (layerCount_ < 1)
            throw ModelError(ModelError::Kind::wrongShape, file->path().string() + ": layer_count is 0");
        // The four gates i, f, g, o are stacked, H values each, so with H = 640 a layer has 2560
        // gate rows.
        const std::int64_t gates = 4 * hiddenSize_;
        // V+1 rows, so every token predict accepts (0 through V inclusive) has an embedding.
        embedding_ = FloatMatrix(file, "decoder.prediction.embed.weight", { vocabSize_ + 1, embeddingLength_ });
        for (std::int64_t l = 0; l < layerCount_; ++l) {
            const std::string suffix = "_l" + std::to_string(l);
            const std::string prefix = "decoder.prediction.dec_rnn.lstm.";
            // Layer 0 reads the E-value embedding; every later layer reads the previous layer's
            // H-value hidden state.
            const std::int64_t inputs = l == 0 ? embeddingLength_ : hiddenSize_;
            LstmLayer layer {
                FloatMatrix(file, prefix + "weight_ih" + suffix, { gates, inputs }),
                FloatMatrix(file, prefix + "weight_hh" + suffix, { gates, hiddenSize_ }),
                {},
            };
            // Both biases feed the same gate sums, so adding them once here gives the same result
            // as adding each one per step.
            const FloatMatrix inputBias(file, prefix + "bias_ih" + suffix, { gates });
            const FloatMatrix hiddenBias(file, prefix + "bias_hh" + suffix, { gates });
            layer.bias.resize(static_cast<std::size_t>(gates));
            for (std::int64_t j = 0; j < gates; ++j)
                layer.bias[j] = inputBias.row(0)[j] + hiddenBias.row(0)[j];
            layers_.push_back(std::move(layer));
        }
    }

    std::string architecture() const override { return architectureName; }
    const std::vector<std::string>& inputNames() const override { return inputNames_; }
    const std::vector<std::string>& outputNames() const override { return outputNames_; }

    NamedTensors predict(const NamedTensors& inputs, const PredictionOptions& options) const override
    {
        const PredictionIo io(architectureName, inputs, options, outputNames_);
        const std::vector<std::int64_t> stateShape { layerCount_, 1, hiddenSize_ };
        const Tensor& targets = io.input("targets", ElementType::int32, { 1, 1 });
        const Tensor& targetLength = io.input("target_length", ElementType::int32, { 1 });
        const Tensor& hiddenIn = io.input("h_in", ElementType::float32, stateShape);
        const Tensor& cellIn = io.input("c_in", ElementType::float32, stateShape);

        std::int32_t token = 0;
        std::int32_t length = 0;
        readElements(targets, &token);
        readElements(targetLength, &length);
        // Only single-step prediction is supported: one target per call.
        if (length != 1)
            throw ModelError(ModelError::Kind::badInput,
                std::string(architectureName) + ": target_length is " + std::to_string(length) + ", expected 1");
        // V itself is allowed; it is the extra embedding row past the V tokens.
        if (token < 0 || token > vocabSize_)
            throw ModelError(ModelError::Kind::badInput,
                std::string(architectureName) + ": token " + std::to_string(token) + " is outside 0..."
                    + std::to_string(vocabSize_));

        // Read the whole state before writing any output: the outputs may be the input tensors.
        const std::size_t stateSize = static_cast<std::size_t>(layerCount_ * hiddenSize_);
        // thread_local because predict is const and may run on several threads at once; each
        // thread's buffer keeps its capacity between steps. Layout: hidden, cell, previous (L*H
        // each), then 4H gate sums. With L = 2 and H = 640 that is 3*1280 + 2560 = 6400 floats.
        thread_local std::vector<float> scratch;
        scratch.resize(3 * stateSize + static_cast<std::size_t>(4 * hiddenSize_));
        float* hidden = scratch.data();
        float* cell = hidden + stateSize;
        float* previous = cell + stateSize; // the hidden state as it came in
        float* gates = previous + stateSize;
        // The incoming hidden state goes to `previous` and the new one to `hidden`. The cell state
        // is read straight into `cell` and updated there.
        readElements(hiddenIn, previous);
        readElements(cellIn, cell);

        const float* x = embedding_.row(token);
        for (std::int64_t l = 0; l < layerCount_; ++l) {
            const LstmLayer& layer = layers_[l];
            const std::int64_t H = hiddenSize_;
            // Gate sums are seeded with the summed bias before the input and recurrent weight
            // products are applied to them.
            std::copy(layer.bias.begin(), layer.bias.end(), gates);
            layer.inputWeights.multiplyAdd(x, gates);
            // The recurrent product uses this layer's incoming hidden state, at offset l * H.
            layer.hiddenWeights.multiplyAdd(previous + l * H, gates);
            float* h = hidden + l * H;
            float* c = cell + l * H;
            // Gate j's four pre-activations sit at j, H + j, 2H + j and 3H + j. c[j] is
            // overwritten with f * old c + i * g.
            for (std::int64_t j = 0; j < H; ++j) {
                const float i = sigmoid(gates[j]);
                const float f = sigmoid(gates[H + j]);
                const float g = std::tanh(gates[2 * H + j]);
                const float o = sigmoid(gates[3 * H + j]);
                c[j] = f * c[j] + i * g;
                h[j] = o * std::tanh(c[j]);
            }
            x = h;
        }

        // The outputs are requested only after every input has been read into scratch.
        NamedTensors outputs {
            { "decoder", io.output("decoder", ElementType::float32, { 1, hiddenSize_, 1 }) },
            { "h_out", io.output("h_out", ElementType::float32, stateShape) },
            { "c_out", io.output("c_out", ElementType::float32, stateShape) },
        };
        // "decoder" is the top layer's new hidden state, H values laid out as [1, H, 1].
        writeElements(hidden + (layerCount_ - 1) * hiddenSize_, outputs["decoder"]);
        writeElements(hidden, outputs["h_out"]);
        writeElements(cell, outputs["c_out"]);
        return outputs;
    }

private:
    const std::vector<std::string> inputNames_ { "targets", "target_length", "h_in", "c_in" };
    const std::vector<std::string> outputNames_ { "decoder", "h_out", "c_out" };
    std::int64_t vocabSize_;
    std::int64_t embeddingLength_;
    std::int64_t hiddenSize_;
    std::int64_t layerCount_;
    FloatMatrix embedding_; // [V+1, E]; row V (blank) starts decoding
    std::vector<LstmLayer> layers_;
};

} // namespace

std::shared_ptr<Model> openRnntPredictor(std::shared_ptr<const GgufFile> file, const ModelConfiguration&)
{
    return std::make_shared<RnntPredictor>(std::move(file));
}

} // namespace audrel::ml
