#pragma once

// Scripted stand-ins for the prediction and joint networks, implementing audrel::ml::Model.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audrel/ml/Model.h"

namespace audrel::testing {

constexpr int testBlank = 8192;

// Encoder output whose frame t holds t * 1000 + h at hidden position h.
enum class EncoderLayout { hiddenThenTime, timeThenHidden, reversedTime };
ml::Tensor makeEncoderOutput(int frames, int hiddenSize = 1024, EncoderLayout layout = EncoderLayout::hiddenThenTime);

// The prediction network: records the tokens it was fed and answers a "decoder" output whose
// first element is the fed token and second the call number; h_out / c_out count the runs.
class ScriptedPredictor final : public ml::Model {
public:
    enum class DecoderShape { timeThenHidden, hiddenThenTime };

    std::string architecture() const override { return "test.rnnt_predictor"; }
    const std::vector<std::string>& inputNames() const override;
    const std::vector<std::string>& outputNames() const override;
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const override;

    mutable std::vector<int> fedTokens;
    mutable std::vector<bool> stateWrittenInPlace;
    // The first element of h_in at each run (how many runs the state has seen before).
    mutable std::vector<float> hiddenSeen;
    DecoderShape decoderShape = DecoderShape::timeThenHidden;
    bool omitDecoderOutput = false;
    // Replaces the "decoder" output when set.
    std::function<ml::Tensor()> customDecoderOutput;
};

// One planned joint decision.
struct JointStep {
    int token = testBlank;
    float probability = 0.9f;
    int durationBin = 1;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The joint network: answers the planned decisions in order (then `fallback`), and records the
// encoder frame and the fed token (from the prediction output) of every evaluation.
class ScriptedJoint final : public ml::Model {
public:
    std::string architecture() const override { return "test.tdt_joint"; }
    const std::vector<std::string>& inputNames() const override;
    const std::vector<std::string>& outputNames() const override;
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const override;

    std::vector<JointStep> plan;
    JointStep fallback {testBlank, 0.9f, 1, std::nullopt, std::nullopt};
    // Called before answering evaluation number n (from 0).
    std::function<void(int)> beforeEvaluation;
    // Lets a test replace the outputs of an evaluation (to break them).
    std::function<void(ml::NamedTensors&)> tamper;

    mutable int evaluations = 0;
    mutable std::vector<int> frames;
    mutable std::vector<int> decoderTokens;
    mutable bool encoderFramesIntact = true;
    mutable bool outputsWrittenInPlace = true;
};

} // namespace audrel::testing
