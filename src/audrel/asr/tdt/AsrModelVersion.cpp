/*
 * Maps each AsrModelVersion to its fixed constants through one table indexed by the enumerator's
 * integer value; each public accessor finds the version's row with of() and returns one field of
 * it.
 */
#include "audrel/asr/tdt/AsrModelVersion.h"

namespace audrel {

namespace {

struct VersionConstants {
    std::string_view name;
    Repo repository;
    int decoderLayers;
    int blankId;
    int encoderHiddenSize;
    bool hasFusedEncoder;
};

// Rows must follow the enum's declared order (v2, v3, tdtCtc110m, tdtJa), because of() casts the
// version to int and uses it as the index; a new version needs its row at the matching position.
constexpr VersionConstants constants[] = {
    {"v2", Repo::parakeetV2, 2, 1024, 1024, false},
    {"v3", Repo::parakeetV3, 2, 8192, 1024, false},
    {"tdtCtc110m", Repo::parakeetTdtCtc110m, 1, 1024, 512, true},
    {"tdtJa", Repo::parakeetJa, 2, 3072, 1024, false},
};

const VersionConstants& of(AsrModelVersion version) { return constants[static_cast<int>(version)]; }

} // namespace

std::string_view caseName(AsrModelVersion version) { return of(version).name; }
Repo repository(AsrModelVersion version) { return of(version).repository; }
int decoderLayers(AsrModelVersion version) { return of(version).decoderLayers; }
int blankId(AsrModelVersion version) { return of(version).blankId; }
int encoderHiddenSize(AsrModelVersion version) { return of(version).encoderHiddenSize; }
bool hasFusedEncoder(AsrModelVersion version) { return of(version).hasFusedEncoder; }

} // namespace audrel
