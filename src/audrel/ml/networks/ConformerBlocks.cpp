#include "audrel/ml/networks/ConformerBlocks.h"

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/networks/Int8Matrix.h"
#include "audrel/ml/networks/MatrixPlacement.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>

namespace audrel::ml {

namespace {

LayerNormWeights loadNorm(const GgufFile& file, const std::string& name, std::int64_t width)
{
    return { file.tensor(name + ".weight", { width }), file.tensor(name + ".bias", { width }) };
}

FeedForwardWeights loadFeedForward(
    const GgufFile& file, const std::string& name, const ConformerShape& shape, MatrixPlacement& placement)
{
    return {
        loadLinear(file, name + ".linear1", shape.feedForward, shape.dModel, shape.useBias, placement),
        loadLinear(file, name + ".linear2", shape.dModel, shape.feedForward, shape.useBias, placement),
    };
}

} // namespace

std::int64_t paddedLength(std::int64_t length) { return (length + 15) / 16 * 16; }

LinearWeights loadLinear(const GgufFile& file, const std::string& name, std::int64_t out, std::int64_t in,
    bool withBias, MatrixPlacement& placement)
{
    LinearWeights weights;
    weights.weight = placement.place(file.tensor(name + ".weight", { out, in }));
    weights.int8 = placement.int8For(weights.weight);
    if (withBias)
        weights.bias = file.tensor(name + ".bias", { out });
    return weights;
}

ConformerLayerWeights ConformerLayerWeights::load(
    const GgufFile& file, const std::string& prefix, const ConformerShape& shape, MatrixPlacement& placement)
{
    const std::int64_t D = shape.dModel;
    const std::int64_t H = shape.heads;
    const bool bias = shape.useBias;
    const std::string attention = prefix + "self_attn.";
    const std::string convolution = prefix + "conv.";

    ConformerLayerWeights layer;
    layer.normFeedForward1 = loadNorm(file, prefix + "norm_feed_forward1", D);
    layer.normSelfAttention = loadNorm(file, prefix + "norm_self_att", D);
    layer.normConvolution = loadNorm(file, prefix + "norm_conv", D);
    layer.normFeedForward2 = loadNorm(file, prefix + "norm_feed_forward2", D);
    layer.normOut = loadNorm(file, prefix + "norm_out", D);
    layer.feedForward1 = loadFeedForward(file, prefix + "feed_forward1", shape, placement);
    layer.feedForward2 = loadFeedForward(file, prefix + "feed_forward2", shape, placement);

    layer.attention.query = loadLinear(file, attention + "linear_q", D, D, bias, placement);
    layer.attention.key = loadLinear(file, attention + "linear_k", D, D, bias, placement);
    layer.attention.value = loadLinear(file, attention + "linear_v", D, D, bias, placement);
    layer.attention.out = loadLinear(file, attention + "linear_out", D, D, bias, placement);
    layer.attention.position = loadLinear(file, attention + "linear_pos", D, D, false, placement);
    layer.attention.positionBiasU = file.tensor(attention + "pos_bias_u", { H, D / H });
    layer.attention.positionBiasV = file.tensor(attention + "pos_bias_v", { H, D / H });

    layer.convolution.pointwise1 = loadLinear(file, convolution + "pointwise_conv1", 2 * D, D, bias, placement);
    layer.convolution.depthwise = file.tensor(convolution + "depthwise_conv.weight", { D, 1, shape.kernelSize });
    layer.convolution.depthwiseBias = file.tensor(convolution + "depthwise_conv.bias", { D });
    layer.convolution.pointwise2 = loadLinear(file, convolution + "pointwise_conv2", D, D, bias, placement);
    return layer;
}

ggml_tensor* layerNorm(ggml_context* ctx, ggml_tensor* x, const LayerNormWeights& norm, float epsilon)
{
    return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, epsilon), norm.weight), norm.bias);
}

ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, const LinearWeights& linear)
{
    // Placed matrices and the int8 product multiply contiguous activations only.
    if (!ggml_is_contiguous(x))
        x = ggml_cont(ctx, x);
    ggml_tensor* y = linear.int8 != nullptr ? linear.int8->multiply(ctx, x) : ggml_mul_mat(ctx, linear.weight, x);
    return linear.bias != nullptr ? ggml_add(ctx, y, linear.bias) : y;
}

