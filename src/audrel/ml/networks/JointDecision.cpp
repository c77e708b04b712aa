/*
 * Computes one decision step from one encoder frame and one prediction-network output, using plain
 * float loops. The constructor loads six weights under fixed GGUF names through FloatMatrix and
 * builds the output list from the layout: duration only when durationCount > 0, and top-K only
 * when topK > 0. predict projects both inputs to the joint width, adds them with both biases,
 * applies ReLU, then maps the result to V+1+E logits. The first V+1 logits choose the token and
 * its probability, and the last E choose the duration. Scratch buffers are thread_local, so
 * concurrent calls on different threads do not share them.
 */
#include "audrel/ml/networks/JointDecision.h"

#include "audrel/ml/PredictionIo.h"
#include "audrel/ml/networks/FloatMatrix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace audrel::ml {

namespace {

// The first index of the largest value; NaN never wins.
std::int64_t argmax(const float* values, std::int64_t count)
{
    // Comparisons with NaN are false, so a NaN at best has to be replaced explicitly. E.g. {NaN,
    // 2, 5, 5} gives 2: index 0 is dropped for being NaN, and the tie at index 3 does not beat the
    // earlier 5.
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < count; ++i) {
        if (values[i] > values[best] || std::isnan(values[best]))
            best = i;
    }
    return best;
}

// Like the prediction network, one evaluation streams its weights once through a few
// matrix-vector products: plain loops on the calling thread (bench/small_networks_bench.cpp).
class JointDecision final : public Model {
public:
    JointDecision(std::shared_ptr<const GgufFile> file, const JointDecisionLayout& layout)
        : layout_(layout)
        , encoderWeight_(file, "joint.enc.weight", { layout.jointDim, layout.encoderDim })
        , encoderBias_(file, "joint.enc.bias", { layout.jointDim })
        , predictorWeight_(file, "joint.pred.weight", { layout.jointDim, layout.predictorDim })
        , predictorBias_(file, "joint.pred.bias", { layout.jointDim })
        , outputWeight_(file, "joint.joint_net.2.weight", { logitCount(), layout.jointDim })
        , outputBias_(file, "joint.joint_net.2.bias", { logitCount() })
    {
        // writeTopK partial-sorts the V+1 token indices, so a K above that count would run past
        // the end of the index list.
        if (layout.topK > layout.vocabSize + 1)
            throw ModelError(ModelError::Kind::wrongShape,
                file->path().string() + ": top_k " + std::to_string(layout.topK) + " exceeds the "
                    + std::to_string(layout.vocabSize + 1) + " token logits");
        outputNames_ = { "token_id", "token_prob" };
        if (layout.durationCount > 0)
            outputNames_.push_back("duration");
        if (layout.topK > 0) {
            outputNames_.push_back("top_k_ids");
            outputNames_.push_back("top_k_logits");
        }
    }

    std::string architecture() const override { return layout_.architecture; }
    const std::vector<std::string>& inputNames() const override { return inputNames_; }
    const std::vector<std::string>& outputNames() const override { return outputNames_; }

