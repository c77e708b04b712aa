/*
 * Compares dotted versions part by part: nextPart splits off the next part, and comparePart ranks
 * each pair as numbers or, failing that, as text.
 */
#include "updates/Version.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace lirra::updates {

namespace {

std::string_view nextPart(std::string_view& rest)
{
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // A trailing dot leaves an empty rest: "1." yields "1", and the loop ends.
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

std::optional<long> number(std::string_view part)
{
    long value = 0;
    // No more than nine digits, so the value fits a 32-bit long. Trailing characters, as in "3a",
    // reject the part.
    if (part.empty() || part.size() > 9)
        return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

int comparePart(std::string_view left, std::string_view right)
{
    // An empty part counts as zero, so "1..2" compares equal to "1.0.2".
    const auto a = number(left.empty() ? "0" : left);
    const auto b = number(right.empty() ? "0" : right);
    if (a && b)
        return *a < *b ? -1 : (*a > *b ? 1 : 0);
    // A number ranks before text: "1.rc" is greater than "1.9".
    if (a || b)
        return a ? -1 : 1;
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

int compareVersions(std::string_view left, std::string_view right)
{
    while (!left.empty() || !right.empty()) {
        const int order = comparePart(nextPart(left), nextPart(right));
        if (order != 0)
            return order;
    }
    return 0;
}

bool isPlainVersion(std::string_view version)
{
    if (version.empty())
        return false;
    while (!version.empty()) {
        // An empty part, as in "1..2", is not a number, so such a version is not plain.
        if (!number(nextPart(version)))
            return false;
    }
    return true;
}

} // namespace lirra::updates