ggml_tensor* feedForward(ggml_context* ctx, ggml_tensor* x, const FeedForwardWeights& weights)
{
    return linear(ctx, ggml_silu(ctx, linear(ctx, x, weights.linear1)), weights.linear2);
}

ggml_tensor* relativePositionAttention(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions,
    const AttentionWeights& weights, const ConformerShape& shape)
{
    const std::int64_t D = shape.dModel;
    const std::int64_t H = shape.heads;
    const std::int64_t dk = D / H;
    const std::int64_t T = x->ne[1];
    const std::int64_t R = positions->ne[1]; // 2T-1 and more
    // ggml's blocked float32 product wants the rows of its first operand and the summed axis in
    // whole blocks: the keys are padded with zero frames, and the zero rows of the positional table
    // and the zero frames cost nothing but their share of a product; no score reads them.
    const std::int64_t paddedT = paddedLength(T);

    ggml_tensor* q = ggml_reshape_3d(ctx, linear(ctx, x, weights.query), dk, H, T);
    ggml_tensor* k = ggml_pad(ctx, linear(ctx, x, weights.key), 0, static_cast<int>(paddedT - T), 0, 0);
    ggml_tensor* v = ggml_reshape_3d(ctx, linear(ctx, x, weights.value), dk, H, T);
    // One projection of the positional rows per layer, no bias.
    ggml_tensor* p = ggml_reshape_3d(ctx, linear(ctx, positions, weights.position), dk, H, R);

    // Per head: [dk, frames, H]; the queries contiguous, as the blocked product needs.
    ggml_tensor* qu = ggml_cont(ctx, ggml_permute(ctx, ggml_add(ctx, q, weights.positionBiasU), 0, 2, 1, 3));
    ggml_tensor* qv = ggml_cont(ctx, ggml_permute(ctx, ggml_add(ctx, q, weights.positionBiasV), 0, 2, 1, 3));
    ggml_tensor* keys = ggml_permute(ctx, ggml_reshape_3d(ctx, k, dk, H, paddedT), 0, 2, 1, 3);
    ggml_tensor* rows = ggml_permute(ctx, p, 0, 2, 1, 3);

    ggml_tensor* content = ggml_mul_mat(ctx, keys, qu); // [T' keys, T queries, H]
    ggml_tensor* positional = ggml_mul_mat(ctx, rows, qv); // [R positions, T queries, H]

    // rel_shift: query i against key j needs relative position i-j, which is row T-1-i+j of
    // query i's positional scores. Stepping one row less than a full row per query walks that
    // diagonal band: a strided view, nothing is copied.
    const std::size_t element = ggml_element_size(positional);
    ggml_tensor* shifted = ggml_view_3d(ctx, positional, T, T, H, positional->nb[1] - element, positional->nb[2],
        static_cast<std::size_t>(T - 1) * element);
    ggml_tensor* realKeys = ggml_view_3d(ctx, content, T, T, H, content->nb[1], content->nb[2], 0);

    ggml_tensor* scores = ggml_add(ctx, realKeys, shifted);
    const float scale = 1.0f / std::sqrt(static_cast<float>(dk));
    ggml_tensor* probabilities = ggml_soft_max_ext(ctx, scores, nullptr, scale, 0.0f);

    // The weighted sum over the keys, padded with zero weights and zero values.
    const int extraKeys = static_cast<int>(paddedT - T);
    ggml_tensor* valuesByKey = ggml_pad(ctx, ggml_permute(ctx, v, 1, 2, 0, 3), extraKeys, 0, 0, 0); // [T' keys, dk, H]
    ggml_tensor* keyWeights = ggml_pad(ctx, probabilities, extraKeys, 0, 0, 0);
    ggml_tensor* heads = ggml_mul_mat(ctx, valuesByKey, keyWeights); // [dk, T, H]
    ggml_tensor* merged = ggml_cont(ctx, ggml_permute(ctx, heads, 0, 2, 1, 3)); // [dk, H, T]
    return linear(ctx, ggml_reshape_2d(ctx, merged, D, T), weights.out);
}

