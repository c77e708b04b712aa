/*
 * Encodes a window of mel features into encoder frames with a FastConformer network whose weights
 * come from a GGUF file. The constructor reads the hyperparameters, rejects configurations the
 * graph cannot express, fetches the subsampling and Conformer layer weights through one
 * MatrixPlacement and then calls its load. predict checks the inputs through PredictionIo and
 * derives the valid and output frame counts. It then either writes zeros or calls run, which
 * builds a fresh ggml graph for that call. The graph does three stride-2 convolution stages, the
 * output linear, optional scaling, every Conformer layer, then a transpose and zero padding to the
 * window's frame count.
 */
#include "audrel/ml/networks/FastConformer.h"

#include "audrel/ml/ComputeDevice.h"
#include "audrel/ml/GraphCompute.h"
#include "audrel/ml/PredictionIo.h"
#include "audrel/ml/networks/ConformerBlocks.h"
#include "audrel/ml/networks/MatrixPlacement.h"
#include "modelformat/ModelFolderLayout.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace audrel::ml {

namespace {

// Serves both as architecture() and as the network name in error messages.
constexpr const char* architectureName = lirra::modelformat::architecture::fastConformer.data();

// One kernel-3, stride-2, padding-1 stage: ceil(L/2).
std::int64_t stageLength(std::int64_t length) { return (length + 2 - 3) / 2 + 1; }

// For a non-negative a and a positive b: ceilDiv(17, 8) is 3 and ceilDiv(0, 8) is 0.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Weights of the subsampling stack: a full 3x3 convolution from one input channel, two
// depthwise-then-pointwise pairs, and the linear that maps each frame's flattened channels and
// features to D.
struct SubsamplingWeights {
    ggml_tensor* conv0 = nullptr; // [C, 1, 3, 3] from the one mel "image" channel
    ggml_tensor* conv0Bias = nullptr;
    ggml_tensor* depthwise1 = nullptr; // conv.2 [C, 1, 3, 3]
    ggml_tensor* depthwise1Bias = nullptr;
    LinearWeights pointwise1; // conv.3 [C, C]
    ggml_tensor* depthwise2 = nullptr; // conv.5
    ggml_tensor* depthwise2Bias = nullptr;
    LinearWeights pointwise2; // conv.6
    LinearWeights out; // [D, C·F/8]
};

// 3x3, stride 2, padding 1, one filter per channel, over x [C, W·H] with channels contiguous
// (ggml's "cwhn" layout, which the pointwise products read and write without a transpose).
ggml_tensor* depthwiseStage(ggml_context* ctx, ggml_tensor* x, ggml_tensor* kernel, std::int64_t channels,
    std::int64_t width, std::int64_t height)
{
    // Gives a view [W, H, C] whose channel axis keeps the smallest stride, the layout the direct
    // depthwise convolution reads, without a copy.
    ggml_tensor* image = ggml_permute(ctx, ggml_reshape_3d(ctx, x, channels, width, height), 2, 0, 1, 3);
    // The kernel [KW, KH, 1, C] rearranged as that layout reads it: tap-major, channels contiguous.
    ggml_tensor* taps = ggml_cont(ctx, ggml_permute(ctx, kernel, 2, 3, 1, 0)); // [C, 1, KW, KH]
    ggml_tensor* filters = ggml_permute(ctx, taps, 3, 2, 0, 1); // [KW, KH, 1, C]
    // Stride 2 and padding 1 on both axes and dilation 1, so each output extent is stageLength of
    // the input one.
    ggml_tensor* y = ggml_conv_2d_dw_direct(ctx, filters, image, 2, 2, 1, 1, 1, 1); // [W', H', C], cwhn
    ggml_tensor* channelsFirst = ggml_permute(ctx, y, 1, 2, 0, 3); // [C, W', H']
    // Flattens back to [C, W'·H'], the layout the bias add and the pointwise linear expect.
    return ggml_reshape_2d(ctx, channelsFirst, channels, y->ne[0] * y->ne[1]);
}

class FastConformer final : public Model {
public:
    FastConformer(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration)
        : file_(std::move(file))
        , configuration_(configuration)
    {
        const GgufFile& f = *file_;
        const std::string path = f.path().string();
        namespace key = lirra::modelformat::encoderKey;
        featIn_ = f.u32(key::featIn);
        layerCount_ = f.u32(key::blockCount);
        channels_ = f.u32(key::subsamplingChannels);
        shape_.dModel = f.u32(key::embeddingLength);
        shape_.heads = f.u32(key::headCount);
        shape_.feedForward = f.u32(key::feedForwardLength);
        shape_.kernelSize = f.u32(key::convKernelSize);
        shape_.useBias = f.boolean(key::useBias);
        shape_.layerNormEpsilon = f.f32(key::layerNormEpsilon);
        subsamplingMasked_ = f.boolean(key::subsamplingMasked);
        xscaling_ = f.boolean(key::xscaling);

        auto unsupported = [&](const std::string& what) {
            throw ModelError(ModelError::Kind::wrongShape, path + ": " + what);
        };
        // Only a factor of 8 is accepted, because the graph always has three stride-2 stages and
        // predict divides frame counts by 8.
        if (const std::uint32_t factor = f.u32(key::subsamplingFactor); factor != lirra::modelformat::encoderSubsamplingFactor)
            unsupported(
                "subsampling_factor " + std::to_string(factor) + " is not supported (8: three stride-2 stages)");
        if (!f.boolean(key::batchNormFolded))
            unsupported("batch_norm_folded is false; the converter folds batch norm into depthwise_conv");
        // Only full attention, [-1, -1] on both sides, matches the graph, which lets every frame
        // attend to every other.
        if (const std::int32_t left = f.i32(key::contextLeft), right = f.i32(key::contextRight);
            left != -1 || right != -1)
            unsupported("attention context [" + std::to_string(left) + ", " + std::to_string(right)
                + "] is not supported (offline full attention is [-1, -1])");
        // Checking heads < 1 first also keeps the modulo from dividing by zero.
        if (shape_.heads < 1 || shape_.dModel % shape_.heads != 0)
            unsupported("embedding_length " + std::to_string(shape_.dModel) + " is not a multiple of head_count "
                + std::to_string(shape_.heads));
        // An odd kernel lets (K-1)/2 zeros on each side keep the frame count unchanged in the
        // depthwise convolution.
        if (shape_.kernelSize % 2 != 1)
            unsupported("conv_kernel_size " + std::to_string(shape_.kernelSize) + " is not odd");
        if (featIn_ < 5 || channels_ < 1 || layerCount_ < 1)
            unsupported("feat_in " + std::to_string(featIn_) + ", subsampling_channels " + std::to_string(channels_)
                + " and block_count " + std::to_string(layerCount_) + " leave nothing to compute");

        // Counts the placed matrices. The subsampling stack has 3, and each layer has 11: four
        // feed-forward linears, five attention linears and two pointwise convolutions. For
        // example, 17 layers give 190.
        placement_ = std::make_unique<MatrixPlacement>(computeDevice(configuration.computeUnits), 3 + 11 * layerCount_);
        MatrixPlacement* placement = placement_.get();

        const std::int64_t C = channels_;
        const std::int64_t D = shape_.dModel;
        const std::string pre = "encoder.pre_encode.";
        subsampling_.conv0 = f.tensor(pre + "conv.0.weight", { C, 1, 3, 3 });
        subsampling_.conv0Bias = f.tensor(pre + "conv.0.bias", { C });
        subsampling_.depthwise1 = f.tensor(pre + "conv.2.weight", { C, 1, 3, 3 });
        subsampling_.depthwise1Bias = f.tensor(pre + "conv.2.bias", { C });
        subsampling_.pointwise1 = loadLinear(f, pre + "conv.3", C, C, true, *placement);
        subsampling_.depthwise2 = f.tensor(pre + "conv.5.weight", { C, 1, 3, 3 });
        subsampling_.depthwise2Bias = f.tensor(pre + "conv.5.bias", { C });
        subsampling_.pointwise2 = loadLinear(f, pre + "conv.6", C, C, true, *placement);
        // Three stages of ceil(L/2): a feat_in of 80 gives 40, then 20, then 10.
        subsamplingFeatures_ = stageLength(stageLength(stageLength(featIn_)));
        // The input width is C·F3: 256 channels with feat_in 80 give 2560.
        subsampling_.out = loadLinear(f, pre + "out", D, C * subsamplingFeatures_, true, *placement);

        for (std::int64_t n = 0; n < layerCount_; ++n) {
            layers_.push_back(ConformerLayerWeights::load(
                f, "encoder.layers." + std::to_string(n) + ".", shape_, *placement));
        }
        // Runs once, after every matrix has gone through place().
        placement->load();
    }

