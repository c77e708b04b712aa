/*
 * Tests DictationPreferences: its defaults, the sound picked for each recording cue, which phase
 * changes produce a start or stop cue, the fixed lists of speech models and recording sounds, and
 * JSON encoding and decoding through nlohmann::json. The decoding cases pin what a stored record
 * may hold. Missing or null keys read as defaults, unknown sound names fall back to the default
 * for that cue, and extra keys are ignored. A wrongly typed value, an unknown model or mode name,
 * a malformed shortcut or a non-object root makes the whole decode throw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/DictationPreferences.h"

using namespace lirra;

namespace {

// Starts from the defaults and applies one change, so an expected value differs from the defaults
// only where the lambda says.
DictationPreferences changed(const std::function<void(DictationPreferences&)>& change)
{
    DictationPreferences preferences;
    change(preferences);
    return preferences;
}

DictationPreferences decode(const std::string& text)
{
    // Parse errors and conversion errors both surface as nlohmann::json::exception, which the
    // refused cases rely on.
    return nlohmann::json::parse(text).get<DictationPreferences>();
}

// Every field away from its default.
DictationPreferences allChanged()
{
    return changed([](auto& p) {
        // The fields go in the order keyCode, modifiers, keyLabel, modifierOnly, the same order
        // the JSON test expects.
        p.shortcut = {2, ShortcutModifiers::control | ShortcutModifiers::option, "D", false};
        p.recordingMode = RecordingMode::toggle;
        p.speechModel = SpeechModel::parakeetV3;
        p.recordingSoundsEnabled = false;
        p.recordingStartSound = RecordingSound::submarine;
        p.recordingStopSound = RecordingSound::none;
        p.historyEnabled = false;
        p.cleanupEnabled = true;
        p.liveTranscriptionEnabled = true;
    });
}

} // namespace

TEST(DictationPreferencesTest, DefaultsUseRightControlOnLinux)
{
    const DictationPreferences preferences;
    EXPECT_EQ(preferences.shortcut, DictationShortcut::rightControl());
    EXPECT_EQ(preferences.recordingMode, RecordingMode::hold);
    EXPECT_EQ(preferences.speechModel, SpeechModel::unified);
    EXPECT_TRUE(preferences.recordingSoundsEnabled);
    EXPECT_EQ(preferences.recordingStartSound, RecordingSound::blow);
    EXPECT_EQ(preferences.recordingStopSound, RecordingSound::pop);
    EXPECT_TRUE(preferences.historyEnabled);
    EXPECT_FALSE(preferences.cleanupEnabled);
    EXPECT_FALSE(preferences.liveTranscriptionEnabled);
}

TEST(DictationPreferencesTest, RecordingSoundFollowsCueUnlessSoundsAreOff)
{
    auto preferences = changed([](auto& p) {
        p.recordingStartSound = RecordingSound::tink;
        p.recordingStopSound = RecordingSound::frog;
    });
    EXPECT_EQ(preferences.recordingSound(RecordingCue::started), RecordingSound::tink);
    EXPECT_EQ(preferences.recordingSound(RecordingCue::stopped), RecordingSound::frog);
    // Turning sounds off silences both cues without clearing the chosen sounds.
    preferences.recordingSoundsEnabled = false;
    EXPECT_EQ(preferences.recordingSound(RecordingCue::started), RecordingSound::none);
    EXPECT_EQ(preferences.recordingSound(RecordingCue::stopped), RecordingSound::none);
}

struct CueCase {
    DictationPhase from;
    DictationPhase to;
    std::optional<RecordingCue> cue;
};

class RecordingCueTransitionTest : public testing::TestWithParam<CueCase> {};

TEST_P(RecordingCueTransitionTest, MatchesPhaseChange)
{
    EXPECT_EQ(recordingCueTransition(GetParam().from, GetParam().to), GetParam().cue)
        << rawValue(GetParam().from) << " -> " << rawValue(GetParam().to);
}

using P = DictationPhase;
// Only entering recording from starting or ready gives started; leaving recording for transcribing
// or failed gives stopped; staying in recording, or leaving it for ready or cleaning, gives no
// cue.
INSTANTIATE_TEST_SUITE_P(Phases, RecordingCueTransitionTest,
                         testing::Values(CueCase{P::starting, P::recording, RecordingCue::started},
                                         CueCase{P::ready, P::recording, RecordingCue::started},
                                         CueCase{P::recording, P::transcribing, RecordingCue::stopped},
                                         CueCase{P::recording, P::failed, RecordingCue::stopped},
                                         CueCase{P::recording, P::recording, std::nullopt},
                                         CueCase{P::recording, P::ready, std::nullopt},
                                         CueCase{P::recording, P::cleaning, std::nullopt},
                                         CueCase{P::ready, P::starting, std::nullopt},
                                         CueCase{P::starting, P::failed, std::nullopt},
                                         CueCase{P::transcribing, P::ready, std::nullopt}));

TEST(SpeechModelTest, OffersThreeModelsWithTheirDescriptions)
{
    struct Expected {
        const char* rawValue;
        const char* name;
        const char* languages;
        int megabytes;
        const char* detail;
    };
    const std::vector<Expected> expected{
        {"unified", "Parakeet Unified EN 0.6B", "English", 615,
         "The default for English dictation, with punctuation and capitalization."},
        {"parakeetV2", "Parakeet TDT 0.6B v2", "English", 464,
         "An alternative English recognizer. Compare it with your own voice."},
        {"parakeetV3", "Parakeet TDT 0.6B v3", "Multilingual · 25 languages", 483,
         "For dictation across supported European languages, including English."},
    };
    // ASSERT stops the test before the loop can index past a shorter model list.
    ASSERT_EQ(allSpeechModels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto model = allSpeechModels[i];
        EXPECT_EQ(rawValue(model), expected[i].rawValue);
        EXPECT_EQ(name(model), expected[i].name);
        EXPECT_EQ(languages(model), expected[i].languages);
        EXPECT_EQ(approximateDownloadMegabytes(model), expected[i].megabytes);
        EXPECT_EQ(detail(model), expected[i].detail);
        EXPECT_EQ(speechModelFromRawValue(expected[i].rawValue), model);
    }
    // Raw values are case-sensitive: "Unified" matches no model.
    EXPECT_EQ(speechModelFromRawValue("Unified"), std::nullopt);
    // The description is the megabyte figure from approximateDownloadMegabytes wrapped as "≈ N MB
    // download".
    EXPECT_EQ(downloadSizeDescription(SpeechModel::parakeetV2), "≈ 464 MB download");
    EXPECT_EQ(downloadSizeDescription(SpeechModel::unified), "≈ 615 MB download");
}

TEST(RecordingSoundTest, RawValuesAreCaseSensitiveNamesInPickerOrder)
{
    // None first, then the remaining names alphabetically, matching the picker.
    const std::vector<std::string> expected{"None", "Basso", "Blow",   "Bottle", "Frog",      "Funk", "Glass", "Hero",
                                            "Morse", "Ping", "Pop", "Purr", "Sosumi", "Submarine", "Tink"};
    std::vector<std::string> names;
    for (auto sound : allRecordingSounds) {
        names.emplace_back(rawValue(sound));
        EXPECT_EQ(recordingSoundFromRawValue(rawValue(sound)), sound);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(allRecordingSounds.front(), RecordingSound::none);
    // Lookup is case-sensitive, so "none" and the unknown "Chime" both give nullopt.
    EXPECT_EQ(recordingSoundFromRawValue("none"), std::nullopt);
    EXPECT_EQ(recordingSoundFromRawValue("Chime"), std::nullopt);
}

TEST(DictationPreferencesJsonTest, WritesAllNineKeysInOrder)
{
    // ordered_json keeps insertion order, so the dump shows the exact key order: the two sound
    // keys come last, and control | option is written as 6.
    EXPECT_EQ(nlohmann::ordered_json(allChanged()).dump(),
              R"({"shortcut":{"keyCode":2,"modifiers":6,"keyLabel":"D","modifierOnly":false},)"
              R"("recordingMode":"toggle","speechModel":"parakeetV3","recordingSoundsEnabled":false,)"
              R"("historyEnabled":false,"cleanupEnabled":true,"liveTranscriptionEnabled":true,)"
              R"("recordingStartSound":"Submarine","recordingStopSound":"None"})");
}

TEST(DictationPreferencesJsonTest, RoundTripKeepsEveryField)
{
    // Round-trips both the defaults and allChanged, so any field that is dropped or misread on
    // either side shows up.
    for (const auto& preferences : {DictationPreferences{}, allChanged()})
        EXPECT_EQ(decode(nlohmann::ordered_json(preferences).dump()), preferences);
}

struct DecodingCase {
    std::string name;
    std::string json;
    DictationPreferences expected;
};

void PrintTo(const DecodingCase& decoding, std::ostream* out)
{
    *out << decoding.name;
}

class DictationPreferencesDecodingTest : public testing::TestWithParam<DecodingCase> {};

TEST_P(DictationPreferencesDecodingTest, ReadsMissingAndUnknownValues)
{
    // Each case compares the decoded record with the defaults plus only the listed changes.
    EXPECT_EQ(decode(GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DictationPreferencesDecodingTest,
    testing::Values(
        DecodingCase{"empty", "{}", {}},
        DecodingCase{"nullReadsAsMissing", R"({"cleanupEnabled":null,"speechModel":null})", {}},
        DecodingCase{"unknownStopSoundGivesPop",
                     R"({"recordingStopSound":"Chime","recordingStartSound":"Hero","historyEnabled":false,"recordingMode":"toggle"})",
                     changed([](auto& p) {
                         // "Chime" is not a sound, so the stop sound stays the default pop while
                         // the other keys in the record still apply.
                         p.recordingStartSound = RecordingSound::hero;
                         p.historyEnabled = false;
                         p.recordingMode = RecordingMode::toggle;
                     })},
        DecodingCase{"lowerCaseStartSoundGivesBlow", R"({"recordingStartSound":"none","recordingStopSound":"Purr"})",
                     changed([](auto& p) { p.recordingStopSound = RecordingSound::purr; })},
        DecodingCase{"extraKeysIgnored", R"({"speechModel":"parakeetV2","futureSetting":[1,2],"theme":"dark"})",
                     changed([](auto& p) { p.speechModel = SpeechModel::parakeetV2; })},
        DecodingCase{"invalidShortcutReadAsItIs",
                     R"({"shortcut":{"keyCode":8,"modifiers":1,"keyLabel":"C","modifierOnly":false}})",
                     changed([](auto& p) { p.shortcut = {8, ShortcutModifiers::command, "C", false}; })},
        DecodingCase{"globeShortcut",
                     R"({"shortcut":{"keyCode":63,"modifiers":0,"keyLabel":"Globe / Fn","modifierOnly":true}})",
                     changed([](auto& p) { p.shortcut = DictationShortcut::globe(); })}));

// A record that fails here yields no partial preferences; the exception is the only result.
class DictationPreferencesRefusedTest : public testing::TestWithParam<const char*> {};

TEST_P(DictationPreferencesRefusedTest, FailsAsAWhole)
{
    EXPECT_THROW(decode(GetParam()), nlohmann::json::exception) << GetParam();
}

// Refused: model or mode names in the wrong case or unknown, booleans given as strings or numbers,
// sounds given as a number or boolean, a shortcut missing keyLabel or given as a string, and an
// array, string or null root, even though null values inside an object read as missing.
INSTANTIATE_TEST_SUITE_P(
    Records, DictationPreferencesRefusedTest,
    testing::Values(R"({"speechModel":"parakeetV4"})", R"({"speechModel":"Unified"})", R"({"speechModel":1})",
                    R"({"recordingMode":"Hold"})", R"({"recordingMode":"press"})", R"({"historyEnabled":"true"})",
                    R"({"recordingSoundsEnabled":1})", R"({"liveTranscriptionEnabled":0})",
                    R"({"cleanupEnabled":"false"})", R"({"recordingStopSound":5})", R"({"recordingStartSound":true})",
                    R"({"shortcut":{"keyCode":62,"modifiers":0,"modifierOnly":true}})", R"({"shortcut":"rightControl"})",
                    R"([])", R"("preferences")", "null"));
