#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audrel/download/Repo.h"
#include "modelformat/ModelFolderLayout.h"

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

// File names inside the model repositories (the model folder layout's). Every network is one
// GGUF file.
namespace ModelNames {

// The TDT family (parakeetV2, parakeetV3).
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";

inline constexpr std::string_view preprocessorFile = lirra::modelformat::tdt::preprocessorFile;
inline constexpr std::string_view encoderFile = lirra::modelformat::tdt::encoderFile;
inline constexpr std::string_view encoderInt4File = lirra::modelformat::tdt::encoderInt4File;
inline constexpr std::string_view decoderFile = lirra::modelformat::tdt::decoderFile;
inline constexpr std::string_view jointFile = lirra::modelformat::tdt::jointFile;
inline constexpr std::string_view jointV3File = lirra::modelformat::tdt::jointV3File;
inline constexpr std::string_view ctcHeadFile = lirra::modelformat::tdt::ctcHeadFile;
inline constexpr std::string_view vocabularyFile = lirra::modelformat::tdt::vocabularyFile;

extern const std::set<std::string> requiredModels;
extern const std::set<std::string> requiredModelsFused;

std::string vocabulary(Repo repo);
// Like the v2 set, with "JointDecisionv3.gguf" and the precision's encoder file.
std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision);
} // namespace ASR

// The unified family (parakeetUnified).
namespace ParakeetUnified {
inline constexpr std::string_view preprocessorFile = lirra::modelformat::unified::preprocessorFile;
inline constexpr std::string_view streamingEncoderInt8File = lirra::modelformat::unified::streamingEncoderInt8File;
inline constexpr std::string_view streamingEncoderFp16File = lirra::modelformat::unified::streamingEncoderFp16File;
inline constexpr std::string_view offlineEncoderInt8File = lirra::modelformat::unified::offlineEncoderInt8File;
inline constexpr std::string_view offlineEncoderFp16File = lirra::modelformat::unified::offlineEncoderFp16File;
inline constexpr std::string_view decoderFile = lirra::modelformat::unified::decoderFile;
inline constexpr std::string_view jointDecisionFile = lirra::modelformat::unified::jointDecisionFile;
inline constexpr std::string_view vocab = lirra::modelformat::unified::vocabularyFile;
inline constexpr std::string_view metadata = lirra::modelformat::unified::metadataFile;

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
