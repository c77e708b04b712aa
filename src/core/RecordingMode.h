#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lirra {

// How the shortcut controls a recording: held down, or pressed once to start and once to stop.
enum class RecordingMode { hold, toggle };

inline constexpr std::array<RecordingMode, 2> allRecordingModes{RecordingMode::hold, RecordingMode::toggle};

constexpr std::string_view rawValue(RecordingMode mode)
{
    return mode == RecordingMode::hold ? "hold" : "toggle";
}

constexpr std::optional<RecordingMode> recordingModeFromRawValue(std::string_view raw)
{
    for (auto mode : allRecordingModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace lirra
