#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lirra {

// A sound played at the start or end of a recording; the raw value is also the name the
// sound is looked up by. `none` plays nothing.
enum class RecordingSound { none, basso, blow, bottle, frog, funk, glass, hero, morse, ping, pop, purr, sosumi, submarine, tink };

// In the order the sound pickers offer them.
inline constexpr std::array<RecordingSound, 15> allRecordingSounds{
    RecordingSound::none,  RecordingSound::basso, RecordingSound::blow,   RecordingSound::bottle,
    RecordingSound::frog,  RecordingSound::funk,  RecordingSound::glass,  RecordingSound::hero,
    RecordingSound::morse, RecordingSound::ping,  RecordingSound::pop,    RecordingSound::purr,
    RecordingSound::sosumi, RecordingSound::submarine, RecordingSound::tink};

std::string_view rawValue(RecordingSound sound);
// Case-sensitive: "none" is not a sound, "None" is.
std::optional<RecordingSound> recordingSoundFromRawValue(std::string_view raw);

} // namespace lirra