    std::string architecture() const override { return architectureName; }
    const std::vector<std::string>& inputNames() const override { return inputNames_; }
    const std::vector<std::string>& outputNames() const override { return outputNames_; }

    NamedTensors predict(const NamedTensors& inputs, const PredictionOptions& options) const override
    {
        const PredictionIo io(architectureName, inputs, options, outputNames_);
        // The window length T_mel comes from the features themselves.
        const auto melInput = inputs.find("mel");
        const bool shaped = melInput != inputs.end() && melInput->second.shape().size() == 3
            && melInput->second.shape()[0] == 1 && melInput->second.shape()[1] == featIn_;
        // A mel that is missing or has no storage is left to io.input, which checks it against the
        // expected shape.
        if (melInput != inputs.end() && melInput->second.isValid() && !shaped)
            throw ModelError(ModelError::Kind::badInput,
                std::string(architectureName) + ": input \"mel\" has shape " + melInput->second.shapeDescription()
                    + ", expected [1, " + std::to_string(featIn_) + ", T]");
        // When the mel is not [1, F, T], the expected shape becomes [1, F, 0].
        const std::int64_t window = shaped ? melInput->second.shape()[2] : 0;
        const Tensor& mel = io.input("mel", ElementType::float32, { 1, featIn_, window });
        std::int32_t validFrames = 0;
        readElements(io.input("mel_length", ElementType::int32, { 1 }), &validFrames);
        // For example, a window of 100 frames rejects a mel_length of 101 or of -1.
        if (validFrames < 0 || validFrames > window)
            throw ModelError(ModelError::Kind::badInput,
                std::string(architectureName) + ": mel_length is " + std::to_string(validFrames) + ", outside 0..."
                    + std::to_string(window));

        // Example: a window of 1000 gives 125 output frames; 990 valid frames give 124 encoder
        // frames, and the last output frame is padding.
        const std::int64_t outputFrames = ceilDiv(window, 8);
        const std::int64_t encoderFrames = ceilDiv(validFrames, 8);
        Tensor encoder = io.output("encoder", ElementType::float32, { 1, shape_.dModel, outputFrames });
        Tensor encoderLength = io.output("encoder_length", ElementType::int32, { 1 });

        // With no audio, no graph is built. Zeros are written explicitly because a caller-bound
        // output need not start zeroed, and encoder_length becomes 0.
        if (encoderFrames == 0) {
            const std::vector<float> zeros(static_cast<std::size_t>(encoder.count()), 0.0f);
            writeElements(zeros.data(), encoder);
        } else {
            run(mel, validFrames, encoderFrames, outputFrames, encoder);
        }
        const auto length = static_cast<std::int32_t>(encoderFrames);
        writeElements(&length, encoderLength);
        // The returned handles share memory with any caller-bound backings, which were written in
        // place.
        return { { "encoder", encoder }, { "encoder_length", encoderLength } };
    }

private:
    // Mel frames the subsampling stack reads. With its layers masked (NeMo 2.5 on) each stage
    // sees zeros past its valid length, which is what its zero padding at the end of the first
    // `validFrames` frames gives. Unmasked, padded positions become relu(bias) and the last valid
    // encoder frames see them, up to mel frame 8·ceil(N/8) - 1: that margin of the window's
    // padding goes in as it is.
    std::int64_t subsamplingInputFrames(std::int64_t validFrames, std::int64_t window) const
    {
        // Masked stages see only the valid frames, as if the window ended there.
        if (subsamplingMasked_)
            return validFrames;
        // Example: 990 valid frames of a 1000-frame window feed 992 frames; 997 valid frames feed
        // all 1000.
        return std::min(8 * ceilDiv(validFrames, 8), window);
    }

