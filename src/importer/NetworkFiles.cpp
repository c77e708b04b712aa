/*
 * Plans the network's GGUF files. Each *File function sets a writer's metadata from the
 * CheckpointInfo and lists planned tensors, each with a name, shape, ggml type and a function that
 * reads its values on demand. The preprocessor, decoder and joint take fixed tensor lists as
 * float32. The encoder walks every encoder.* tensor in saved order, folds each depthwise
 * convolution's batch norm into its weight and bias, squeezes 1×1 convolutions to matrices, and
 * types matrices by the requested precision. The read functions capture the checkpoint by
 * reference, so it must outlive the planned files until they are written.
 */
#include "importer/NetworkFiles.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>

#include "importer/ImportError.h"
#include "modelformat/ModelFolderLayout.h"

namespace lirra::importer {

namespace {

// Q8_0 and Q4_0 quantise rows in blocks of this many elements.
constexpr std::int64_t quantBlock = 32;

PlannedTensor stored(const NemoCheckpoint& checkpoint, const std::string& name)
{
    const StoredTensor& tensor = checkpoint.tensor(name);
    // The stored tensor lives in the checkpoint's own vector, and both are captured by reference.
    // Nothing is read until the lambda runs.
    return { name, tensor.shape, GGML_TYPE_F32, [&checkpoint, &tensor] { return checkpoint.values(tensor); } };
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Depthwise convolution + inference BatchNorm as one convolution: w' = w·s, b' = (b − μ)·s + β
// with s = γ / sqrt(σ² + ε), in double precision, rounded to float once.
std::pair<std::vector<float>, std::vector<float>> foldBatchNorm(const NemoCheckpoint& checkpoint, const std::string& prefix,
    std::int64_t channels)
{
    constexpr double eps = 1e-5;
    const std::vector<float> w = checkpoint.values(prefix + "depthwise_conv.weight");
    const std::vector<float> gamma = checkpoint.values(prefix + "batch_norm.weight");
    const std::vector<float> beta = checkpoint.values(prefix + "batch_norm.bias");
    const std::vector<float> mean = checkpoint.values(prefix + "batch_norm.running_mean");
    const std::vector<float> var = checkpoint.values(prefix + "batch_norm.running_var");
    // The convolution bias is optional; without it the fold starts from zero.
    const bool hasBias = checkpoint.contains(prefix + "depthwise_conv.bias");
    const std::vector<float> bias = hasBias ? checkpoint.values(prefix + "depthwise_conv.bias") : std::vector<float>();
    const auto c = static_cast<std::size_t>(channels);
    // Every batch-norm vector needs one value per channel, and the weight must split evenly into
    // channels; zero channels is refused too.
    if (gamma.size() != c || beta.size() != c || mean.size() != c || var.size() != c || (hasBias && bias.size() != c)
        || c == 0 || w.size() % c)
        throw ImportError("Cannot import this checkpoint: the batch norm of " + prefix + " does not match its convolution.");
    // With 1024 channels and 9216 weights, each channel has a kernel of 9.
    const std::size_t kernel = w.size() / c;
    std::vector<float> weight(w.size());
    std::vector<float> folded(c);
    for (std::size_t i = 0; i < c; ++i) {
        const double scale = double(gamma[i]) / std::sqrt(double(var[i]) + eps);
        for (std::size_t k = 0; k < kernel; ++k)
            weight[i * kernel + k] = static_cast<float>(double(w[i * kernel + k]) * scale);
        const double base = hasBias ? double(bias[i]) : 0.0;
        const double shifted = (base - double(mean[i])) * scale;
        // With gamma 2, variance 3, weight 1, no bias, mean 0.5 and beta 0.1, scale ≈ 1.1547, the
        // weight becomes 1.1547 and the bias becomes −0.5774 + 0.1 ≈ −0.4774.
        folded[i] = static_cast<float>(shifted + double(beta[i]));
    }
    return { std::move(weight), std::move(folded) };
}

ggml_type matrixType(EncoderPrecision precision, std::int64_t rowLength)
{
    switch (precision) {
    case EncoderPrecision::f32: return GGML_TYPE_F32;
    case EncoderPrecision::f16: return GGML_TYPE_F16;
    // A row length that is not a multiple of 32 cannot be block-quantised and falls back to F16:
    // 176 gives F16, while 1024 gives Q8_0 or Q4_0.
    case EncoderPrecision::q8_0: return rowLength % quantBlock ? GGML_TYPE_F16 : GGML_TYPE_Q8_0;
    case EncoderPrecision::q4_0: return rowLength % quantBlock ? GGML_TYPE_F16 : GGML_TYPE_Q4_0;
    }
    return GGML_TYPE_F32;
}

// Every name the encoder has is short; the pattern is matched against short names only.
constexpr std::size_t longestTensorName = 100;

bool isEncoderTensor(const std::string& name)
{
    // An overlong name returns false without the regex, which keeps matching bounded; the caller
    // then reports it as unexpected.
    if (name.size() > longestTensorName)
        return false;
    // Lists every encoder tensor name accepted; encoder.pos_enc.pe is skipped by the caller before
    // this check.
    static const std::regex known(
        "encoder\\.(pre_encode\\.(conv\\.[0-9]+|out)\\.(weight|bias)|layers\\.[0-9]+\\.("
        "norm_(feed_forward1|feed_forward2|self_att|conv|out)\\.(weight|bias)|"
        "feed_forward[12]\\.linear[12]\\.(weight|bias)|"
        "self_attn\\.(linear_(q|k|v|out|pos)\\.(weight|bias)|pos_bias_[uv])|"
        "conv\\.(pointwise_conv[12]|depthwise_conv)\\.(weight|bias)|"
        "conv\\.batch_norm\\.(weight|bias|running_mean|running_var|num_batches_tracked)))");
    return std::regex_match(name, known);
}

// The N of "encoder.layers.N.…", if the name has one.
std::optional<long> layerIndex(const std::string& name)
{
    const std::string prefix = "encoder.layers.";
    if (!name.starts_with(prefix))
        return std::nullopt;
    // strtol reads the leading digits: "encoder.layers.12.conv.depthwise_conv.weight" gives 12.
    return std::strtol(name.c_str() + prefix.size(), nullptr, 10);
}

std::string shortened(const std::string& name)
{
    // Long names are cut to 100 characters so the error message stays short.
    return name.size() > longestTensorName ? name.substr(0, longestTensorName) + "…" : name;
}

bool storedAsMatrix(const std::string& name, const std::vector<std::int64_t>& shape)
{
    // Only rank-3-or-higher shapes whose trailing extents are all 1, such as [512, 1024, 1], are
    // squeezed. The name must be a pointwise convolution or one of the two listed pre-encode
    // convolutions.
    if (shape.size() < 3)
        return false;
    for (std::size_t i = 2; i < shape.size(); ++i) {
        if (shape[i] != 1)
            return false;
    }
    return contains(name, "pointwise_conv") || name == "encoder.pre_encode.conv.3.weight"
        || name == "encoder.pre_encode.conv.6.weight";
}

} // namespace

std::string precisionName(EncoderPrecision precision)
{
    switch (precision) {
    case EncoderPrecision::f32: return "f32";
    case EncoderPrecision::f16: return "f16";
    case EncoderPrecision::q8_0: return "q8_0";
    case EncoderPrecision::q4_0: return "q4_0";
    }
    return "";
}

// The sum over tensors of each shape's product; an empty shape counts as 1.
std::uint64_t NetworkFile::elements() const
{
    std::uint64_t total = 0;
    for (const PlannedTensor& tensor : tensors) {
        std::uint64_t count = 1;
        for (std::int64_t extent : tensor.shape)
            count *= static_cast<std::uint64_t>(extent);
        total += count;
    }
    return total;
}

NetworkFile preprocessorFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name)
{
    NetworkFile file { GgufWriter(std::string(modelformat::architecture::mel), name), {} };
    GgufWriter& w = file.writer;
    w.u32("sample_rate", static_cast<std::uint32_t>(info.sampleRate));
    w.u32("n_fft", static_cast<std::uint32_t>(info.nFft));
    w.u32("win_length", static_cast<std::uint32_t>(info.winLength));
    w.u32("hop_length", static_cast<std::uint32_t>(info.hopLength));
    w.u32("n_mels", static_cast<std::uint32_t>(info.featIn));
    w.f32("preemphasis", static_cast<float>(info.preemphasis));
    w.f32("log_guard", static_cast<float>(info.logGuard));
    w.f32("std_epsilon", 1e-5f);
    w.string("stft_pad_mode", info.stftPadMode);
    w.boolean("length_includes_last_frame", info.lengthIncludesLastFrame);
    file.tensors.push_back(stored(checkpoint, "preprocessor.featurizer.window"));
    PlannedTensor fb = stored(checkpoint, "preprocessor.featurizer.fb");
    // Keeps only the last two extents, so a stored [1, 128, 257] becomes [128, 257]; at least two
    // extents are needed.
    fb.shape = { fb.shape[fb.shape.size() - 2], fb.shape.back() };
    file.tensors.push_back(std::move(fb));
    return file;
}

NetworkFile encoderFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name,
    EncoderPrecision precision)
{
    NetworkFile file { GgufWriter(std::string(modelformat::architecture::fastConformer), name), {} };
    GgufWriter& w = file.writer;
    namespace key = modelformat::encoderKey;
    w.u32(key::featIn, static_cast<std::uint32_t>(info.featIn));
    w.u32(key::blockCount, static_cast<std::uint32_t>(info.layers));
    w.u32(key::embeddingLength, static_cast<std::uint32_t>(info.dModel));
    w.u32(key::headCount, static_cast<std::uint32_t>(info.heads));
    w.u32(key::feedForwardLength, static_cast<std::uint32_t>(info.dFf));
    w.u32(key::convKernelSize, static_cast<std::uint32_t>(info.convKernelSize));
    w.u32(key::subsamplingChannels, static_cast<std::uint32_t>(info.subsamplingChannels));
    w.u32(key::subsamplingFactor, modelformat::encoderSubsamplingFactor);
    w.boolean(key::subsamplingMasked, info.subsamplingMasked);
    w.boolean(key::useBias, info.useBias);
    w.boolean(key::xscaling, info.xscaling);
    w.f32(key::layerNormEpsilon, 1e-5f);
    w.boolean(key::batchNormFolded, true);
    w.i32(key::contextLeft, info.contextLeft);
    w.i32(key::contextRight, info.contextRight);

    for (const StoredTensor& tensor : checkpoint.tensors()) {
        const std::string& tensorName = tensor.name;
        // Only encoder.* tensors are taken, and the positional table encoder.pos_enc.pe is not
        // written.
        if (!tensorName.starts_with("encoder.") || tensorName == "encoder.pos_enc.pe")
            continue;
        if (!isEncoderTensor(tensorName))
            throw ImportError("Cannot import this checkpoint: unexpected encoder tensor " + shortened(tensorName) + ".");
        // With 24 layers, indices 0 to 23 are accepted and encoder.layers.24.* is refused.
        if (const std::optional<long> layer = layerIndex(tensorName); layer && *layer >= info.layers)
            throw ImportError("Cannot import this checkpoint: " + tensorName + " belongs to no layer of the encoder's "
                + std::to_string(info.layers) + ".");
        if (contains(tensorName, ".conv.batch_norm.") || endsWith(tensorName, ".conv.depthwise_conv.bias"))
            continue; // folded into the depthwise convolution
        if (endsWith(tensorName, ".conv.depthwise_conv.weight")) {
            // "encoder.layers.3.conv.depthwise_conv.weight" gives the prefix
            // "encoder.layers.3.conv.", shared with its batch_norm tensors.
            const std::string prefix = tensorName.substr(0, tensorName.size() - std::string("depthwise_conv.weight").size());
            // An empty shape gives 0 channels, which foldBatchNorm refuses when the values are
            // read.
            const std::int64_t channels = tensor.shape.empty() ? 0 : tensor.shape[0];
            // Both halves come from one fold; the bias is folded again when its turn comes.
            file.tensors.push_back({ tensorName, tensor.shape, GGML_TYPE_F32,
                [&checkpoint, prefix, channels] { return foldBatchNorm(checkpoint, prefix, channels).first; } });
            // A bias is emitted even when the checkpoint stores none, because the fold always
            // produces one value per channel.
            file.tensors.push_back({ prefix + "depthwise_conv.bias", { channels }, GGML_TYPE_F32,
                [&checkpoint, prefix, channels] { return foldBatchNorm(checkpoint, prefix, channels).second; } });
            continue;
        }
        PlannedTensor planned = stored(checkpoint, tensorName);
        if (storedAsMatrix(tensorName, planned.shape))
            planned.shape = { planned.shape[0], planned.shape[1] };
        // Only 2-D .weight tensors get a precision-based type, chosen by the row length shape[1];
        // biases, norms and the folded depthwise tensors stay F32.
        if (planned.shape.size() == 2 && endsWith(tensorName, ".weight"))
            planned.type = matrixType(precision, planned.shape[1]);
        file.tensors.push_back(std::move(planned));
    }
    return file;
}

