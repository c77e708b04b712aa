#pragma once

#include <string>

#include "core/Error.h"

namespace lirra::cleanup {

// The error vocabulary of cleanup as a whole: the model store's and the engine's failures.
// Every description tells the user what still works or what to do next.
class CleanupModelError : public Error {
public:
    enum class Kind { missing, invalidDownload, unavailable, generationFailed, limitExceeded };

    explicit CleanupModelError(Kind kind) : kind_(kind) {}

    static CleanupModelError missing() { return CleanupModelError(Kind::missing); }
    static CleanupModelError invalidDownload() { return CleanupModelError(Kind::invalidDownload); }
    static CleanupModelError unavailable() { return CleanupModelError(Kind::unavailable); }
    static CleanupModelError generationFailed() { return CleanupModelError(Kind::generationFailed); }
    static CleanupModelError limitExceeded() { return CleanupModelError(Kind::limitExceeded); }

    Kind kind() const { return kind_; }
    std::string description() const override;

    friend bool operator==(const CleanupModelError& a, const CleanupModelError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

} // namespace lirra::cleanup
