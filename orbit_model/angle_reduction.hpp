// Reduction of an angle by whole turns, exactly as std::fmod(x, two_pi) does,
// without the library's general long division. Internal to the model.
#pragma once

#include <cmath>
#include <cstdint>

#include "model_constants.hpp"

namespace orbit_model {

// 2 pi split in two: turn_high holds its leading 26 bits, rounded up, and
// turn_low = two_pi - turn_high (exactly, 27 bits, negative). Any whole
// number of turns k < 2^26 times either part is then a double without
// rounding.
inline constexpr double turn_high = 6.283185362815857;        // 0x1.921fb58p+2
inline constexpr double turn_low = -5.563627070159782e-08;    // -0x1.dde974p-25
inline constexpr double exact_reduction_limit = 421657428.0;  // just below 2^26 turns

// Remainder of x after whole turns, with the sign of x.
//
// Given:     x  angle, rad
// Returned:     std::fmod(x, two_pi), bit for bit (signed zeros included)
// Notes:  For |x| >= 2pi the quotient q = trunc(|x| / 2pi) is at most one
//         too large, never too small. |x| - q turn_high is exact (the two
//         lie within a factor of two of each other), and the remainder
//         |x| - q 2pi, a multiple of the ulp of 2pi below 2pi, is a double,
//         so the second subtraction is exact as well. A negative remainder
//         shows the quotient one too large, and the step is taken again
//         with q - 1. Angles beyond about 4.2e8 rad, infinities and NaN go
//         to the library.
inline double reduce_turns(double x) {
    const double magnitude = std::fabs(x);
    if (magnitude < two_pi) {
        return x;
    }
    if (!(magnitude < exact_reduction_limit)) {
        return std::fmod(x, two_pi);
    }
    double turns = static_cast<double>(static_cast<std::int64_t>(magnitude / two_pi));
    double remainder = (magnitude - turns * turn_high) - turns * turn_low;
    if (remainder < 0.0) {
        turns = turns - 1.0;
        remainder = (magnitude - turns * turn_high) - turns * turn_low;
    }
    return x < 0.0 ? -remainder : remainder;
}

}  // namespace orbit_model