    void run(const Tensor& mel, std::int64_t validFrames, std::int64_t frames, std::int64_t outputFrames,
        const Tensor& encoder) const
    {
        const std::int64_t F = featIn_;
        const std::int64_t C = channels_;
        const std::int64_t D = shape_.dModel;
        // The window length comes from the mel itself, not from the output shape.
        const std::int64_t inputFrames = subsamplingInputFrames(validFrames, mel.shape()[2]);

        GraphCompute compute(configuration_, static_cast<std::size_t>(64 + 128 * layerCount_));
        ggml_context* ctx = compute.context();

        // The mel frames as an image [F wide, frames high]: time is the outer axis, so cutting
        // the window is taking its first rows.
        ggml_tensor* image = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, F, inputFrames);
        ggml_set_input(image);
        // positionRows gives 2T-1 rows rounded up to 16: 125 frames give 249 rows, padded to 256.
        ggml_tensor* positions = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, D, positionRows(frames));
        ggml_set_input(positions);

        // conv.0 (1 -> C channels) as one product over the 3x3 patches; channels come out first.
        // The 9 taps are padded with zeros to 16, the blocked float32 product's unit.
        ggml_tensor* patches = ggml_im2col(ctx, subsampling_.conv0, ggml_reshape_4d(ctx, image, F, inputFrames, 1, 1),
            2, 2, 1, 1, 1, 1, true, GGML_TYPE_F32); // [9, F1, T1]
        std::int64_t width = patches->ne[1];
        std::int64_t height = patches->ne[2];
        // Seven zero taps on both operands bring 9 taps to 16, so the padding adds nothing to any
        // product.
        const int extraTaps = static_cast<int>(paddedLength(9) - 9);
        ggml_tensor* taps = ggml_pad(ctx, ggml_reshape_2d(ctx, subsampling_.conv0, 9, C), extraTaps, 0, 0, 0);
        patches = ggml_pad(ctx, ggml_reshape_2d(ctx, patches, 9, width * height), extraTaps, 0, 0, 0);
        // Yields [C, F1·T1], with each patch position's channels contiguous.
        ggml_tensor* x = ggml_mul_mat(ctx, taps, patches); // [C, F1·T1]
        x = ggml_relu(ctx, ggml_add(ctx, x, subsampling_.conv0Bias));

