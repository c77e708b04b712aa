/*
 * Builds synthetic encoder tensors and implements two scripted models that the decoder tests drive
 * as the prediction and joint networks. Each encoder value identifies its own frame and hidden
 * position, so the joint can tell which frame the decoder copied and whether the copy was whole.
 * The predictor writes the fed token into element 0 of its decoder output, and the joint reads it
 * back from its decoder step, so each joint call records whose prediction output it received. Both
 * models only append to their mutable record fields, and the joint picks its answer by evaluation
 * count, so records and counts keep growing across decode calls on one object.
 */
#include "ScriptedModels.h"

#include <cmath>

namespace audrel::testing {

namespace {

// Reads one float through the tensor's strides rather than assuming a dense layout, so transposed
// and negative-stride views work too; the index may not have more entries than the tensor has
// axes, and the data must be float32.
float elementAt(const ml::Tensor& tensor, std::initializer_list<std::int64_t> index)
{
    std::int64_t offset = 0;
    std::size_t axis = 0;
    // The offset is the dot product of index and strides; for the reversed layout with 3 frames by
    // 2 hidden (strides {6, -2, 1}), index {0, 1, 1} gives -2 + 1 = -1 from the view start, which
    // is memory[3], frame 1 hidden 1.
    for (std::int64_t i : index)
        offset += i * tensor.strides()[axis++];
    return tensor.data<const float>()[offset];
}

} // namespace

ml::Tensor makeEncoderOutput(int frames, int hiddenSize, EncoderLayout layout)
{
    // Values stay far below 2^24, so every one is exact in float and the joint's equality checks
    // on them hold.
    const auto value = [](std::int64_t t, std::int64_t h) { return static_cast<float>(t * 1000 + h); };
    switch (layout) {
    case EncoderLayout::hiddenThenTime: {
        ml::Tensor tensor = ml::Tensor::make(ml::ElementType::float32, {1, hiddenSize, frames});
        for (std::int64_t h = 0; h < hiddenSize; ++h)
            for (std::int64_t t = 0; t < frames; ++t)
                tensor.data<float>()[h * frames + t] = value(t, h);
        return tensor;
    }
    case EncoderLayout::timeThenHidden: {
        ml::Tensor tensor = ml::Tensor::make(ml::ElementType::float32, {1, frames, hiddenSize});
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t h = 0; h < hiddenSize; ++h)
                tensor.data<float>()[t * hiddenSize + h] = value(t, h);
        return tensor;
    }
    case EncoderLayout::reversedTime: {
        // Memory holds the frames last to first; the view walks it backwards.
        auto memory = std::make_shared<std::vector<float>>(static_cast<std::size_t>(frames) * hiddenSize);
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t h = 0; h < hiddenSize; ++h)
                (*memory)[static_cast<std::size_t>((frames - 1 - t) * hiddenSize + h)] = value(t, h);
        // The view starts at the last stored row, which holds frame 0, and a time stride of minus
        // hiddenSize steps back one row per frame; with 3 frames of 2, frame 0 is at memory[4],
        // frame 1 at memory[2], frame 2 at memory[0].
        float* first = memory->data() + static_cast<std::ptrdiff_t>(frames - 1) * hiddenSize;
        // The shared vector is passed as the owner, so the buffer outlives this function.
        return ml::Tensor::wrap(first, ml::ElementType::float32, {1, frames, hiddenSize},
            {static_cast<std::int64_t>(frames) * hiddenSize, -static_cast<std::int64_t>(hiddenSize), 1}, memory);
    }
    }
    throw std::logic_error("layout");
}

const std::vector<std::string>& ScriptedPredictor::inputNames() const
{
    static const std::vector<std::string> names {"targets", "target_length", "h_in", "c_in"};
    return names;
}

const std::vector<std::string>& ScriptedPredictor::outputNames() const
{
    static const std::vector<std::string> names {"decoder", "h_out", "c_out"};
    return names;
}