    NamedTensors predict(const NamedTensors& inputs, const PredictionOptions& options) const override
    {
        const PredictionIo io(layout_.architecture, inputs, options, outputNames_);
        const Tensor& encoderStep = io.input("encoder_step", ElementType::float32, { 1, layout_.encoderDim, 1 });
        const Tensor& decoderStep = io.input("decoder_step", ElementType::float32, { 1, layout_.predictorDim, 1 });

        const std::int64_t tokens = layout_.vocabSize + 1;
        thread_local std::vector<float> scratch;
        // One buffer holds four consecutive parts: e [D], g [P], hidden [J] and logits [V+1+E].
        scratch.resize(static_cast<std::size_t>(layout_.encoderDim + layout_.predictorDim + layout_.jointDim + logitCount()));
        float* e = scratch.data();
        float* g = e + layout_.encoderDim;
        float* hidden = g + layout_.predictorDim;
        float* logits = hidden + layout_.jointDim;
        readElements(encoderStep, e);
        readElements(decoderStep, g);

        // hidden starts as the sum of both biases so that the two products below add onto it,
        // giving hidden = ReLU(Wenc·e + benc + Wpred·g + bpred).
        for (std::int64_t j = 0; j < layout_.jointDim; ++j)
            hidden[j] = encoderBias_.row(0)[j] + predictorBias_.row(0)[j];
        encoderWeight_.multiplyAdd(e, hidden);
        predictorWeight_.multiplyAdd(g, hidden);
        for (std::int64_t j = 0; j < layout_.jointDim; ++j)
            hidden[j] = std::max(hidden[j], 0.0f);
        // The logits start at the output bias, and outputWeight then adds its product with hidden.
        std::copy_n(outputBias_.row(0), logitCount(), logits);
        outputWeight_.multiplyAdd(hidden, logits);

        // The decision: the best of the V+1 token-and-blank logits and its softmax
        // probability over those logits only.
        const std::int32_t token = static_cast<std::int32_t>(argmax(logits, tokens));
        // Subtracting the largest logit keeps every exp at most 1, and the winner's exp(0) makes
        // the sum at least 1, so the probability 1/sum is in (0, 1]. E.g. for logits {1, 3, 2},
        // sum = e^-2 + 1 + e^-1 ≈ 1.503, so the probability ≈ 0.665.
        const float largest = logits[token];
        double sum = 0;
        for (std::int64_t i = 0; i < tokens; ++i)
            sum += std::exp(logits[i] - largest);
        const float probability = static_cast<float>(1.0 / sum);

        NamedTensors outputs {
            { "token_id", io.output("token_id", ElementType::int32, { 1, 1, 1 }) },
            { "token_prob", io.output("token_prob", ElementType::float32, { 1, 1, 1 }) },
        };
        writeElements(&token, outputs["token_id"]);
        writeElements(&probability, outputs["token_prob"]);
        if (layout_.durationCount > 0) {
            // The duration is the first largest of the E logits that follow the token logits,
            // given as an index in 0...E−1.
            const auto duration = static_cast<std::int32_t>(argmax(logits + tokens, layout_.durationCount));
            outputs["duration"] = io.output("duration", ElementType::int32, { 1, 1, 1 });
            writeElements(&duration, outputs["duration"]);
        }
        if (layout_.topK > 0)
            writeTopK(io, logits, outputs);
        return outputs;
    }

private:
    // The initializer list calls this, which works because layout_ is declared before the
    // FloatMatrix members and so is set first.
    std::int64_t logitCount() const { return layout_.vocabSize + 1 + layout_.durationCount; }

    // The K largest token logits, largest first; equal logits in index order.
    void writeTopK(const PredictionIo& io, const float* logits, NamedTensors& outputs) const
    {
        const std::int64_t K = layout_.topK;
        thread_local std::vector<std::int32_t> order;
        order.resize(static_cast<std::size_t>(layout_.vocabSize + 1));
        std::iota(order.begin(), order.end(), 0);
        // NaN keys become −infinity, so the comparison stays a strict weak ordering and NaN logits
        // sort last; ties go to the lower index. The logits written out are the original values,
        // not the keys.
        auto key = [logits](std::int32_t i) {
            return std::isnan(logits[i]) ? -std::numeric_limits<float>::infinity() : logits[i];
        };
        std::partial_sort(order.begin(), order.begin() + K, order.end(), [&](std::int32_t a, std::int32_t b) {
            return key(a) > key(b) || (key(a) == key(b) && a < b);
        });
        thread_local std::vector<float> values;
        values.resize(static_cast<std::size_t>(K));
        for (std::int64_t k = 0; k < K; ++k)
            values[k] = logits[order[k]];
        outputs["top_k_ids"] = io.output("top_k_ids", ElementType::int32, { 1, 1, K });
        outputs["top_k_logits"] = io.output("top_k_logits", ElementType::float32, { 1, 1, K });
        writeElements(order.data(), outputs["top_k_ids"]);
        writeElements(values.data(), outputs["top_k_logits"]);
    }

    const std::vector<std::string> inputNames_ { "encoder_step", "decoder_step" };
    std::vector<std::string> outputNames_;
    JointDecisionLayout layout_;
    FloatMatrix encoderWeight_;   // joint.enc [J, D]
    FloatMatrix encoderBias_;     // [J]
    FloatMatrix predictorWeight_; // joint.pred [J, P]
    FloatMatrix predictorBias_;   // [J]
    FloatMatrix outputWeight_;    // joint.joint_net.2 [V+1+E, J]
    FloatMatrix outputBias_;      // [V+1+E]
};

} // namespace

std::shared_ptr<Model> openJointDecision(std::shared_ptr<const GgufFile> file, const JointDecisionLayout& layout)
{
    return std::make_shared<JointDecision>(std::move(file), layout);
}

} // namespace audrel::ml
