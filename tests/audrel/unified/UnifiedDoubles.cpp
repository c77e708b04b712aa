/*
 * Implements the stub networks the unified tests hand to UnifiedAsrManager. The preprocessor
 * reduces each frame to one value, the encoder passes it on, the predictor echoes the fed token,
 * and the joint can emit the frame value as a token once per frame. Every stub goes through
 * StubNetwork::predict, which counts the call, runs the test's hook, asks the subclass for outputs
 * and then removes any the test asked to omit. Each stub records what it was fed under its own
 * mutex, so tests can read it after runs on other threads. StubNetworks::opener hands out the four
 * stubs by file name, and RecordingNetwork wraps a real network to log its int32 inputs.
 */
#include "UnifiedDoubles.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "audrel/ml/PredictionIo.h"

#include <nlohmann/json.hpp>

namespace audrel::testing {

namespace {

// Throws std::invalid_argument on a missing input, so a manager that feeds the wrong names fails
// the call at once.
const ml::Tensor& input(const ml::NamedTensors& inputs, const std::string& name)
{
    const auto found = inputs.find(name);
    if (found == inputs.end())
        throw std::invalid_argument("missing input " + name);
    return found->second;
}

// A one-element int32 tensor of shape {1}, used for the length outputs.
ml::Tensor int32Scalar(std::int32_t value)
{
    ml::Tensor tensor = ml::Tensor::make(ml::ElementType::int32, {1});
    *tensor.data<std::int32_t>() = value;
    return tensor;
}

// Copies a float state with by added to each element, keeping its shape.
ml::Tensor shifted(const ml::Tensor& state, float by)
{
    std::vector<float> values = floatValues(state);
    for (float& value : values)
        value += by;
    return floatTensor(state.shape(), values);
}

} // namespace

ml::Tensor floatTensor(std::vector<std::int64_t> shape, const std::vector<float>& values)
{
    ml::Tensor tensor = ml::Tensor::make(ml::ElementType::float32, std::move(shape));
    // Rejects a value count that does not fill the shape exactly, e.g. shape {1, 2} with three
    // values.
    if (static_cast<std::size_t>(tensor.count()) != values.size())
        throw std::invalid_argument("value count does not match the shape");
    ml::writeElements(values.data(), tensor);
    return tensor;
}

std::vector<float> floatValues(const ml::Tensor& tensor)
{
    std::vector<float> values(static_cast<std::size_t>(tensor.count()));
    ml::readElements(tensor, values.data());
    return values;
}

// MARK: - StubNetwork

StubNetwork::StubNetwork(std::string architecture, std::vector<std::string> inputs, std::vector<std::string> outputs)
    : architecture_(std::move(architecture)), inputs_(std::move(inputs)), outputs_(std::move(outputs))
{
}

ml::NamedTensors StubNetwork::predict(const ml::NamedTensors& inputs, const ml::PredictionOptions&) const
{
    // The number is taken before the hook and the answer, so the first call is 0 and a call that
    // throws still counts.
    const int call = calls_++;
    if (beforePrediction)
        beforePrediction(call);
    ml::NamedTensors outputs = answer(inputs);
    // Outputs are removed after answer, so every subclass always builds its full output set.
    for (const std::string& name : omittedOutputs)
        outputs.erase(name);
    return outputs;
}

// MARK: - StubPredictor

StubPredictor::StubPredictor(int hidden)
    : StubNetwork("test.rnnt_predictor", {"targets", "target_length", "h_in", "c_in"}, {"decoder", "h_out", "c_out"})
    , hidden_(hidden)
{
}

ml::NamedTensors StubPredictor::answer(const ml::NamedTensors& inputs) const
{
    const ml::Tensor& targets = input(inputs, "targets");
    const ml::Tensor& h = input(inputs, "h_in");
    const ml::Tensor& c = input(inputs, "c_in");
    // Guards the single-element read below.
    if (targets.shape() != std::vector<std::int64_t> {1, 1} || targets.type() != ml::ElementType::int32)
        throw std::invalid_argument("targets must be int32 [1, 1]");
    const int token = *targets.data<const std::int32_t>();
    {
        std::lock_guard lock(mutex_);
        // Only the first element of each state is recorded. Because h and c grow by 1 and 2 per
        // run, a state fed back from an earlier run shows up in these values.
        runs_.push_back(Run {token, floatValues(h).front(), floatValues(c).front(),
            *input(inputs, "target_length").data<const std::int32_t>()});
    }
    // Every element of decoder equals the fed token, which is how the joint later sees which token
    // was last fed.
    return {
        {"decoder", floatTensor({1, hidden_, 1}, std::vector<float>(static_cast<std::size_t>(hidden_), static_cast<float>(token)))},
        {"h_out", shifted(h, 1.0f)},
        {"c_out", shifted(c, 2.0f)},
    };
}

std::vector<StubPredictor::Run> StubPredictor::runs() const
{
    std::lock_guard lock(mutex_);
    return runs_;
}

// MARK: - StubJoint

StubJoint::StubJoint(int blank)
    : StubNetwork("test.rnnt_joint", {"encoder_step", "decoder_step"}, {"token_id", "token_prob"})
    , fallback {blank, 0.5f}
    , blank_(blank)
{
}

ml::NamedTensors StubJoint::answer(const ml::NamedTensors& inputs) const
{
    const ml::Tensor& step = input(inputs, "encoder_step");
    if (step.shape().size() != 3 || step.shape()[0] != 1 || step.shape()[2] != 1)
        throw std::invalid_argument("encoder_step must be [1, D, 1]");
    Seen seenNow {floatValues(step), floatValues(input(inputs, "decoder_step")).front()};
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // index is the number of earlier calls, so script[0] answers the first call and fallback
        // answers every call past the script.
        index = seen_.size();
        seen_.push_back(seenNow);
    }
    Decision decision = index < script.size() ? script[index] : fallback;
    if (emitFrameValue) {
        // Rounds the frame's value. With 1 last fed and a frame value of 3.0 it emits 3. Once 3
        // has been fed, decoder_step carries 3 and the same frame answers blank, so each frame
        // yields one token.
        const int value = static_cast<int>(std::lround(seenNow.encoderStep.front()));
        const bool justEmitted = static_cast<float>(value) == seenNow.decoderToken;
        // Values below 1, such as zero padding, always decode to blank; the probability is fixed
        // at 0.75 in this mode.
        decision = Decision {value < 1 || justEmitted ? blank_ : value, 0.75f};
    }
    ml::Tensor tokenId = ml::Tensor::make(ml::ElementType::int32, {1, 1, 1});
    *tokenId.data<std::int32_t>() = decision.token;
    ml::NamedTensors outputs {{"token_id", tokenId}};
    // token_prob is produced only when the decision has a probability, letting tests check a joint
    // without that output.
    if (decision.probability)
        outputs["token_prob"] = floatTensor({1, 1, 1}, {*decision.probability});
    return outputs;
}