ggml_tensor* convolutionModule(
    ggml_context* ctx, ggml_tensor* x, const ConvolutionWeights& weights, const ConformerShape& shape)
{
    const std::int64_t D = shape.dModel;
    const std::int64_t K = shape.kernelSize;
    const std::int64_t T = x->ne[1];

    // GLU: the first D channels times the sigmoid of the second D.
    ggml_tensor* h = linear(ctx, x, weights.pointwise1); // [2D, T]
    ggml_tensor* value = ggml_view_2d(ctx, h, D, T, h->nb[1], 0);
    ggml_tensor* gate = ggml_view_2d(ctx, h, D, T, h->nb[1], static_cast<std::size_t>(D) * ggml_element_size(h));
    ggml_tensor* glu = ggml_mul(ctx, value, ggml_sigmoid(ctx, gate));

    // Depthwise over time: each channel's frames in a row, (K-1)/2 zeros on either side (the
    // padded frames of a window, zeroed before this convolution, are exactly such zeros).
    const int pad = static_cast<int>((K - 1) / 2);
    ggml_tensor* timeRows = ggml_pad_ext(ctx, ggml_transpose(ctx, glu), pad, pad, 0, 0, 0, 0, 0, 0); // [T+K-1, D]
    ggml_tensor* kernel = ggml_reshape_2d(ctx, weights.depthwise, K, D);
    ggml_tensor* convolved = ggml_ssm_conv(ctx, ggml_reshape_3d(ctx, timeRows, T + K - 1, D, 1), kernel); // [D, T, 1]
    ggml_tensor* biased = ggml_add(ctx, ggml_reshape_2d(ctx, convolved, D, T), weights.depthwiseBias);
    ggml_tensor* activated = ggml_silu(ctx, biased);
    return linear(ctx, activated, weights.pointwise2);
}

ggml_tensor* conformerLayer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions,
    const ConformerLayerWeights& weights, const ConformerShape& shape)
{
    const float eps = shape.layerNormEpsilon;
    ggml_tensor* h = feedForward(ctx, layerNorm(ctx, x, weights.normFeedForward1, eps), weights.feedForward1);
    x = ggml_add(ctx, x, ggml_scale(ctx, h, 0.5f));
    h = relativePositionAttention(
        ctx, layerNorm(ctx, x, weights.normSelfAttention, eps), positions, weights.attention, shape);
    x = ggml_add(ctx, x, h);
    h = convolutionModule(ctx, layerNorm(ctx, x, weights.normConvolution, eps), weights.convolution, shape);
    x = ggml_add(ctx, x, h);
    h = feedForward(ctx, layerNorm(ctx, x, weights.normFeedForward2, eps), weights.feedForward2);
    x = ggml_add(ctx, x, ggml_scale(ctx, h, 0.5f));
    return layerNorm(ctx, x, weights.normOut, eps);
}

std::int64_t positionRows(std::int64_t frames) { return paddedLength(2 * frames - 1); }

void relativePositionTable(std::int64_t frames, std::int64_t dModel, float* table)
{
    // As PyTorch computes it in float32: ω_i = exp(2i · -(ln 10000 / D)), then p·ω_i, then sin, cos.
    const float factor = static_cast<float>(-std::log(10000.0) / static_cast<double>(dModel));
    const std::int64_t T = frames;
    for (std::int64_t p = 0; p < T; ++p) {
        float* ahead = table + (T - 1 - p) * dModel; // position +p
        float* behind = table + (T - 1 + p) * dModel; // position -p
        for (std::int64_t i = 0; 2 * i < dModel; ++i) {
            const float frequency = std::exp(static_cast<float>(2 * i) * factor);
            const float angle = static_cast<float>(p) * frequency;
            const float sine = std::sin(angle);
            const float cosine = std::cos(angle);
            ahead[2 * i] = sine;
            behind[2 * i] = -sine;
            if (2 * i + 1 < dModel) {
                ahead[2 * i + 1] = cosine;
                behind[2 * i + 1] = cosine;
            }
        }
    }
    std::fill(table + (2 * T - 1) * dModel, table + positionRows(T) * dModel, 0.0f);
}

} // namespace audrel::ml