NetworkFile decoderFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name)
{
    NetworkFile file { GgufWriter(std::string(modelformat::architecture::rnntPredictor), name), {} };
    GgufWriter& w = file.writer;
    w.u32("vocab_size", static_cast<std::uint32_t>(info.vocabSize));
    w.u32("embedding_length", static_cast<std::uint32_t>(info.predHidden));
    w.u32("hidden_size", static_cast<std::uint32_t>(info.predHidden));
    w.u32("layer_count", static_cast<std::uint32_t>(info.predLayers));
    file.tensors.push_back(stored(checkpoint, "decoder.prediction.embed.weight"));
    for (int layer = 0; layer < info.predLayers; ++layer) {
        // Four LSTM tensors per layer, in this order, named like
        // decoder.prediction.dec_rnn.lstm.weight_ih_l0; a missing one fails through
        // checkpoint.tensor.
        for (const char* part : { "weight_ih", "weight_hh", "bias_ih", "bias_hh" })
            file.tensors.push_back(stored(checkpoint, "decoder.prediction.dec_rnn.lstm." + std::string(part) + "_l" + std::to_string(layer)));
    }
    return file;
}

NetworkFile jointFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name, int topK)
{
    // Durations mark a TDT joint; without them the RNN-T joint architecture is written.
    const bool tdt = !info.durations.empty();
    NetworkFile file { GgufWriter(std::string(tdt ? modelformat::architecture::tdtJoint : modelformat::architecture::rnntJoint), name), {} };
    GgufWriter& w = file.writer;
    w.u32("vocab_size", static_cast<std::uint32_t>(info.vocabSize));
    w.u32("encoder_dim", static_cast<std::uint32_t>(info.dModel));
    w.u32("predictor_dim", static_cast<std::uint32_t>(info.predHidden));
    w.u32("joint_dim", static_cast<std::uint32_t>(info.jointHidden));
    if (tdt) {
        // The durations list and top_k are written only for TDT; RNN-T files omit both keys.
        w.u32Array("durations", std::vector<std::uint32_t>(info.durations.begin(), info.durations.end()));
        w.u32("top_k", static_cast<std::uint32_t>(topK));
    }
    // The fixed joint tensors, copied as float32; a checkpoint missing any of them fails with that
    // tensor's name.
    for (const char* tensor : { "joint.enc.weight", "joint.enc.bias", "joint.pred.weight", "joint.pred.bias",
             "joint.joint_net.2.weight", "joint.joint_net.2.bias" })
        file.tensors.push_back(stored(checkpoint, tensor));
    return file;
}

} // namespace lirra::importer
