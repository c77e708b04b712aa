/*
 * Maps each Repo case to one raw string through a constant table whose order must match the enum's
 * declaration order, and a compile-time check enforces that order. rawValue indexes the table
 * directly by case, and repoFromRawValue searches it back from a string. The other names all
 * derive from the raw value: name drops the owner prefix when it is present, remotePath puts it
 * back in front, and folderName also removes every format suffix.
 */
#include "audrel/download/Repo.h"

namespace audrel {

namespace {

constexpr std::string_view owner = "Audrelab/";
constexpr std::string_view formatSuffix = "-gguf";

struct RepoEntry {
    Repo repo;
    std::string_view raw;
};

// Entry i must hold the case whose integer value is i, because rawValue indexes this array by the
// case instead of searching it.
constexpr RepoEntry entries[] = {
    { Repo::vad, "vad" },
    { Repo::parakeetV3, "Audrelab/parakeet-tdt-0.6b-v3-gguf" },
    { Repo::parakeetV2, "Audrelab/parakeet-tdt-0.6b-v2-gguf" },
    { Repo::parakeetCtc110m, "parakeetCtc110m" },
    { Repo::parakeetCtc06b, "parakeetCtc06b" },
    { Repo::senseVoiceSmall, "senseVoiceSmall" },
    { Repo::paraformerLargeZh, "paraformerLargeZh" },
    { Repo::parakeetJa, "parakeetJa" },
    { Repo::parakeetEou160, "parakeetEou160" },
    { Repo::parakeetEou320, "parakeetEou320" },
    { Repo::parakeetEou1280, "parakeetEou1280" },
    { Repo::nemotronStreaming2240, "nemotronStreaming2240" },
    { Repo::nemotronStreaming1120, "nemotronStreaming1120" },
    { Repo::nemotronStreaming560, "nemotronStreaming560" },
    { Repo::parakeetUnified, "Audrelab/parakeet-unified-en-0.6b-gguf" },
    { Repo::nemotronMultilingual, "nemotronMultilingual" },
    { Repo::diarizer, "diarizer" },
    { Repo::kokoro, "kokoro" },
    { Repo::kokoroAne, "kokoroAne" },
    { Repo::kokoroAneZh, "kokoroAneZh" },
    { Repo::kokoroAneJa, "kokoroAneJa" },
    { Repo::sortformer, "sortformer" },
    { Repo::lseendAmi, "lseendAmi" },
    { Repo::lseendCallHome, "lseendCallHome" },
    { Repo::lseendDihard2, "lseendDihard2" },
    { Repo::lseendDihard3, "lseendDihard3" },
    { Repo::pocketTts, "pocketTts" },
    { Repo::multilingualG2p, "multilingualG2p" },
    { Repo::parakeetTdtCtc110m, "parakeetTdtCtc110m" },
    { Repo::cohereTranscribeCoreml, "cohereTranscribeCoreml" },
    { Repo::styletts2, "styletts2" },
    { Repo::supertonic3, "supertonic3" },
};

// Evaluated at compile time: each entry's case must equal its position, and the table must hold
// exactly 32 entries to agree with the size of allRepos.
constexpr bool entriesFollowDeclarationOrder()
{
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        if (static_cast<std::size_t>(entries[i].repo) != i)
            return false;
    }
    return std::size(entries) == 32;
}
static_assert(entriesFollowDeclarationOrder(), "rawValue indexes the table by case");

} // namespace

const std::array<Repo, 32> allRepos = [] {
    std::array<Repo, 32> repos{};
    for (std::size_t i = 0; i < repos.size(); ++i)
        repos[i] = entries[i].repo;
    return repos;
}();

std::string_view rawValue(Repo repo)
{
    return entries[static_cast<std::size_t>(repo)].raw;
}

// Linear search that returns the first entry whose raw string matches exactly; an unknown string
// gives nullopt.
std::optional<Repo> repoFromRawValue(std::string_view raw)
{
    for (const RepoEntry& entry : entries) {
        if (entry.raw == raw)
            return entry.repo;
    }
    return std::nullopt;
}

// Only a leading owner prefix is removed, so bare case names such as "vad" come back unchanged.
std::string name(Repo repo)
{
    std::string_view raw = rawValue(repo);
    if (raw.starts_with(owner))
        raw.remove_prefix(owner.size());
    return std::string(raw);
}

// The owner is always prepended, so bare names also get it.
std::string remotePath(Repo repo)
{
    return std::string(owner) + name(repo);
}

std::optional<std::string> subPath(Repo)
{
    return std::nullopt;
}

std::string folderName(Repo repo)
{
    std::string folder = name(repo);
    // The search restarts at the erase point, so back-to-back suffixes are all removed. For
    // example, parakeetV3 gives the name "parakeet-tdt-0.6b-v3-gguf" and the folder
    // "parakeet-tdt-0.6b-v3".
    for (std::size_t at = folder.find(formatSuffix); at != std::string::npos; at = folder.find(formatSuffix, at))
        folder.erase(at, formatSuffix.size());
    return folder;
}

} // namespace audrel
