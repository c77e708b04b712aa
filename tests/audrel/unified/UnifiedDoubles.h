#pragma once

// Stand-ins for the four unified networks, implementing audrel::ml::Model, and a recorder that
// wraps real networks.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audrel/asr/unified/UnifiedAsrManager.h"
#include "audrel/ml/Model.h"

namespace audrel::testing {

// Base of the stand-ins: fixed names, a call count, outputs that a test can leave out, and a
// hook that runs before each prediction.
class StubNetwork : public ml::Model {
public:
    StubNetwork(std::string architecture, std::vector<std::string> inputs, std::vector<std::string> outputs);

    std::string architecture() const override { return architecture_; }
    const std::vector<std::string>& inputNames() const override { return inputs_; }
    const std::vector<std::string>& outputNames() const override { return outputs_; }
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const final;

    int calls() const { return calls_.load(); }

    std::set<std::string> omittedOutputs;
    // Called with the call number (from 0) before answering.
    std::function<void(int)> beforePrediction;

protected:
    virtual ml::NamedTensors answer(const ml::NamedTensors& inputs) const = 0;

private:
    std::string architecture_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    mutable std::atomic<int> calls_ {0};
};

// The prediction network: "decoder" [1, H, 1] filled with the fed token, h_out = h_in + 1 and
// c_out = c_in + 2, so every run leaves a trace in the state. Records what it was fed.
class StubPredictor final : public StubNetwork {
public:
    explicit StubPredictor(int hidden);

    struct Run {
        int token = 0;
        float hidden = 0; // first element of h_in
        float cell = 0;   // first element of c_in
        int targetLength = 0;
    };
    std::vector<Run> runs() const;

protected:
    ml::NamedTensors answer(const ml::NamedTensors& inputs) const override;

private:
    int hidden_;
    mutable std::mutex mutex_;
    mutable std::vector<Run> runs_;
};

// The joint: answers the scripted decisions in order, then `fallback`; or, when `emitFrameValue`
// is set, the rounded first element of the encoder step unless that token was just fed to the
// predictor (one emission per frame), blank for values below 1.
class StubJoint final : public StubNetwork {
public:
    struct Decision {
        int token = 0;
        std::optional<float> probability = 0.5f; // nothing: no "token_prob" output
    };
    struct Seen {
        std::vector<float> encoderStep;
        float decoderToken = 0;
    };

    explicit StubJoint(int blank);

    std::vector<Decision> script;
    Decision fallback;
    bool emitFrameValue = false;
    std::vector<Seen> seen() const;

protected:
    ml::NamedTensors answer(const ml::NamedTensors& inputs) const override;

private:
    int blank_;
    mutable std::mutex mutex_;
    mutable std::vector<Seen> seen_;
};

// Audio -> one mel "bin" per encoder frame: bin f is the first sample of frame f, mel_length the
// frames that hold audio. Records each window's audio_length and samples.
class FramePreprocessor final : public StubNetwork {
public:
    explicit FramePreprocessor(int frameSamples);

    struct Window {
        int audioLength = 0;
        std::vector<float> samples;
    };
    std::vector<Window> windows() const;
    // Held while predicting: lets a test see two transcriptions overlap.
    std::function<void()> whilePredicting;

protected:
    ml::NamedTensors answer(const ml::NamedTensors& inputs) const override;

private:
    int frameSamples_;
    mutable std::mutex mutex_;
    mutable std::vector<Window> windows_;
};

// Mel -> "encoder" [1, 1, T] holding the bins unchanged, encoder_length = mel_length.
class FrameEncoder final : public StubNetwork {
public:
    FrameEncoder();

protected:
    ml::NamedTensors answer(const ml::NamedTensors& inputs) const override;
};

// The four stand-ins and an opener that hands them out by file name, recording each opening.
struct StubNetworks {
    struct Opening {
        std::string fileName;
        ml::ModelConfiguration configuration;
    };

    StubNetworks(int hidden, int blank, int frameSamples);

    UnifiedAsrManager::ModelOpener opener();
    std::vector<Opening> openings() const;
    int totalCalls() const;

    std::shared_ptr<FramePreprocessor> preprocessor;
    std::shared_ptr<FrameEncoder> encoder;
    std::shared_ptr<StubPredictor> predictor;
    std::shared_ptr<StubJoint> joint;
    // File names whose opening fails.
    std::set<std::string> unopenable;

private:
    mutable std::mutex mutex_;
    std::vector<Opening> openings_;
};

// A real network whose inputs are recorded by name (a copy of each prediction's inputs).
class RecordingNetwork final : public ml::Model {
public:
    explicit RecordingNetwork(std::shared_ptr<const ml::Model> inner) : inner_(std::move(inner)) {}

    std::string architecture() const override { return inner_->architecture(); }
    const std::vector<std::string>& inputNames() const override { return inner_->inputNames(); }
    const std::vector<std::string>& outputNames() const override { return inner_->outputNames(); }
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const override;

    // The first element of an int32 input at every prediction.
    std::vector<int> firstValues(const std::string& input) const;

private:
    std::shared_ptr<const ml::Model> inner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::map<std::string, int>> firstValues_;
};

// The geometry a repository folder's metadata.json records (the manager itself never reads it).
UnifiedConfig metadataConfig(const std::filesystem::path& folder);

// Float32 tensor of the given shape and values (row-major).
ml::Tensor floatTensor(std::vector<std::int64_t> shape, const std::vector<float>& values);
std::vector<float> floatValues(const ml::Tensor& tensor);

} // namespace audrel::testing
