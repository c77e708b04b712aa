#pragma once

#include <cstdint>
#include <string_view>

// The layout of a model folder, as the importer writes it and the recognition package reads it:
// file names, the GGUF architectures and keys, metadata.json's keys and the fixed numbers.
// Changing a value here changes the stored format of every folder.
namespace lirra::modelformat {

// Every network file says the version of this layout it was written in.
inline constexpr std::string_view formatVersionKey = "audrel.format_version";
inline constexpr std::uint32_t formatVersion = 1;

// general.architecture of each network.
namespace architecture {
inline constexpr std::string_view mel = "audrel.mel";
inline constexpr std::string_view fastConformer = "audrel.fastconformer";
inline constexpr std::string_view rnntPredictor = "audrel.rnnt_predictor";
inline constexpr std::string_view tdtJoint = "audrel.tdt_joint";
inline constexpr std::string_view rnntJoint = "audrel.rnnt_joint";
} // namespace architecture

// The TDT family (Parakeet TDT v2 and v3).
namespace tdt {
inline constexpr std::string_view preprocessorFile = "Preprocessor.gguf";
inline constexpr std::string_view encoderFile = "Encoder.gguf";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.gguf";
inline constexpr std::string_view decoderFile = "Decoder.gguf";
inline constexpr std::string_view jointFile = "JointDecision.gguf";
inline constexpr std::string_view jointV3File = "JointDecisionv3.gguf";
inline constexpr std::string_view ctcHeadFile = "CtcHead.gguf";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
} // namespace tdt

// The unified family (Parakeet Unified).
namespace unified {
inline constexpr std::string_view preprocessorFile = "parakeet_unified_preprocessor.gguf";
inline constexpr std::string_view streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.gguf";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.gguf";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.gguf";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.gguf";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.gguf";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.gguf";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view metadataFile = "metadata.json";

// The window of the unified model, in encoder frames: the context before and after each chunk.
inline constexpr int leftContextFrames = 70;
inline constexpr int chunkFrames = 13;
inline constexpr int rightContextFrames = 13;
} // namespace unified

// The keys of metadata.json in a unified folder.
namespace metadataKey {
inline constexpr const char* model = "model";
inline constexpr const char* source = "source";
inline constexpr const char* nemoVersion = "nemo_version";
inline constexpr const char* sampleRate = "sample_rate";
inline constexpr const char* frameSamples = "frame_samples";
inline constexpr const char* melFeatures = "mel_features";
inline constexpr const char* encoderDim = "encoder_dim";
inline constexpr const char* encoderLayers = "encoder_layers";
inline constexpr const char* decoderLayers = "decoder_layers";
inline constexpr const char* decoderHidden = "decoder_hidden";
inline constexpr const char* vocabSize = "vocab_size";
inline constexpr const char* blankId = "blank_id";
inline constexpr const char* maxSymbolsPerFrame = "max_symbols_per_frame";
inline constexpr const char* leftContextFrames = "left_context_frames";
inline constexpr const char* chunkFrames = "chunk_frames";
inline constexpr const char* rightContextFrames = "right_context_frames";
inline constexpr const char* encoders = "encoders";
} // namespace metadataKey

// The FastConformer encoder's keys (under its architecture) and the values the runtime supports.
namespace encoderKey {
inline constexpr const char* featIn = "feat_in";
inline constexpr const char* blockCount = "block_count";
inline constexpr const char* embeddingLength = "embedding_length";
inline constexpr const char* headCount = "attention.head_count";
inline constexpr const char* feedForwardLength = "feed_forward_length";
inline constexpr const char* convKernelSize = "conv_kernel_size";
inline constexpr const char* subsamplingChannels = "subsampling_channels";
inline constexpr const char* subsamplingFactor = "subsampling_factor";
inline constexpr const char* subsamplingMasked = "subsampling_masked";
inline constexpr const char* useBias = "use_bias";
inline constexpr const char* xscaling = "xscaling";
inline constexpr const char* layerNormEpsilon = "layer_norm_epsilon";
inline constexpr const char* batchNormFolded = "batch_norm_folded";
inline constexpr const char* contextLeft = "attention.context_left";
inline constexpr const char* contextRight = "attention.context_right";
} // namespace encoderKey
// Three stride-2 stages.
inline constexpr std::uint32_t encoderSubsamplingFactor = 8;

} // namespace lirra::modelformat
