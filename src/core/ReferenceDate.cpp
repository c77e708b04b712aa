#include "core/ReferenceDate.h"

#include <nlohmann/json.hpp>

namespace lirra {

namespace {
constexpr std::chrono::seconds referenceOffset{978307200}; // 2001-01-01 in Unix seconds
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
    return dateFromReferenceSeconds(json.get<double>());
}

} // namespace lirra
