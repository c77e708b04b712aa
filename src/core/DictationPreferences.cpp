/*
 * Reads and writes the user's settings as JSON. Reading starts from a default-constructed record
 * and overwrites only the keys present, so a partial record keeps defaults for the rest. An
 * unknown recording mode or speech model throws, while an unknown sound name falls back to that
 * sound's default. The caller's record is replaced only after every key has been read without
 * throwing.
 */
#include "core/DictationPreferences.h"

#include <nlohmann/json.hpp>

#include "core/JsonFields.h"

namespace lirra {

namespace {

// A null value reads like a missing key.
void readBool(const nlohmann::json& object, const char* key, bool& field)
{
    // The key is read only when json::has finds it; a value of the wrong type then throws from
    // requiredBool.
    if (json::has(object, key))
        field = json::requiredBool(object, key);
}

// An unknown text refuses the whole record: a model or mode this version cannot use must not
// be silently swapped for another.
template <typename T>
void readCase(const nlohmann::json& object, const char* key, T& field, std::optional<T> (*fromRawValue)(std::string_view))
{
    if (!json::has(object, key))
        return;
    // json::required<std::string> refuses a non-string value before the raw-value lookup runs.
    const auto value = fromRawValue(json::required<std::string>(object, key));
    if (!value)
        throw nlohmann::json::other_error::create(501, std::string("unknown ") + key, &object);
    field = *value;
}

// An unknown sound name keeps the default sound; a sound of a newer version is no reason to
// lose the other settings.
void readSound(const nlohmann::json& object, const char* key, RecordingSound& field)
{
    if (json::has(object, key))
        field = recordingSoundFromRawValue(json::required<std::string>(object, key)).value_or(field);
}

} // namespace

RecordingSound DictationPreferences::recordingSound(RecordingCue cue) const
{
    // The on/off switch wins over both chosen sounds.
    if (!recordingSoundsEnabled)
        return RecordingSound::none;
    // Any cue other than stopped takes the start sound.
    return cue == RecordingCue::stopped ? recordingStopSound : recordingStartSound;
}

void to_json(nlohmann::ordered_json& json, const DictationPreferences& preferences)
{
    json = nlohmann::ordered_json::object();
    json["shortcut"] = preferences.shortcut;
    json["recordingMode"] = rawValue(preferences.recordingMode);
    json["speechModel"] = rawValue(preferences.speechModel);
    json["recordingSoundsEnabled"] = preferences.recordingSoundsEnabled;
    json["historyEnabled"] = preferences.historyEnabled;
    json["cleanupEnabled"] = preferences.cleanupEnabled;
    json["liveTranscriptionEnabled"] = preferences.liveTranscriptionEnabled;
    json["recordingStartSound"] = rawValue(preferences.recordingStartSound);
    json["recordingStopSound"] = rawValue(preferences.recordingStopSound);
}

void from_json(const nlohmann::json& json, DictationPreferences& preferences)
{
    // Refused up front so a non-object never reaches the key lookups below.
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "preferences must be an object", &json);
    DictationPreferences read;
    if (json::has(json, "shortcut"))
        read.shortcut = json.at("shortcut").get<DictationShortcut>();
    readCase(json, "recordingMode", read.recordingMode, recordingModeFromRawValue);
    readCase(json, "speechModel", read.speechModel, speechModelFromRawValue);
    readBool(json, "recordingSoundsEnabled", read.recordingSoundsEnabled);
    readBool(json, "historyEnabled", read.historyEnabled);
    readBool(json, "cleanupEnabled", read.cleanupEnabled);
    readBool(json, "liveTranscriptionEnabled", read.liveTranscriptionEnabled);
    readSound(json, "recordingStartSound", read.recordingStartSound);
    readSound(json, "recordingStopSound", read.recordingStopSound);
    // Reached only when every key read succeeded, so a failure leaves the caller's preferences
    // unchanged.
    preferences = std::move(read);
}

} // namespace lirra
