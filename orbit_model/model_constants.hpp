// Mathematical and calendar constants that several parts of the orbit model
// use, written once. Internal to the model's sources; the gravity constants
// are in satellite_record.hpp.
#pragma once

#include "exact_arithmetic.hpp"

namespace orbit_model {

inline constexpr double pi = 3.141592653589793;
inline constexpr double two_pi = 6.283185307179586;

// Two-thirds, the exponent of the semi-major axis from the mean motion.
inline constexpr double two_thirds = 0.6666666666666666;

inline constexpr double radians_per_degree = 0.017453292519943295;  // pi/180

// Julian date of 1949 December 31, 0h: the origin of the epoch that
// init_orbit takes, in days.
inline constexpr double jd_epoch_origin = 2433281.5;

// Rate of the Greenwich sidereal angle, rad/min: one turn per sidereal day.
inline constexpr double earth_rotation_rate = 0.0043752690880113;

// Mean motions (mean-anomaly rates) of the Sun and the Moon, rad/min.
inline constexpr double sun_mean_motion = 1.19459e-5;
inline constexpr double moon_mean_motion = 1.5835218e-4;

// Smallest |1 + cos i| used as divisor of the long-period L coefficient,
// which would otherwise divide by zero for inclinations at pi (within about
// 1.7e-6 rad of 180 degrees).
inline constexpr double min_one_plus_cos_i = 1.5e-12;

}  // namespace orbit_model
