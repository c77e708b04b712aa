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
    static Date decode(const nlohmann::json& json); // throws on a non-number
};

} // namespace lirra
