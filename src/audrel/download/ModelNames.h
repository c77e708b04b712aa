#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audrel/download/Repo.h"

namespace audrel {

// Encoder precision of the TDT models: "int8" is Q8_0, "int4" is Q4_0.
enum class ParakeetEncoderPrecision { int8, int4 };
inline constexpr std::array<ParakeetEncoderPrecision, 2> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int4};
std::string_view rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw);
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

// Encoder precision of the unified models: "int8" is Q8_0, "fp16" is F16.
enum class UnifiedEncoderPrecision { int8, fp16 };
inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{
    UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
std::string_view rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view raw);

// File names inside the model repositories. Every network is one GGUF file.
namespace ModelNames {

// The TDT family (parakeetV2, parakeetV3).
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";

inline constexpr std::string_view preprocessorFile = "Preprocessor.gguf";
inline constexpr std::string_view encoderFile = "Encoder.gguf";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.gguf";
inline constexpr std::string_view decoderFile = "Decoder.gguf";
inline constexpr std::string_view jointFile = "JointDecision.gguf";
inline constexpr std::string_view jointV3File = "JointDecisionv3.gguf";
inline constexpr std::string_view ctcHeadFile = "CtcHead.gguf";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";

extern const std::set<std::string> requiredModels;
extern const std::set<std::string> requiredModelsFused;

std::string vocabulary(Repo repo);
// Like the v2 set, with "JointDecisionv3.gguf" and the precision's encoder file.
std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision);
} // namespace ASR

// The unified family (parakeetUnified).
namespace ParakeetUnified {
inline constexpr std::string_view preprocessorFile = "parakeet_unified_preprocessor.gguf";
inline constexpr std::string_view streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.gguf";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.gguf";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.gguf";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.gguf";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.gguf";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.gguf";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";

std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// The files the offline engine opens: its four networks of that precision and the vocabulary.
std::set<std::string> offlineFiles(UnifiedEncoderPrecision precision);
std::string_view streamingEncoderFile(UnifiedEncoderPrecision precision);
// Six names; the encoder follows the variant (case-sensitive "offline" prefix, "fp16" suffix).
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
} // namespace ParakeetUnified

// The general.architecture a network file of these repositories must hold, by its file name;
// empty for names that are not networks of these repositories. A file swapped for another
// network is then refused when it is opened, not when a recording reaches it.
std::string_view networkArchitecture(std::string_view fileName);

// The names a download of `repo` must leave in its local folder. The repositories the
// application does not use have no rule here and need nothing.
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

} // namespace ModelNames

} // namespace audrel
