#include "core/Error.h"

namespace lirra {

std::string describe(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return error.what();
}

} // namespace lirra
