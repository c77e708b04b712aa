#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lirra {

// The selectable speech models; the raw value is also the model's id.
enum class SpeechModel { unified, parakeetV2, parakeetV3 };

// In the order the model settings offer them.
inline constexpr std::array<SpeechModel, 3> allSpeechModels{SpeechModel::unified, SpeechModel::parakeetV2,
                                                            SpeechModel::parakeetV3};

std::string_view rawValue(SpeechModel model);
std::optional<SpeechModel> speechModelFromRawValue(std::string_view raw);

std::string_view name(SpeechModel model);
std::string_view languages(SpeechModel model);
int approximateDownloadMegabytes(SpeechModel model);
std::string_view detail(SpeechModel model);
// "≈ 615 MB download"
std::string downloadSizeDescription(SpeechModel model);

} // namespace lirra
