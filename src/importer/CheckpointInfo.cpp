/*
 * Turns a NeMo Parakeet configuration and its checkpoint's tensor shapes into a CheckpointInfo,
 * refusing anything the networks cannot run. Configuration values are read with lenient lookups
 * (get, section, number, integer, truthy) that treat missing keys, strings holding numbers and
 * Python-style truthiness uniformly. The geometry then comes from probing tensor names and shapes
 * in the state dict, and every configured size that is present must agree with it. Each refusal is
 * an ImportError that begins "Cannot import this checkpoint". Last, the NeMo release chosen
 * selects the mel recipe: 2.5 and later use constant STFT padding, masked subsampling and lengths
 * without the last frame.
 */
#include "importer/CheckpointInfo.h"

#include <cmath>
#include <functional>
#include <cctype>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

using Json = nlohmann::ordered_json;

void require(bool condition, const std::string& message)
{
    if (!condition)
        throw ImportError("Cannot import this checkpoint: " + message + ".");
}

// dict.get(key, fallback) on a configuration node that may be missing or not a mapping.
Json get(const Json& node, const char* key, const Json& fallback = nullptr)
{
    // Returns a copy, so callers may keep it. A key that is present but null yields null, not the
    // fallback.
    if (node.is_object() && node.contains(key))
        return node[key];
    return fallback;
}

const Json& section(const Json& config, const char* key)
{
    // A static empty object lets a reference be returned for a missing section; every get() on it
    // then yields its fallback.
    static const Json empty = Json::object();
    if (config.is_object() && config.contains(key) && config[key].is_object())
        return config[key];
    return empty;
}

// Python's float() and int() of a configuration value.
double number(const Json& value, const std::string& key)
{
    try {
        // Booleans count as 1 and 0. A string must be consumed whole, so "16000" parses, while
        // "16k" stops after two of its four characters and is refused.
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;
        if (value.is_number())
            return value.get<double>();
        if (value.is_string()) {
            std::size_t used = 0;
            const std::string text = value.get<std::string>();
            const double parsed = std::stod(text, &used);
            if (used == text.size())
                return parsed;
        }
    } catch (const std::exception&) {
    }
    // Reached by null, arrays, objects, partly numeric strings and any exception thrown by stod.
    throw ImportError("Cannot import this checkpoint: " + key + " is not a number.");
}

long long integer(const Json& value, const std::string& key)
{
    if (value.is_number_integer())
        return value.get<long long>();
    // JSON integers stay exact; anything else goes through number and is truncated toward zero, so
    // "7.9" gives 7 and -2.5 gives -2.
    return static_cast<long long>(std::trunc(number(value, key)));
}

bool truthy(const Json& value)
{
    // Mirrors Python truthiness: null, false, 0 and an empty string, list or mapping are false.
    // The remaining JSON kinds (binary, discarded) count as true.
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return true;
}

std::vector<std::int64_t> shape(const NemoCheckpoint& checkpoint, const std::string& name)
{
    require(checkpoint.contains(name), "state dict has no " + name);
    return checkpoint.tensor(name).shape;
}

// Far above any width, layer or vocabulary size of a speech model, and within an int.
constexpr std::int64_t largestDimension = 1 << 20;

int dimension(const std::vector<std::int64_t>& shape, std::size_t index, const std::string& name)
{
    require(shape.size() > index, name + " has too few dimensions");
    const std::int64_t extent = shape[index];
    // The extent must lie in 1..2^20, which keeps the cast to int exact. For shape {512, 80},
    // index 1 gives 80.
    require(extent > 0 && extent <= largestDimension, name + " has an impossible size (" + std::to_string(extent) + ")");
    return static_cast<int>(extent);
}

// "MAJOR.MINOR" at the start of nemo_version, after spaces: "2.5.0rc1" is (2, 5).
std::pair<int, int> nemoRelease(const std::string& version)
{
    const auto refuse = [&version] {
        // Long values are cut to 40 characters plus an ellipsis so the message stays readable.
        const std::string shown = version.size() > 40 ? version.substr(0, 40) + "…" : version;
        return ImportError("Cannot import this checkpoint: cannot read the NeMo release from nemo_version '" + shown + "'.");
    };
    // Finds the first non-space character; an empty or all-blank version yields npos and is
    // refused below.
    std::size_t at = version.find_first_not_of(" \t\n\r\f\v");
    const auto number = [&]() {
        const std::size_t start = at;
        // At most six digits are taken. A seventh digit is refused at the next check, which also
        // keeps stoi in range.
        while (at < version.size() && at - start < 6 && std::isdigit(static_cast<unsigned char>(version[at])))
            ++at;
        // at == start means there was no digit at all, for example "v2.5" or "2.".
        if (at == start || (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))))
            throw refuse();
        return std::stoi(version.substr(start, at - start));
    };
    if (at == std::string::npos)
        throw refuse();
    // Traces: "2.5.0rc1" gives (2, 5); " 10.3" gives (10, 3); "2" and "2.x" are refused.
    const int major = number();
    if (at >= version.size() || version[at] != '.')
        throw refuse();
    ++at;
    return { major, number() };
}