std::vector<StubJoint::Seen> StubJoint::seen() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

// MARK: - FramePreprocessor and FrameEncoder

FramePreprocessor::FramePreprocessor(int frameSamples)
    : StubNetwork("test.mel", {"audio_signal", "audio_length"}, {"mel", "mel_length"}), frameSamples_(frameSamples)
{
}

ml::NamedTensors FramePreprocessor::answer(const ml::NamedTensors& inputs) const
{
    const ml::Tensor& audio = input(inputs, "audio_signal");
    const int length = *input(inputs, "audio_length").data<const std::int32_t>();
    if (audio.shape().size() != 2 || audio.shape()[0] != 1 || audio.type() != ml::ElementType::float32)
        throw std::invalid_argument("audio_signal must be float32 [1, L]");
    // The hook runs before the mutex is taken, so a hook that blocks does not stop other runs from
    // recording.
    if (whilePredicting)
        whilePredicting();
    std::vector<float> samples = floatValues(audio);
    // Bins cover the whole buffer, padding included: 240000 samples at 1280 per frame give 188
    // bins (187.5 rounded up).
    const std::int64_t bins = (audio.shape()[1] + frameSamples_ - 1) / frameSamples_;
    std::vector<float> mel(static_cast<std::size_t>(bins));
    for (std::int64_t f = 0; f < bins; ++f)
        mel[static_cast<std::size_t>(f)] = samples[static_cast<std::size_t>(f * frameSamples_)];
    {
        std::lock_guard lock(mutex_);
        windows_.push_back(Window {length, std::move(samples)});
    }
    // mel_length counts only the frames that hold audio. An audio_length of 35280 gives 28 (27.56
    // rounded up), fewer than the 188 bins.
    return {
        {"mel", floatTensor({1, 1, bins}, mel)},
        {"mel_length", int32Scalar((length + frameSamples_ - 1) / frameSamples_)},
    };
}

