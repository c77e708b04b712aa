/*
 * Turns any exception into text for display, preferring the fixed description of this program's
 * own errors.
 */
#include "core/Error.h"

namespace lirra {

std::string describe(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return error.what();
}

std::string describe(std::exception_ptr error)
{
    try {
        // Rethrowing is the only way to recover the stored exception's type. Anything not derived
        // from std::exception gets a generic sentence.
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return describe(failure);
    } catch (...) {
        return "An unknown error occurred.";
    }
}

} // namespace lirra
