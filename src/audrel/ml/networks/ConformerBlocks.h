#pragma once

#include <cstdint>
#include <string>

struct ggml_context;
struct ggml_tensor;

namespace audrel::ml {

class GgufFile;
class Int8Matrix;
class MatrixPlacement;

// The building blocks of a Conformer layer (macaron feed-forwards, relative-position
// self-attention, convolution module) as ggml graph pieces. Activations are [D, T]: ne0 is the
// feature, ne1 the frame, so a frame's features are contiguous and a linear is one ggml_mul_mat.
// Every frame given is a valid one: callers pass only the frames that hold audio, which is
// what the padding masks of a padded window amount to.

struct ConformerShape {
    std::int64_t dModel = 0;
    std::int64_t heads = 0;
    std::int64_t feedForward = 0;
    std::int64_t kernelSize = 0;
    bool useBias = false;
    float layerNormEpsilon = 1e-5f;
};

struct LayerNormWeights {
    ggml_tensor* weight = nullptr;
    ggml_tensor* bias = nullptr;
};

struct LinearWeights {
    ggml_tensor* weight = nullptr;      // [out, in] in PyTorch order
    ggml_tensor* bias = nullptr;        // [out], or none
    const Int8Matrix* int8 = nullptr;   // the weight for the int8 product, where it has one
};

struct FeedForwardWeights {
    LinearWeights linear1;
    LinearWeights linear2;
};

struct AttentionWeights {
    LinearWeights query, key, value, out;
    LinearWeights position; // linear_pos, never a bias
    ggml_tensor* positionBiasU = nullptr; // [H, D/H]
    ggml_tensor* positionBiasV = nullptr;
};

struct ConvolutionWeights {
    LinearWeights pointwise1;           // [2D, D]
    ggml_tensor* depthwise = nullptr;     // [D, 1, K], batch norm folded in
    ggml_tensor* depthwiseBias = nullptr; // [D]
    LinearWeights pointwise2;           // [D, D]
};

struct ConformerLayerWeights {
    LayerNormWeights normFeedForward1, normSelfAttention, normConvolution, normFeedForward2, normOut;
    FeedForwardWeights feedForward1, feedForward2;
    AttentionWeights attention;
    ConvolutionWeights convolution;

    // Fetches layer `prefix` ("encoder.layers.3.") from the file with the shapes `shape` implies;
    // its large matrices go where `placement` puts them.
    static ConformerLayerWeights load(
        const GgufFile& file, const std::string& prefix, const ConformerShape& shape, MatrixPlacement& placement);
};

// Fetches a linear's weight [out, in] (placed) and its bias [out] when `withBias`.
LinearWeights loadLinear(const GgufFile& file, const std::string& name, std::int64_t out, std::int64_t in,
    bool withBias, MatrixPlacement& placement);

ggml_tensor* layerNorm(ggml_context* ctx, ggml_tensor* x, const LayerNormWeights& norm, float epsilon);
ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, const LinearWeights& linear);
ggml_tensor* feedForward(ggml_context* ctx, ggml_tensor* x, const FeedForwardWeights& weights);

// Multi-head self-attention with Transformer-XL relative positions over all frames of x [D, T].
// `positions` [D, positionRows(T)] holds the sinusoidal rows for relative positions T-1 ...
// -(T-1), then zero rows.
ggml_tensor* relativePositionAttention(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions,
    const AttentionWeights& weights, const ConformerShape& shape);

// Pointwise, GLU, depthwise over time (zero padded at both ends), SiLU, pointwise.
ggml_tensor* convolutionModule(
    ggml_context* ctx, ggml_tensor* x, const ConvolutionWeights& weights, const ConformerShape& shape);

// x + ½FF1, + attention, + convolution, + ½FF2, then the layer's output norm.
ggml_tensor* conformerLayer(ggml_context* ctx, ggml_tensor* x, ggml_tensor* positions,
    const ConformerLayerWeights& weights, const ConformerShape& shape);

// `length` rounded up to a multiple of 16: ggml's blocked float32 matrix product needs the rows
// of its first operand and the summed axis in whole blocks and falls back to a much slower loop
// otherwise.
std::int64_t paddedLength(std::int64_t length);

// Rows of the positional table for T frames: the 2T-1 relative positions, padded to a block.
std::int64_t positionRows(std::int64_t frames);

// The table for relative positions T-1, T-2, ..., -(T-1): row r (position T-1-r) holds
// sin(p·ω_i) at feature 2i and cos(p·ω_i) at 2i+1, ω_i = 10000^(-2i/D), in float32 throughout;
// then zero rows up to positionRows(T). Writes positionRows(T)·D floats, row-major.
void relativePositionTable(std::int64_t frames, std::int64_t dModel, float* table);

} // namespace audrel::ml
