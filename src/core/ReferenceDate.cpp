#include "core/ReferenceDate.h"

#include <nlohmann/json.hpp>

namespace lirra {

namespace {
constexpr std::chrono::seconds referenceOffset{978307200}; // 2001-01-01 in Unix seconds
// Stored dates from 1970-01-01 up to 2200-01-01: anything else was damaged or edited, and far
// enough out would not even fit the clock's range.
constexpr double earliestStoredSeconds = -978307200;
constexpr double latestStoredSeconds = 6279811200;
}

double secondsSinceReferenceDate(Date date)
{
    return std::chrono::duration<double>(date.time_since_epoch() - referenceOffset).count();
}

Date dateFromReferenceSeconds(double seconds)
{
    const auto since = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
    return Date(referenceOffset + since);
}

nlohmann::json ReferenceDateJson::encode(Date date)
{
    return secondsSinceReferenceDate(date);
}

Date ReferenceDateJson::decode(const nlohmann::json& json)
{
    if (!json.is_number())
        throw nlohmann::json::type_error::create(302, "date must be a number", &json);
    const double seconds = json.get<double>();
    if (!(seconds >= earliestStoredSeconds && seconds < latestStoredSeconds))
        throw nlohmann::json::type_error::create(302, "date is out of range", &json);
    return dateFromReferenceSeconds(seconds);
}

} // namespace lirra
