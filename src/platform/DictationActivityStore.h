#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/DictationActivity.h"
#include "core/Error.h"

namespace lirra::platform {

class DictationActivityStoreError : public Error {
public:
    enum class Reason { unreadable, unsaved };

    DictationActivityStoreError(Reason reason, std::string detail) : reason_(reason), detail_(std::move(detail)) {}
    Reason reason() const { return reason_; }
    // The system's account of what went wrong, for the log.
    const std::string& detail() const { return detail_; }
    std::string description() const override;

private:
    Reason reason_;
    std::string detail_;
};

// Keeps the usage totals and recent dictations in one JSON file, readable only by the user.
// No cache: every load reads the file and every save replaces it.
class DictationActivityStore {
public:
    // $XDG_DATA_HOME/lirra/dictation-activity-v1.json
    static std::filesystem::path defaultLocation();

    explicit DictationActivityStore(std::optional<std::filesystem::path> url = std::nullopt);

    const std::filesystem::path& url() const { return url_; }

    // A missing file is an empty record and creates nothing. A file that cannot be read or
    // decoded throws DictationActivityStoreError and is left exactly as it is, so that a
    // damaged or newer-format file is never lost.
    DictationActivity load() const;
    // Creates the folder (0700) when needed and replaces the file atomically (0600).
    // Throws DictationActivityStoreError; the previous file is then still intact.
    void save(const DictationActivity& activity) const;

private:
    std::filesystem::path url_;
};

} // namespace lirra::platform