        x = depthwiseStage(ctx, x, subsampling_.depthwise1, C, width, height);
        x = ggml_add(ctx, x, subsampling_.depthwise1Bias);
        // depthwiseStage returns a flat [C, W'·H'], so the extents are tracked here with the same
        // ceil(L/2) the convolution applies.
        width = stageLength(width);
        height = stageLength(height);
        x = ggml_relu(ctx, linear(ctx, x, subsampling_.pointwise1));

        x = depthwiseStage(ctx, x, subsampling_.depthwise2, C, width, height);
        x = ggml_add(ctx, x, subsampling_.depthwise2Bias);
        width = stageLength(width);
        height = stageLength(height);
        x = ggml_relu(ctx, linear(ctx, x, subsampling_.pointwise2)); // [C, F3, T3]

        // The valid frames, each flattened channel-major (c·F3 + f) for the output linear.
        x = ggml_view_3d(ctx, x, C, width, frames, x->nb[1], static_cast<std::size_t>(width) * x->nb[1], 0);
        // ggml_cont is needed before the reshape, which requires contiguous data.
        x = ggml_cont(ctx, ggml_permute(ctx, x, 1, 0, 2, 3)); // [F3, C, T]
        x = linear(ctx, ggml_reshape_2d(ctx, x, width * C, frames), subsampling_.out); // [D, T]
        // With D = 512, the activations are multiplied by about 22.63.
        if (xscaling_)
            x = ggml_scale(ctx, x, std::sqrt(static_cast<float>(D)));

        // Every layer reads the same positional table.
        for (const ConformerLayerWeights& layer : layers_)
            x = conformerLayer(ctx, x, positions, layer, shape_);

        // [1, D, T_out] is time-major per feature: transpose, and zeros for the frames past the audio.
        ggml_tensor* output = ggml_pad(ctx, ggml_transpose(ctx, x), static_cast<int>(outputFrames - frames), 0, 0, 0);
        // The input data is set only after this allocation.
        compute.allocate({ output });

        // One buffer per thread, reused across calls, holds the frame-major mel and then the
        // positional table, so it is sized for the larger one. For example, F = 80 with 1000
        // frames needs 80000 floats, and D = 512 with 256 rows needs 131072.
        thread_local std::vector<float> scratch;
        scratch.resize(static_cast<std::size_t>(std::max(F * inputFrames, D * positionRows(frames))));
        const float* source = mel.data<float>();
        const std::int64_t featureStride = mel.strides()[1];
        const std::int64_t frameStride = mel.strides()[2];
        // Gathers through the mel's own strides, so a mel laid out in any order is read correctly;
        // only the first inputFrames frames are taken.
        for (std::int64_t t = 0; t < inputFrames; ++t) {
            for (std::int64_t m = 0; m < F; ++m)
                scratch[t * F + m] = source[m * featureStride + t * frameStride];
        }
        setInput(image, Tensor::wrap(scratch.data(), ElementType::float32, { inputFrames, F }, { F, 1 }));
        // This overwrites the buffer only after the image input has been set from it.
        relativePositionTable(frames, D, scratch.data());
        setInput(positions, Tensor::wrap(scratch.data(), ElementType::float32, { positionRows(frames), D }, { D, 1 }));

        compute.run();
        // Writes into the encoder tensor, which may be caller-bound memory.
        readOutput(output, encoder);
    }

    const std::vector<std::string> inputNames_ { "mel", "mel_length" };
    const std::vector<std::string> outputNames_ { "encoder", "encoder_length" };
    std::shared_ptr<const GgufFile> file_;
    ModelConfiguration configuration_;
    std::int64_t featIn_ = 0;
    std::int64_t layerCount_ = 0;
    std::int64_t channels_ = 0;
    std::int64_t subsamplingFeatures_ = 0;
    bool subsamplingMasked_ = false;
    bool xscaling_ = false;
    ConformerShape shape_;
    std::unique_ptr<MatrixPlacement> placement_;
    SubsamplingWeights subsampling_;
    std::vector<ConformerLayerWeights> layers_;
};

} // namespace

// Construction reads the whole file's weights and throws ModelError(wrongShape) for any
// configuration the graph cannot run.
std::shared_ptr<Model> openFastConformer(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration)
{
    return std::make_shared<FastConformer>(std::move(file), configuration);
}

} // namespace audrel::ml