std::string text(const Json& value)
{
    // Non-strings are dumped as compact JSON, so a numeric 2.5 becomes "2.5". Invalid UTF-8 is
    // replaced instead of throwing.
    return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void checkPreprocessor(const Json& pre)
{
    // Each check substitutes a default for an absent key before comparing. String settings must
    // match exactly; numeric ones go through number or integer, so "2" and 2.0 both satisfy
    // mag_power.
    require(get(pre, "normalize", "per_feature") == "per_feature", "preprocessor.normalize must be per_feature");
    require(integer(get(pre, "frame_splicing", 1), "preprocessor.frame_splicing") == 1, "preprocessor.frame_splicing must be 1");
    require(get(pre, "log", true) == Json(true), "preprocessor.log must be true");
    require(get(pre, "log_zero_guard_type", "add") == "add", "preprocessor.log_zero_guard_type must be add");
    require(number(get(pre, "mag_power", 2.0), "preprocessor.mag_power") == 2.0, "preprocessor.mag_power must be 2");
    require(get(pre, "window", "hann") == "hann", "preprocessor.window must be hann");
    // An absent pad_to counts as 16 and is refused, so the configuration must state 0.
    require(integer(get(pre, "pad_to", 16), "preprocessor.pad_to") == 0, "preprocessor.pad_to must be 0");
    require(!truthy(get(pre, "exact_pad", false)), "preprocessor.exact_pad is not supported");
}

void checkEncoder(const Json& enc, const Json& decoder)
{
    // Absent, subsampling and subsampling_factor fall back to values these checks refuse, so both
    // must be given explicitly.
    require(get(enc, "subsampling", "striding") == "dw_striding", "encoder.subsampling must be dw_striding");
    require(integer(get(enc, "subsampling_factor", 4), "encoder.subsampling_factor") == 8, "encoder.subsampling_factor must be 8");
    require(!truthy(get(enc, "causal_downsampling", false)), "causal downsampling is not supported");
    require(get(enc, "self_attention_model", "rel_pos") == "rel_pos", "encoder.self_attention_model must be rel_pos");
    require(get(enc, "untie_biases", true) == Json(true), "encoder.untie_biases must be true");
    require(get(enc, "conv_norm_type", "batch_norm") == "batch_norm", "encoder.conv_norm_type must be batch_norm");
    const Json context = get(enc, "conv_context_size");
    // conv_context_size must be absent, null or the string "symmetric"; a list of sizes is
    // refused.
    require(context.is_null() || context == "symmetric", "only the symmetric convolution is supported");
    require(integer(get(enc, "feat_out", -1), "encoder.feat_out") == -1, "encoder.feat_out must be -1");
    require(get(decoder, "blank_as_pad", true) == Json(true), "decoder.blank_as_pad must be true");
    require(get(decoder, "normalization_mode").is_null(), "decoder.normalization_mode must be null");
}

std::vector<int> durations(const Json& config, int extra)
{
    std::vector<int> found;
    // An RNN-T joint has no extra outputs, and then no durations are read at all.
    if (extra <= 0)
        return found;
    // Sources in order of precedence. A missing, null or empty list is skipped in favour of the
    // next source.
    const Json sources[] = { get(section(config, "model_defaults"), "tdt_durations"),
        get(section(config, "decoding"), "durations"),
        get(get(section(config, "loss"), "tdt_kwargs", Json::object()), "durations") };
    for (const Json& source : sources) {
        if (!truthy(source))
            continue;
        require(source.is_array(), "the TDT durations are not a list");
        for (const Json& value : source)
            found.push_back(static_cast<int>(integer(value, "durations")));
        // Only the first non-empty source is used; later sources are never compared with it.
        break;
    }
    std::string listed;
    for (int value : found)
        listed += (listed.empty() ? "" : ", ") + std::to_string(value);
    // The count must equal the joint's extra outputs. With extra 5 and no source found, the
    // message shows "[]" and the import is refused.
    require(static_cast<int>(found.size()) == extra,
        "joint has " + std::to_string(extra) + " extra outputs but the durations are [" + listed + "]");
    return found;
}

// A list of plain numbers is an inference context; a list of training choices (or nothing)
// means full attention.
std::pair<int, int> attentionContext(const Json& enc)
{
    Json context = get(enc, "att_context_size");
    // A missing, null, empty or non-list value means full attention, reported as (-1, -1).
    if (!truthy(context) || !context.is_array())
        return { -1, -1 };
    // A nested list such as [[70, 1], [-1, -1]] is a set of training choices, so it also means
    // full attention. Booleans are accepted and count as 1 and 0.
    for (const Json& value : context) {
        if (!value.is_number_integer() && !value.is_boolean())
            return { -1, -1 };
    }
    bool allFull = true;
    for (const Json& value : context)
        allFull = allFull && integer(value, "att_context_size") == -1;
    if (allFull)
        return { -1, -1 };
    // Only the first and last entries are used: [70, 1] gives left 70 and right 1.
    return { static_cast<int>(integer(context.front(), "att_context_size")), static_cast<int>(integer(context.back(), "att_context_size")) };
}

} // namespace

