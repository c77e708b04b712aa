/*
 * Maps each error kind to the sentence shown to the user.
 */
#include "cleanup/CleanupModelError.h"

namespace lirra::cleanup {

std::string CleanupModelError::description() const
{
    switch (kind_) {
    case Kind::missing: return "Download the cleanup model to enable cleanup.";
    case Kind::invalidDownload: return "The cleanup download could not be verified. Please download it again.";
    case Kind::unavailable: return "The cleanup model could not be loaded. Dictation still works without it.";
    case Kind::generationFailed: return "Cleanup could not finish. The original text was kept.";
    case Kind::limitExceeded: return "Cleanup reached its limit. The original text was kept.";
    }
    // Reached only by a Kind value that matches none of the five cases, which all return.
    return "Cleanup could not finish. The original text was kept.";
}

} // namespace lirra::cleanup
