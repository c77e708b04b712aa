#pragma once

#include <chrono>

#include <nlohmann/json_fwd.hpp>

namespace lirra {

// Points in time are stored as floating-point seconds since 2001-01-01T00:00:00Z.
using Date = std::chrono::system_clock::time_point;

double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);

struct ReferenceDateJson {
    static nlohmann::json encode(Date date);
    // Throws on a non-number, or a date before 1970 or from 2200 on.
    static Date decode(const nlohmann::json& json);
};

} // namespace lirra
