#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace audrel {

// The catalogue of model repositories on the hub. Only the three repositories the application
// uses carry their hub ids; the other cases exist for facilities outside Lirra and carry their
// bare case names, so they have no real repository behind them.
enum class Repo {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    styletts2,
    supertonic3,
};

// Every case, in declaration order.
extern const std::array<Repo, 32> allRepos;

// The hub id ("Audrelab/parakeet-tdt-0.6b-v3-gguf"), or the bare case name for the cases the
// application does not use.
std::string_view rawValue(Repo repo);
std::optional<Repo> repoFromRawValue(std::string_view raw);

// The raw value without the leading "Audrelab/".
std::string name(Repo repo);
// The repository id used in hub URLs: "Audrelab/" followed by `name`.
std::string remotePath(Repo repo);
// The folder inside the repository that holds a variant; absent for every case here.
std::optional<std::string> subPath(Repo repo);
// The local folder name: `name` with every "-gguf" removed.
std::string folderName(Repo repo);

} // namespace audrel
