/*
 * Maps recording sounds to the names they are stored and looked up by. The name table must keep
 * the enumeration's order.
 */
#include "core/RecordingSound.h"

#include <cstddef>

namespace lirra {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<std::string_view, 15> rawValues{"None", "Basso", "Blow", "Bottle",    "Frog",
                                                     "Funk", "Glass", "Hero", "Morse",     "Ping",
                                                     "Pop",  "Purr",  "Sosumi", "Submarine", "Tink"};

} // namespace

std::string_view rawValue(RecordingSound sound)
{
    // `at` throws `std::out_of_range` for a value outside the 15 entries instead of reading past
    // the table.
    return rawValues.at(static_cast<std::size_t>(sound));
}

std::optional<RecordingSound> recordingSoundFromRawValue(std::string_view raw)
{
    // Exact byte comparison over the list, so the lookup is case-sensitive.
    for (auto sound : allRecordingSounds)
        if (rawValue(sound) == raw)
            return sound;
    return std::nullopt;
}

} // namespace lirra
