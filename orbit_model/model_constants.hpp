// Mathematical and calendar constants that several parts of the orbit model
// use, written once. Internal to the model's sources; the gravity constants
// are in satellite_record.hpp.
#pragma once

namespace orbit_model {

inline constexpr double pi = 3.141592653589793;
inline constexpr double two_pi = 6.283185307179586;

// Two-thirds, the exponent of the semi-major axis from the mean motion.
inline constexpr double two_thirds = 0.6666666666666666;

inline constexpr double radians_per_degree = 0.017453292519943295;  // pi/180

// Julian date of 1949 December 31, 0h: the origin of the epoch that
// init_orbit takes, in days.
inline constexpr double jd_epoch_origin = 2433281.5;

}  // namespace orbit_model
