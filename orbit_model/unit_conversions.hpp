// Unit conversion factors shared by every C++ layer (the model, the catalogue
// and screening cores, the time and frames modules), written once here.
//
// Each is exact in double precision, so multiplying or dividing by one gives
// the same bits wherever it is written.
#pragma once

namespace units {

constexpr double metres_per_km = 1000.0;
constexpr double seconds_per_minute = 60.0;
constexpr double minutes_per_day = 1440.0;
constexpr double seconds_per_day = 86400.0;

}  // namespace units
