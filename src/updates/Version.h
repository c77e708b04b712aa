#pragma once

#include <string_view>

namespace lirra::updates {

// Orders release versions of dotted numbers ("0.10.1" after "0.9"); missing parts count as
// zero, so "1.2" equals "1.2.0". A part that is not a number orders as text after the numbers.
int compareVersions(std::string_view left, std::string_view right);

// A version made only of dotted numbers, each at most nine digits.
bool isPlainVersion(std::string_view version);

} // namespace lirra::updates