std::vector<FramePreprocessor::Window> FramePreprocessor::windows() const
{
    std::lock_guard lock(mutex_);
    return windows_;
}

FrameEncoder::FrameEncoder() : StubNetwork("test.encoder", {"mel", "mel_length"}, {"encoder", "encoder_length"}) { }

ml::NamedTensors FrameEncoder::answer(const ml::NamedTensors& inputs) const
{
    const ml::Tensor& mel = input(inputs, "mel");
    // The bins pass through unchanged, shape included, so each frame's value becomes its encoder
    // step.
    return {
        {"encoder", floatTensor(mel.shape(), floatValues(mel))},
        {"encoder_length", int32Scalar(*input(inputs, "mel_length").data<const std::int32_t>())},
    };
}

// MARK: - StubNetworks

StubNetworks::StubNetworks(int hidden, int blank, int frameSamples)
    : preprocessor(std::make_shared<FramePreprocessor>(frameSamples))
    , encoder(std::make_shared<FrameEncoder>())
    , predictor(std::make_shared<StubPredictor>(hidden))
    , joint(std::make_shared<StubJoint>(blank))
{
}

UnifiedAsrManager::ModelOpener StubNetworks::opener()
{
    // Captures this, so the StubNetworks must outlive every manager that holds the opener.
    return [this](const std::filesystem::path& path, const ml::ModelConfiguration& configuration) -> std::shared_ptr<const ml::Model> {
        const std::string name = path.filename().string();
        {
            std::lock_guard lock(mutex_);
            // Recorded before any failure, so a failed opening still appears in openings.
            openings_.push_back(Opening {name, configuration});
        }
        if (unopenable.contains(name))
            throw ml::ModelError(ml::ModelError::Kind::missingFile, "cannot open " + name);
        if (name == "parakeet_unified_preprocessor.gguf")
            return preprocessor;
        // Prefix match, so the int8 and fp16 encoder files both get the same stub.
        if (name.starts_with("parakeet_unified_encoder"))
            return encoder;
        if (name == "parakeet_unified_decoder.gguf")
            return predictor;
        if (name == "parakeet_unified_joint_decision_single_step.gguf")
            return joint;
        // Any other file name fails the load as a missing file.
        throw ml::ModelError(ml::ModelError::Kind::missingFile, "unexpected network " + name);
    };
}

std::vector<StubNetworks::Opening> StubNetworks::openings() const
{
    std::lock_guard lock(mutex_);
    return openings_;
}

int StubNetworks::totalCalls() const
{
    // Sums the four counters, so zero means no network ran at all.
    return preprocessor->calls() + encoder->calls() + predictor->calls() + joint->calls();
}

// MARK: - RecordingNetwork

ml::NamedTensors RecordingNetwork::predict(const ml::NamedTensors& inputs, const ml::PredictionOptions& options) const
{
    std::map<std::string, int> values;
    for (const auto& [name, tensor] : inputs) {
        // Records only int32 inputs with at least one element, each by its first element.
        if (tensor.type() == ml::ElementType::int32 && tensor.count() > 0)
            values[name] = *tensor.data<const std::int32_t>();
    }
    {
        std::lock_guard lock(mutex_);
        firstValues_.push_back(std::move(values));
    }
    // Records before forwarding, so a prediction the inner network rejects is still logged.
    return inner_->predict(inputs, options);
}

std::vector<int> RecordingNetwork::firstValues(const std::string& input) const
{
    std::lock_guard lock(mutex_);
    std::vector<int> found;
    // Predictions without that input are skipped, so the result can be shorter than the number of
    // predictions.
    for (const auto& values : firstValues_) {
        if (const auto value = values.find(input); value != values.end())
            found.push_back(value->second);
    }
    return found;
}

UnifiedConfig metadataConfig(const std::filesystem::path& folder)
{
    std::ifstream file(folder / "metadata.json");
    // parse throws on a missing or malformed file, and at throws on a missing key.
    const nlohmann::json metadata = nlohmann::json::parse(file);
    return UnifiedConfig(metadata.at("left_context_frames"), metadata.at("chunk_frames"),
        metadata.at("right_context_frames"), metadata.at("sample_rate"), metadata.at("frame_samples"),
        metadata.at("mel_features"), metadata.at("decoder_layers"), metadata.at("decoder_hidden"),
        metadata.at("blank_id"), metadata.at("max_symbols_per_frame"));
}

} // namespace audrel::testing
