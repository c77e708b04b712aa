/*
 * Gives each preparation stage its label and, where one applies, a display fraction.
 */
#include "core/ModelPreparationProgress.h"

#include <algorithm>
#include <cmath>

namespace lirra {

std::string_view ModelPreparationProgress::label() const
{
    switch (kind_) {
    case Kind::downloading: return "Downloading";
    case Kind::checkingFiles: return "Checking model";
    case Kind::loading: return "Loading model";
    case Kind::importing: return "Importing model";
    }
    return "";
}

std::optional<double> ModelPreparationProgress::fraction() const
{
    // Only downloading and importing report a fraction, and only when it is present and finite.
    // For example, 1.3 is shown as 1.0, -0.2 as 0.0, and NaN as none.
    if ((kind_ != Kind::downloading && kind_ != Kind::importing) || !downloadFraction_ || !std::isfinite(*downloadFraction_))
        return std::nullopt;
    return std::clamp(*downloadFraction_, 0.0, 1.0);
}

} // namespace lirra
