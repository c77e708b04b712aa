/*
 * Reads and writes the dictation activity record as one JSON file, with every failure turned into
 * a DictationActivityStoreError. load and save each wrap their steps in attempt, which maps file
 * errors and JSON errors to one reason: unreadable for load and unsaved for save.
 */
#include "platform/DictationActivityStore.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/ApplicationPaths.h"
#include "platform/AtomicFile.h"

namespace lirra::platform {

namespace {

// Runs a storage step and turns its failure into the store's error.
template <typename Step>
auto attempt(DictationActivityStoreError::Reason reason, Step step)
{
    try {
        // Only std::system_error and JSON exceptions are translated; any other exception passes
        // through unchanged.
        return step();
    } catch (const std::system_error& error) {
        throw DictationActivityStoreError(reason, error.what());
    } catch (const nlohmann::json::exception& error) {
        throw DictationActivityStoreError(reason, error.what());
    }
}

} // namespace

std::string DictationActivityStoreError::description() const
{
    switch (reason_) {
    case Reason::unreadable: return "Saved activity could not be read.";
    case Reason::unsaved: return "Activity changes could not be saved.";
    }
    // Reached only for a reason value outside the enumerators.
    return "";
}

std::filesystem::path DictationActivityStore::defaultLocation()
{
    return dataFolder() / "dictation-activity-v1.json";
}

DictationActivityStore::DictationActivityStore(std::optional<std::filesystem::path> url)
    : url_(url ? std::move(*url) : defaultLocation())
{
}

DictationActivity DictationActivityStore::load() const
{
    return attempt(DictationActivityStoreError::Reason::unreadable, [this] {
        const auto bytes = readFileIfPresent(url_);
        // A JSON parse or type error in the file becomes unreadable, and the file is not touched.
        return bytes ? nlohmann::json::parse(*bytes).get<DictationActivity>() : DictationActivity{};
    });
}

void DictationActivityStore::save(const DictationActivity& activity) const
{
    attempt(DictationActivityStoreError::Reason::unsaved, [&] {
        // The folder is made first, since the temporary file must be created beside the target.
        createPrivateFolders(url_.parent_path());
        replaceFileAtomically(url_, nlohmann::json(activity).dump());
    });
}

} // namespace lirra::platform
