/*
 * Describes each speech model from one table indexed by the enumeration. Every accessor reads its
 * field through `describe`, so the table's order must match the enumeration's.
 */
#include "core/SpeechModel.h"

#include <cstddef>

namespace lirra {

namespace {

// One model's fixed facts: stored id, display name, languages, approximate download size and
// description.
struct Description {
    std::string_view rawValue;
    std::string_view name;
    std::string_view languages;
    int approximateDownloadMegabytes;
    std::string_view detail;
};

// Indexed by the enumeration's value.
constexpr std::array<Description, 3> descriptions{{
    {"unified", "Parakeet Unified EN 0.6B", "English", 615,
     "The default for English dictation, with punctuation and capitalization."},
    {"parakeetV2", "Parakeet TDT 0.6B v2", "English", 464,
     "An alternative English recognizer. Compare it with your own voice."},
    {"parakeetV3", "Parakeet TDT 0.6B v3", "Multilingual · 25 languages", 483,
     "For dictation across supported European languages, including English."},
}};

const Description& describe(SpeechModel model)
{
    // `at` throws `std::out_of_range` for a value outside the three entries.
    return descriptions.at(static_cast<std::size_t>(model));
}

} // namespace

std::string_view rawValue(SpeechModel model)
{
    return describe(model).rawValue;
}

std::optional<SpeechModel> speechModelFromRawValue(std::string_view raw)
{
    // Scans every model and compares ids exactly, so an unknown or differently cased id gives
    // nothing.
    for (auto model : allSpeechModels)
        if (rawValue(model) == raw)
            return model;
    return std::nullopt;
}

std::string_view name(SpeechModel model)
{
    return describe(model).name;
}

std::string_view languages(SpeechModel model)
{
    return describe(model).languages;
}

int approximateDownloadMegabytes(SpeechModel model)
{
    return describe(model).approximateDownloadMegabytes;
}

std::string_view detail(SpeechModel model)
{
    return describe(model).detail;
}

std::string downloadSizeDescription(SpeechModel model)
{
    // For example, parakeetV2 gives "≈ 464 MB download".
    return "≈ " + std::to_string(approximateDownloadMegabytes(model)) + " MB download";
}

} // namespace lirra
