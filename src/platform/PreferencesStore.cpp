#include "platform/PreferencesStore.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "log/Logger.h"
#include "platform/ApplicationPaths.h"
#include "platform/AtomicFile.h"

namespace lirra::platform {

namespace {

const log::Logger& logger()
{
    static const log::Logger instance(std::string(applicationIdentifier) + ".dev", "Preferences");
    return instance;
}

// The store's own entries are two levels deep; a document nested far deeper is damaged, and
// copying or writing it back (both recursive) could overflow the stack.
constexpr int maximumDepth = 64;

struct TooDeep {};

// The file's entries; bytes that are not a JSON object, or nest deeper than the limit, count as
// no entries at all.
nlohmann::json readEntries(const std::filesystem::path& file)
{
    const auto bytes = readFileIfPresent(file);
    if (!bytes)
        return nlohmann::json::object();
    const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maximumDepth)
            throw TooDeep {};
        return true;
    };
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(*bytes, limitDepth, false);
    } catch (const TooDeep&) {
        return nlohmann::json::object();
    }
    if (!parsed.is_object())
        return nlohmann::json::object();
    return parsed;
}

std::optional<DictationPreferences> decode(const nlohmann::json& entry)
{
    if (!entry.is_string())
        return std::nullopt;
    try {
        return nlohmann::json::parse(entry.get<std::string>()).get<DictationPreferences>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::filesystem::path PreferencesStore::defaultLocation()
{
    return configFolder() / "settings.json";
}

PreferencesStore::PreferencesStore(std::filesystem::path file) : file_(std::move(file)) {}

DictationPreferences PreferencesStore::load() const
{
    auto preferences = decode(entries().value(key, nlohmann::json()));
    if (!preferences)
        return {};
    // The default shortcut: Right Control, which every X11 keyboard can deliver.
    if (!preferences->shortcut.isValid())
        preferences->shortcut = DictationPreferences{}.shortcut;
    return *preferences;
}

void PreferencesStore::save(const DictationPreferences& preferences) const
{
    std::string encoded;
    try {
        encoded = nlohmann::ordered_json(preferences).dump();
    } catch (const nlohmann::json::exception& error) {
        logger().warning(std::string("Preferences were not encoded: ") + error.what());
        return;
    }
    store(key, std::move(encoded));
}

bool PreferencesStore::setupCompleted() const
{
    const auto entry = entries().value(setupCompletedKey, nlohmann::json());
    return entry.is_boolean() && entry.get<bool>();
}

void PreferencesStore::completeSetup() const
{
    store(setupCompletedKey, true);
}

OnboardingStep PreferencesStore::onboardingStep() const
{
    const auto entry = entries().value(onboardingStepKey, nlohmann::json());
    return OnboardingStep::resume(entry.is_number_integer() ? entry.get<std::int64_t>() : 0);
}

void PreferencesStore::saveOnboardingStep(OnboardingStep step) const
{
    store(onboardingStepKey, step.rawValue());
}

// Only an absolute path counts: a relative one would depend on where Lirra was started.
std::optional<std::filesystem::path> PreferencesStore::cleanupModelFile() const
{
    const auto entry = entries().value(cleanupModelFileKey, nlohmann::json());
    if (!entry.is_string())
        return std::nullopt;
    std::filesystem::path file(entry.get<std::string>());
    return file.is_absolute() ? std::optional(file) : std::nullopt;
}

void PreferencesStore::saveCleanupModelFile(const std::optional<std::filesystem::path>& file) const
{
    store(cleanupModelFileKey, file ? nlohmann::json(file->string()) : nlohmann::json());
}

nlohmann::json PreferencesStore::entries() const
{
    try {
        return readEntries(file_);
    } catch (const std::system_error& error) {
        logger().warning(std::string("Settings could not be read: ") + error.what());
        return nlohmann::json::object();
    }
}

void PreferencesStore::store(const char* entryKey, nlohmann::json value) const
{
    try {
        // A file that cannot be read at all is not replaced, or its other entries would be lost.
        auto updated = readEntries(file_);
        updated[entryKey] = std::move(value);
        createPrivateFolders(file_.parent_path());
        replaceFileAtomically(file_, updated.dump());
    } catch (const std::system_error& error) {
        logger().warning(std::string("Settings were not saved: ") + error.what());
    }
}

} // namespace lirra::platform