// The STFT sizes come first from the configuration, then the recipe checks. Next the geometry is
// probed from the state dict, then cross-checked, and last the durations, context and version
// recipe are filled in. vocabSize must be known before extra can be derived.
CheckpointInfo describeCheckpoint(const Json& config, const NemoCheckpoint& checkpoint,
    const std::optional<std::string>& nemoVersion, const std::function<void(const std::string&)>& warn)
{
    const Json& pre = section(config, "preprocessor");
    const Json& enc = section(config, "encoder");
    const Json& joint = section(config, "joint");
    const Json& decoder = section(config, "decoder");
    CheckpointInfo info;

    // Read from the preprocessor, else from the top-level configuration, else 16000.
    info.sampleRate = static_cast<int>(integer(get(pre, "sample_rate", get(config, "sample_rate", 16000)), "sample_rate"));
    // Seconds become samples, rounded to nearest: 0.02 s × 16000 = 320, and the hop of 0.01 s
    // gives 160.
    info.winLength = static_cast<int>(std::nearbyint(number(get(pre, "window_size", 0.02), "preprocessor.window_size") * info.sampleRate));
    info.hopLength = static_cast<int>(std::nearbyint(number(get(pre, "window_stride", 0.01), "preprocessor.window_stride") * info.sampleRate));
    // Without n_fft, the next power of two at or above the window is used: log2(320) ≈ 8.32, whose
    // ceiling 9 gives 512.
    const Json fft = get(pre, "n_fft");
    info.nFft = truthy(fft) ? static_cast<int>(integer(fft, "preprocessor.n_fft"))
                            : 1 << static_cast<int>(std::ceil(std::log2(static_cast<double>(info.winLength))));
    checkPreprocessor(pre);
    checkEncoder(enc, decoder);

    // Layers are counted by probing consecutive indices from 0; the first gap ends the count,
    // whatever higher indices exist.
    while (checkpoint.contains("encoder.layers." + std::to_string(info.layers) + ".norm_out.weight"))
        ++info.layers;
    require(info.layers > 0, "state dict has no encoder layers");
    const auto dim = [&](const std::string& name, std::size_t index) { return dimension(shape(checkpoint, name), index, name); };
    info.dModel = dim("encoder.layers.0.norm_out.weight", 0);
    // pos_bias_u is (heads, d_k); the check below needs heads × d_k = d_model, for example 8 × 128
    // = 1024.
    info.heads = dim("encoder.layers.0.self_attn.pos_bias_u", 0);
    const int dK = dim("encoder.layers.0.self_attn.pos_bias_u", 1);
    info.dFf = dim("encoder.layers.0.feed_forward1.linear1.weight", 0);
    // A convolution weight is (out, in / groups, kernel), so the kernel width is the third extent.
    info.convKernelSize = dim("encoder.layers.0.conv.depthwise_conv.weight", 2);
    info.subsamplingChannels = dim("encoder.pre_encode.conv.0.weight", 0);
    const std::vector<std::int64_t> fb = shape(checkpoint, "preprocessor.featurizer.fb");
    require(fb.size() >= 2, "preprocessor.featurizer.fb has too few dimensions");
    // The mel matrix's second-to-last extent is the mel bin count. Its last extent must be n_fft /
    // 2 + 1, for example 257 for 512.
    info.featIn = dimension(fb, fb.size() - 2, "preprocessor.featurizer.fb");
    // Bias use is inferred from the presence of the query projection's bias.
    info.useBias = checkpoint.contains("encoder.layers.0.self_attn.linear_q.bias");
    // The blank row is read from the embedding's stored values: its shape must be the whole of them.
    require(shape(checkpoint, "decoder.prediction.embed.weight").size() == 2, "decoder.prediction.embed.weight must have two dimensions");
    // The embedding has one row per token plus the blank, so 1025 rows give a vocabulary of 1024.
    info.vocabSize = dim("decoder.prediction.embed.weight", 0) - 1;
    info.predHidden = dim("decoder.prediction.embed.weight", 1);
    // Probes weight_ih_l0, l1 and so on. The count may stay 0 here; the l0 shape check below then
    // refuses the import.
    while (checkpoint.contains("decoder.prediction.dec_rnn.lstm.weight_ih_l" + std::to_string(info.predLayers)))
        ++info.predLayers;
    info.jointHidden = dim("joint.enc.weight", 0);
    const int encoderDim = dim("joint.enc.weight", 1);
    // Outputs beyond vocabulary plus blank are duration outputs: 1030 outputs with vocabulary 1024
    // give 5 (TDT), while 1025 give 0 (RNN-T).
    const int extra = dim("joint.joint_net.2.weight", 0) - info.vocabSize - 1;
    require(info.vocabSize > 0, "the embedding has no vocabulary rows");
    require(extra >= 0, "joint.joint_net.2 has fewer outputs than the vocabulary");

    require(info.heads * dK == info.dModel, "pos_bias_u does not match d_model");
    // Each configured size defaults to the state dict's own value, so an absent key always agrees,
    // while a present one must match.
    require(integer(get(enc, "n_layers", info.layers), "encoder.n_layers") == info.layers, "encoder.n_layers disagrees with the state dict");
    require(integer(get(enc, "d_model", info.dModel), "encoder.d_model") == info.dModel, "encoder.d_model disagrees with the state dict");
    require(integer(get(enc, "n_heads", info.heads), "encoder.n_heads") == info.heads, "encoder.n_heads disagrees with the state dict");
    require(integer(get(enc, "feat_in", info.featIn), "encoder.feat_in") == info.featIn, "encoder.feat_in disagrees with the mel matrix");
    require(integer(get(pre, "features", info.featIn), "preprocessor.features") == info.featIn, "preprocessor.features disagrees with the mel matrix");
    require(fb.back() == info.nFft / 2 + 1, "the mel matrix does not match n_fft");
    require(dim("preprocessor.featurizer.window", 0) == info.winLength, "the window does not match window_size");
    require(truthy(get(enc, "use_bias", true)) == info.useBias, "encoder.use_bias disagrees with the state dict");
    require(encoderDim == info.dModel, "joint.enc does not take the encoder width");
    require(dim("decoder.prediction.dec_rnn.lstm.weight_hh_l0", 1) == info.predHidden, "LSTM width differs from the embedding width");
    // Checked only when present. The section is always an object, so contains is safe.
    if (decoder.contains("vocab_size"))
        require(integer(decoder["vocab_size"], "decoder.vocab_size") == info.vocabSize, "decoder.vocab_size disagrees with the embedding");

    // Durations are read before num_extra_outputs is checked, so a durations mismatch is the error
    // that is reported.
    info.durations = durations(config, extra);
    const Json extraOutputs = get(joint, "num_extra_outputs", extra);
    // An explicit null, 0 or false counts as 0, which then requires a joint with no extra outputs.
    require((truthy(extraOutputs) ? integer(extraOutputs, "joint.num_extra_outputs") : 0) == extra, "joint.num_extra_outputs disagrees");
    std::tie(info.contextLeft, info.contextRight) = attentionContext(enc);

    Json version = nemoVersion ? Json(*nemoVersion) : get(config, "nemo_version");
    // The argument wins over the configuration. If neither gives a version, the warning is issued
    // and 2.4 selects the older recipe.
    if (version.is_null()) {
        warn("the checkpoint has no nemo_version; using the recipe of NeMo before 2.5");
        version = "2.4";
    }
    info.nemoVersion = text(version);
    // The pairs compare lexicographically: (2, 4) is older, while (2, 5), (2, 10) and (3, 0) are
    // all modern.
    const bool modern = nemoRelease(info.nemoVersion) >= std::pair { 2, 5 };
    info.xscaling = truthy(get(enc, "xscaling", true));
    info.preemphasis = number(get(pre, "preemph", 0.97), "preprocessor.preemph");
    info.logGuard = number(get(pre, "log_zero_guard_value", std::ldexp(1.0, -24)), "preprocessor.log_zero_guard_value");
    info.stftPadMode = modern ? "constant" : "reflect";
    info.lengthIncludesLastFrame = !modern;
    info.subsamplingMasked = modern;
    const Json maxSymbols = get(get(section(config, "decoding"), "greedy", Json::object()), "max_symbols", 10);
    // A falsy max_symbols such as 0 or null falls back to 10.
    info.maxSymbols = truthy(maxSymbols) ? static_cast<int>(integer(maxSymbols, "decoding.greedy.max_symbols")) : 10;
    return info;
}

} // namespace lirra::importer
