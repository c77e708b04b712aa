#pragma once

#include <string>

#include "core/Error.h"

namespace lirra::updates {

// Why the update framework could not check for, download or install an update. Each refusal
// says that nothing was installed: the running version is untouched.
class UpdaterError : public Error {
public:
    enum class Kind {
        notInstalledPerUser,
        feedUnreachable,
        feedUnreadable,
        downloadFailed,
        wrongLength,
        tooLarge,
        notEnoughSpace,
        unsigned_,
        badSignature,
        damagedArchive,
        escapingArchive,
        wrongVersion,
        notWritable,
        offline,
    };

    explicit UpdaterError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    // What went wrong underneath, for the log; never shown.
    const std::string& detail() const { return detail_; }
    std::string description() const override;

private:
    Kind kind_;
    std::string detail_;
};

} // namespace lirra::updates