// Runs one predictor step: it checks for a single-token request, records the token, the first
// hidden value and whether the state outputs alias the state inputs, then writes a run counter
// into h_out and c_out and builds the decoder output; target_length other than 1 throws
// std::logic_error.
ml::NamedTensors ScriptedPredictor::predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const
{
    const int token = *inputs.at("targets").data<const std::int32_t>();
    if (*inputs.at("target_length").data<const std::int32_t>() != 1)
        throw std::logic_error("target_length must be 1");
    fedTokens.push_back(token);
    const ml::Tensor& hIn = inputs.at("h_in");
    const ml::Tensor& cIn = inputs.at("c_in");
    hiddenSeen.push_back(elementAt(hIn, {0, 0, 0}));

    const auto hOut = options.outputBackings.find("h_out");
    const auto cOut = options.outputBackings.find("c_out");
    // In place means both backings were supplied and each aliases its matching input; a missing
    // backing or a separate buffer records false.
    const bool inPlace = hOut != options.outputBackings.end() && cOut != options.outputBackings.end()
        && hOut->second.sharesMemoryWith(hIn) && cOut->second.sharesMemoryWith(cIn);
    stateWrittenInPlace.push_back(inPlace);

    ml::NamedTensors outputs;
    ml::Tensor h = hOut != options.outputBackings.end() ? hOut->second : ml::Tensor::make(ml::ElementType::float32, hIn.shape());
    ml::Tensor c = cOut != options.outputBackings.end() ? cOut->second : ml::Tensor::make(ml::ElementType::float32, cIn.shape());
    // Read before either write, so with h_out aliasing h_in the result is still the previous count
    // plus one; a state that has seen 2 runs reads 2 and stores 3.
    const float runs = elementAt(hIn, {0, 0, 0}) + 1.0f;
    h.data<float>()[0] = runs;
    c.data<float>()[0] = runs;
    outputs["h_out"] = h;
    outputs["c_out"] = c;

    // customDecoderOutput takes precedence over omitDecoderOutput; with neither set, the output is
    // 640 floats shaped by decoderShape.
    if (customDecoderOutput) {
        outputs["decoder"] = customDecoderOutput();
    } else if (!omitDecoderOutput) {
        const bool hiddenLast = decoderShape == DecoderShape::timeThenHidden;
        ml::Tensor decoder = ml::Tensor::make(
            ml::ElementType::float32, hiddenLast ? std::vector<std::int64_t> {1, 1, 640} : std::vector<std::int64_t> {1, 640, 1});
        // The stride of the hidden axis, so index i addresses hidden element i in either shape.
        const std::int64_t stride = decoder.strides()[hiddenLast ? 2 : 1];
        for (std::int64_t i = 0; i < 640; ++i)
            decoder.data<float>()[i * stride] = static_cast<float>(i + 2);
        // For example, the third call with token 5 ends up as {5, 3, 4, 5, ...}: elements from 2
        // on keep i + 2.
        decoder.data<float>()[0] = static_cast<float>(token);
        decoder.data<float>()[stride] = static_cast<float>(fedTokens.size());
        outputs["decoder"] = decoder;
    }
    return outputs;
}

const std::vector<std::string>& ScriptedJoint::inputNames() const
{
    static const std::vector<std::string> names {"encoder_step", "decoder_step"};
    return names;
}

const std::vector<std::string>& ScriptedJoint::outputNames() const
{
    static const std::vector<std::string> names {"token_id", "token_prob", "duration", "top_k_ids", "top_k_logits"};
    return names;
}

// Answers one joint evaluation from the plan, records the frame and decoder token it received, and
// writes the decision into the caller's output backings when they are given.
ml::NamedTensors ScriptedJoint::predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const
{
    // Counted before the hook runs, so an evaluation whose hook throws or requests a stop still
    // counts.
    const int number = evaluations++;
    if (beforeEvaluation)
        beforeEvaluation(number);
    const ml::Tensor& encoderStep = inputs.at("encoder_step");
    const ml::Tensor& decoderStep = inputs.at("decoder_step");
    // Hidden element 0 of a frame holds frame * 1000, so dividing recovers the frame; 7000 gives
    // 7.
    const int frame = static_cast<int>(elementAt(encoderStep, {0, 0, 0}) / 1000.0f);
    frames.push_back(frame);
    const std::int64_t width = encoderStep.shape()[1];
    // Samples every 97th position along axis 1; any mismatch, such as a wrong frame or a bad
    // stride, clears encoderFramesIntact for good.
    for (std::int64_t h = 0; h < width; h += 97) {
        if (elementAt(encoderStep, {0, h, 0}) != static_cast<float>(frame * 1000 + h))
            encoderFramesIntact = false;
    }
    decoderTokens.push_back(static_cast<int>(elementAt(decoderStep, {0, 0, 0})));

    const JointStep& step = static_cast<std::size_t>(number) < plan.size() ? plan[static_cast<std::size_t>(number)] : fallback;
    ml::NamedTensors outputs;
    // Uses the caller's backing when there is one, otherwise a fresh 1x1x1 tensor; any missing
    // backing clears outputsWrittenInPlace permanently.
    const auto bound = [&](const char* name, ml::ElementType type) {
        const auto found = options.outputBackings.find(name);
        if (found == options.outputBackings.end()) {
            outputsWrittenInPlace = false;
            return ml::Tensor::make(type, {1, 1, 1});
        }
        return found->second;
    };
    outputs["token_id"] = bound("token_id", ml::ElementType::int32);
    outputs["token_prob"] = bound("token_prob", ml::ElementType::float32);
    outputs["duration"] = bound("duration", ml::ElementType::int32);
    *outputs["token_id"].data<std::int32_t>() = step.token;
    *outputs["token_prob"].data<float>() = step.probability;
    *outputs["duration"].data<std::int32_t>() = step.durationBin;
    // Top-K outputs are always built fresh and left out when the step has no list; an empty list
    // gives a 1x0 tensor.
    if (step.topKIds) {
        ml::Tensor ids = ml::Tensor::make(ml::ElementType::int32, {1, static_cast<std::int64_t>(step.topKIds->size())});
        for (std::size_t i = 0; i < step.topKIds->size(); ++i)
            ids.data<std::int32_t>()[i] = (*step.topKIds)[i];
        outputs["top_k_ids"] = ids;
    }
    if (step.topKLogits) {
        ml::Tensor logits = ml::Tensor::make(ml::ElementType::float32, {1, static_cast<std::int64_t>(step.topKLogits->size())});
        for (std::size_t i = 0; i < step.topKLogits->size(); ++i)
            logits.data<float>()[i] = (*step.topKLogits)[i];
        outputs["top_k_logits"] = logits;
    }
    // Runs last, so a test can replace or erase any output, including those just written.
    if (tamper)
        tamper(outputs);
    return outputs;
}

} // namespace audrel::testing
