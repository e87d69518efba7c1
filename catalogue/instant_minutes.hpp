// Minutes from an element set's epoch to an instant, both Julian dates: the
// two forms every layer counts its instants with, written once.
//
// - Dates of one double: ((jd - epoch_jd) * 24) * 60, rounded at each step
//   as written (the arithmetic propagate_tle has always used; its bits are
//   kept).
// - Dates of two parts: the difference of the parts carried exactly
//   (error-free sums and a product split by hand, no fused operations), and
//   only the result rounded, once.
#pragma once

#include "unit_conversions.hpp"

namespace catalogue {

namespace instant_minutes_detail {

// s + error == a + b exactly.
inline double two_sum(double a, double b, double &error) {
    const double s = a + b;
    const double b_part = s - a;
    error = (a - (s - b_part)) + (b - b_part);
    return s;
}

// p + error == a * 1440 exactly (a split into halves of 26 and 27 bits, each
// of whose products with 1440, a number of 6 significant bits, is exact).
inline double times_minutes_per_day(double a, double &error) {
    using units::minutes_per_day;
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double p = a * minutes_per_day;
    const double c = splitter * a;
    const double high = c - (c - a);
    const double low = a - high;
    error = (high * minutes_per_day - p) + low * minutes_per_day;
    return p;
}

}  // namespace instant_minutes_detail

// Minutes from an epoch to an instant, both Julian dates of one double.
//
// Given:     jd        the instant
//            epoch_jd  the epoch (jd_epoch_frac + jd_epoch of a record)
// Returned:  (result)  ((jd - epoch_jd) * 24) * 60, each step rounded; not
//                      finite when an input is not finite
inline double minutes_since_epoch(double jd, double epoch_jd) {
    return ((jd - epoch_jd) * 24.0) * 60.0;
}

// Minutes from an epoch to an instant, both two-part Julian dates.
//
// Given:     jd1, jd2              the instant (any split of its date)
//            epoch1, epoch2        the epoch (any split of its date)
// Returned:  (result)              ((jd1 + jd2) - (epoch1 + epoch2)) * 1440,
//                                  the exact value rounded once (to within an
//                                  ulp of the result: under 1 ns within 60 days
//                                  of the epoch); not finite when an input is
//                                  not finite or out of the double range
inline double minutes_between(double jd1, double jd2, double epoch1, double epoch2) {
    using instant_minutes_detail::times_minutes_per_day;
    using instant_minutes_detail::two_sum;
    double e1 = 0.0;
    double e2 = 0.0;
    const double d1 = two_sum(jd1, -epoch1, e1);
    const double d2 = two_sum(jd2, -epoch2, e2);
    // The days as high + low, to about 106 bits.
    double e3 = 0.0;
    const double sum = two_sum(d1, d2, e3);
    double low = 0.0;
    const double high = two_sum(sum, (e1 + e2) + e3, low);
    double product_error = 0.0;
    const double product = times_minutes_per_day(high, product_error);
    return product + (product_error + low * units::minutes_per_day);
}

}  // namespace catalogue
