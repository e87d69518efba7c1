// TEME to ITRS, ITRS to WGS-84 geodetic, Earth-orientation tables at instants.
#include "earth_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "unit_conversions.hpp"

namespace vantorel::frames {

namespace {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr double pi = 3.141592653589793;
constexpr double mjd_zero = 2400000.5;
using units::seconds_per_day;
constexpr std::size_t block_instants = 256;

// The IAU 1982 sidereal time: GMST at 0h UT1 in seconds, its polynomial in
// Julian centuries from J2000 (s, s/cy, s/cy^2, s/cy^3), less half a day
// (the Julian date starts at noon).
constexpr double gmst82_constant_s = 24110.54841 - seconds_per_day / 2.0;
constexpr double gmst82_per_century_s = 8640184.812866;
constexpr double gmst82_per_century2_s = 0.093104;
constexpr double gmst82_per_century3_s = -6.2e-6;
constexpr double j2000_jd = 2451545.0;
constexpr double days_per_julian_century = 36525.0;
constexpr double radians_per_second_of_time = 7.272205216643039903848712e-5;
constexpr double two_pi = 6.283185307179586476925287;
// 2 pi as a sum of two doubles of 29 and 21 significant bits: their products
// by whole numbers under 2^24 are exact.
constexpr double two_pi_high = 0x1.921fb54p+2;
constexpr double two_pi_low = 0x1.10b46p-28;
static_assert(two_pi_high + two_pi_low == two_pi);
constexpr double two_to_52 = 4503599627370496.0;
constexpr double largest_reduced_angle = 1e7;  // well under 2 pi * 2^24

// std::fmod(x, 1.0), the same bits (its result is exact, as this one is):
// x less its whole part, the sign of x kept on a zero.
double fmod_one(double x) {
    if (!(std::fabs(x) < two_to_52)) {
        return std::fmod(x, 1.0);
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    return std::copysign(x - whole, x);
}

// std::fmod(angle, two_pi), the same bits: angle - k two_pi with k the whole
// number that leaves |result| < two_pi with the sign of angle. The product
// k two_pi is carried in two parts; angle - k two_pi_high is exact (the two
// are within a factor two of each other, or k = 0), and so is the last
// subtraction, whose exact value, the remainder, is a double.
double fmod_two_pi(double angle) {
    if (!(std::fabs(angle) < largest_reduced_angle)) {
        return std::fmod(angle, two_pi);
    }
    double turns = static_cast<double>(static_cast<std::int64_t>(angle / two_pi));
    for (;;) {
        const double remainder = (angle - turns * two_pi_high) - turns * two_pi_low;
        if (remainder != 0.0 && (remainder < 0.0) != (angle < 0.0)) {
            turns -= angle < 0.0 ? -1.0 : 1.0;  // one turn too many
        } else if (std::fabs(remainder) >= two_pi) {
            turns += angle < 0.0 ? -1.0 : 1.0;  // one turn too few
        } else {
            return std::copysign(remainder, angle);
        }
    }
}

// The rotation of one instant: R3(gmst) as its cosine and sine, then the
// polar-motion matrix W = R1(-y) R2(-x) written out.
struct InstantMatrix {
    double c, s;
    double w00, w02, w10, w11, w12, w20, w21, w22;
};

// Cosine and sine of an angle; for the pole's angles (under a
// thousandth of a radian, in practice a few millionths) their series to the
// terms below a part in 1e17.
void small_angle_cos_sin(double angle, double &c, double &s) {
    if (std::fabs(angle) < 1e-3) {
        const double a2 = angle * angle;
        c = 1.0 - a2 * (0.5 - a2 * (1.0 / 24.0 - a2 * (1.0 / 720.0)));
        s = angle * (1.0 - a2 * (1.0 / 6.0 - a2 * (1.0 / 120.0 - a2 * (1.0 / 5040.0))));
    } else {
        c = std::cos(angle);
        s = std::sin(angle);
    }
}

constexpr double two_to_51_and_a_half = 0x1.8p52;

// std::floor(x), the same bits for every x but -0 (+0 here), without the
// library call.
double floor_of(double x) {
    if (!(std::fabs(x) < two_to_52)) {
        return std::floor(x);
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    return whole > x ? whole - 1.0 : whole;
}

// std::nearbyint(x) in the default rounding mode (to nearest, ties to
// even), the same bits for |x| < 2^51, without the library call.
double nearest_whole(double x) {
    if (!(std::fabs(x) < 0x1p51)) {
        return std::nearbyint(x);
    }
    const double shifted = x + two_to_51_and_a_half;
    return shifted - two_to_51_and_a_half;
}

// Reads an Earth-orientation table at UTC instants, remembering the row of
// the last one (instants usually come in order).
class TableReader {
  public:
    struct Reading {
        double pole_x_rad, pole_y_rad, ut1_minus_utc_s;
        bool outside;  // the UTC day before the first row's, or on or after the last's
    };

    TableReader(const EarthOrientationTable &table, double radians_per_pole_unit)
        : table_(table), radians_per_pole_unit_(radians_per_pole_unit) {}

    // Linear interpolation in MJD, the end rows (or the outside pole)
    // beyond the table, the step of a leap second between two rows taken
    // out of UT1 - UTC; NaN for an instant that is not finite.
    Reading read(double jd1, double jd2) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const double day = floor_of(jd1 - mjd_zero + jd2);
        const double fraction = jd1 - (mjd_zero + day) + jd2;
        const EarthOrientationTable &table = table_;
        double x, y, dut;
        bool outside = false;
        if (!std::isfinite(day)) {
            x = y = dut = nan;
        } else {
            if (!(row_ < table.rows && table.mjd[row_ - 1] <= day && day < table.mjd[row_])) {
                row_ = static_cast<std::size_t>(
                    std::upper_bound(table.mjd, table.mjd + table.rows, day) - table.mjd);
            }
            if (row_ == 0 || row_ == table.rows) {
                const std::size_t end = row_ == 0 ? 0 : table.rows - 1;
                x = table.has_outside_pole ? table.outside_pole_x : table.pole_x[end];
                y = table.has_outside_pole ? table.outside_pole_y : table.pole_y[end];
                dut = table.ut1_minus_utc_s[end];
                outside = true;
                row_ = std::clamp<std::size_t>(row_, 1, table.rows - 1);
            } else {
                const std::size_t i0 = row_ - 1, i1 = row_;
                // Rows a day apart (the usual tables): the quotient by 1 is
                // the dividend itself, without the division.
                const double offset = day - table.mjd[i0] + fraction;
                const double row_step = table.mjd[i1] - table.mjd[i0];
                const double weight = row_step == 1.0 ? offset : offset / row_step;
                x = table.pole_x[i0] + weight * (table.pole_x[i1] - table.pole_x[i0]);
                y = table.pole_y[i0] + weight * (table.pole_y[i1] - table.pole_y[i0]);
                double step = table.ut1_minus_utc_s[i1] - table.ut1_minus_utc_s[i0];
                step -= nearest_whole(step);
                dut = table.ut1_minus_utc_s[i0] + weight * step;
            }
        }
        return {x * radians_per_pole_unit_, y * radians_per_pole_unit_, dut, outside};
    }

  private:
    const EarthOrientationTable &table_;
    double radians_per_pole_unit_;
    std::size_t row_ = 1;  // the row after the last instant: mjd[row - 1] <= day < mjd[row]
};

// The matrix of one instant, from its sidereal angle and pole (radians;
// without a pole, W is the identity).
InstantMatrix instant_matrix(double sidereal_angle, bool with_pole, double pole_x, double pole_y) {
    InstantMatrix m;
    m.c = std::cos(sidereal_angle);
    m.s = std::sin(sidereal_angle);
    if (!with_pole) {
        m.w00 = 1.0, m.w02 = 0.0;
        m.w10 = 0.0, m.w11 = 1.0, m.w12 = 0.0;
        m.w20 = 0.0, m.w21 = 0.0, m.w22 = 1.0;
        return m;
    }
    double cx, sx, cy, sy;
    small_angle_cos_sin(pole_x, cx, sx);
    small_angle_cos_sin(pole_y, cy, sy);
    m.w00 = cx, m.w02 = sx;
    m.w10 = sy * sx, m.w11 = cy, m.w12 = -sy * cx;
    m.w20 = -cy * sx, m.w21 = sy, m.w22 = cy * cx;
    return m;
}

// out = W in (the middle entry of W's first row is zero).
void apply_pole(const InstantMatrix &m, double x, double y, double z, double *out) {
    out[0] = m.w00 * x + m.w02 * z;
    out[1] = m.w10 * x + m.w11 * y + m.w12 * z;
    out[2] = m.w20 * x + m.w21 * y + m.w22 * z;
}

}  // namespace

double greenwich_mean_sidereal_angle_1982(double ut1_jd1, double ut1_jd2) {
    // The smaller part first: it carries the fraction of the day best.
    const double d1 = ut1_jd1 < ut1_jd2 ? ut1_jd1 : ut1_jd2;
    const double d2 = ut1_jd1 < ut1_jd2 ? ut1_jd2 : ut1_jd1;
    const double t = (d1 + (d2 - j2000_jd)) / days_per_julian_century;
    const double fraction_s = seconds_per_day * (fmod_one(d1) + fmod_one(d2));
    const double angle =
        radians_per_second_of_time *
        ((gmst82_constant_s +
          (gmst82_per_century_s + (gmst82_per_century2_s + gmst82_per_century3_s * t) * t) * t) +
         fraction_s);
    const double reduced = fmod_two_pi(angle);
    return reduced < 0.0 ? reduced + two_pi : reduced;
}

namespace {

constexpr double turns_per_radian = 1.0 / two_pi;
// Dates and angles the branch-free forms below take: whole parts found by
// adding and taking away 1.5 2^52 (exact under 2^51), and angles under
// largest_reduced_angle. The rest (not finite, or far beyond any date) go
// to the scalar forms.
constexpr double largest_branch_free_date = 0x1p50;

// x less its whole part toward zero, as fmod_one, for |x| < 2^51, without
// branches (the sign of the result is put right by the caller's copysign).
inline double truncated(double x) {
    const double nearest = (x + two_to_51_and_a_half) - two_to_51_and_a_half;
    const double above = nearest > x ? 1.0 : 0.0;
    const double below = nearest < x ? -1.0 : 0.0;
    return nearest - (x >= 0.0 ? above : below);
}

inline double fmod_one_branch_free(double x) {
    return std::copysign(x - truncated(x), x);
}

// fmod_two_pi for |angle| < largest_reduced_angle, without branches: the
// turns estimated from the product by the reciprocal (off by one at most)
// and put right once in either direction, so the same whole number of
// turns as the scalar form's loop settles on, and the same remainder.
// (Selects between constants, and no short circuit: the compiler turns
// them into masks.)
inline double fmod_two_pi_branch_free(double angle) {
    const double sign = angle < 0.0 ? -1.0 : 1.0;
    double turns = truncated(angle * turns_per_radian);
    double remainder = (angle - turns * two_pi_high) - turns * two_pi_low;
    const bool too_many = (remainder != 0.0) & ((remainder < 0.0) != (angle < 0.0));
    turns -= too_many ? sign : 0.0;
    remainder = (angle - turns * two_pi_high) - turns * two_pi_low;
    turns += std::fabs(remainder) >= two_pi ? sign : 0.0;
    remainder = (angle - turns * two_pi_high) - turns * two_pi_low;
    return std::copysign(remainder, angle);
}

// The sidereal angles of instants [0, count) of the arrays, count at most
// block_instants: one pass without branches or calls (for the compiler's
// vector instructions), then the instants outside its range (a date not
// finite, or far beyond any calendar; an angle of zero, whose sign the
// scalar form keeps) again by the scalar form.
void sidereal_angles_of(const double *ut1_jd1, const double *ut1_jd2, double *angle,
                        std::size_t count) {
    double outside[block_instants];
    for (std::size_t k = 0; k < count; ++k) {
        const double jd1 = ut1_jd1[k], jd2 = ut1_jd2[k];
        const double d1 = jd1 < jd2 ? jd1 : jd2;
        const double d2 = jd1 < jd2 ? jd2 : jd1;
        const double t = (d1 + (d2 - j2000_jd)) / days_per_julian_century;
        const double fraction_s =
            seconds_per_day * (fmod_one_branch_free(d1) + fmod_one_branch_free(d2));
        const double unreduced =
            radians_per_second_of_time *
            ((gmst82_constant_s +
              (gmst82_per_century_s + (gmst82_per_century2_s + gmst82_per_century3_s * t) * t) *
                  t) +
             fraction_s);
        const double reduced = fmod_two_pi_branch_free(unreduced);
        angle[k] = reduced + (reduced < 0.0 ? two_pi : 0.0);
        const bool inside = (std::fabs(d1) < largest_branch_free_date) &
                            (std::fabs(d2) < largest_branch_free_date) &
                            (std::fabs(unreduced) < largest_reduced_angle) & (reduced != 0.0);
        outside[k] = inside ? 0.0 : 1.0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (outside[k] != 0.0) {
            angle[k] = greenwich_mean_sidereal_angle_1982(ut1_jd1[k], ut1_jd2[k]);
        }
    }
}

}  // namespace

void sidereal_angles_block(const double *ut1_jd1, const double *ut1_jd2, double *angle,
                           std::size_t first, std::size_t last) {
    for (std::size_t start = first; start < last; start += block_instants) {
        const std::size_t count = std::min(block_instants, last - start);
        sidereal_angles_of(ut1_jd1 + start, ut1_jd2 + start, angle + start, count);
    }
}

std::size_t teme_to_itrs_block(const EarthRotation &rotation, const StateArrays &states,
                               std::size_t first, std::size_t last) {
    InstantMatrix block[block_instants];
    double angle[block_instants], pole_x[block_instants], pole_y[block_instants];
    double ut1_jd2[block_instants];
    std::size_t outside = 0;
    for (std::size_t start = first; start < last; start += block_instants) {
        const std::size_t count = std::min(block_instants, last - start);
        // First the angles and the pole of every instant of the block (no
        // library call), then their matrices: two loops whose chains of
        // dependent operations the processor overlaps better than one.
        const bool with_pole = rotation.table != nullptr || rotation.pole_x_rad != nullptr;
        if (rotation.table != nullptr) {
            // UTC instants: the table read here, UT1 = UTC + (UT1 - UTC).
            TableReader reader(*rotation.table, rotation.radians_per_pole_unit);
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t n = start + k;
                const TableReader::Reading reading =
                    reader.read(rotation.ut1_jd1[n], rotation.ut1_jd2[n]);
                outside += reading.outside ? 1 : 0;
                ut1_jd2[k] = rotation.ut1_jd2[n] + reading.ut1_minus_utc_s / seconds_per_day;
                pole_x[k] = reading.pole_x_rad;
                pole_y[k] = reading.pole_y_rad;
            }
            sidereal_angles_of(rotation.ut1_jd1 + start, ut1_jd2, angle, count);
        } else {
            sidereal_angles_of(rotation.ut1_jd1 + start, rotation.ut1_jd2 + start, angle, count);
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t n = start + k;
                pole_x[k] = with_pole ? rotation.pole_x_rad[n] : 0.0;
                pole_y[k] = with_pole ? rotation.pole_y_rad[n] : 0.0;
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            block[k] = instant_matrix(angle[k], with_pole, pole_x[k], pole_y[k]);
        }
        for (std::size_t set = 0; set < states.sets; ++set) {
            const std::size_t base = (set * states.instants + start) * 3;
            for (std::size_t k = 0; k < count; ++k) {
                const InstantMatrix &m = block[k];
                const std::size_t i = base + 3 * k;
                const double *r = states.r + i;
                const double x_pef = m.c * r[0] + m.s * r[1];
                const double y_pef = -m.s * r[0] + m.c * r[1];
                const double z_pef = r[2];
                if (states.v != nullptr) {
                    const double *v = states.v + i;
                    const double vx_pef = m.c * v[0] + m.s * v[1] + sidereal_rate_rad_per_s * y_pef;
                    const double vy_pef =
                        -m.s * v[0] + m.c * v[1] - sidereal_rate_rad_per_s * x_pef;
                    const double vz_pef = v[2];
                    apply_pole(m, vx_pef, vy_pef, vz_pef, states.v_out + i);
                }
                apply_pole(m, x_pef, y_pef, z_pef, states.r_out + i);
            }
        }
    }
    return outside;
}

namespace {

constexpr double geodetic_a = wgs84_equatorial_radius_m;
constexpr double geodetic_e2 = wgs84_flattening * (2.0 - wgs84_flattening);
constexpr double geodetic_e4 = geodetic_e2 * geodetic_e2;
// Points in a block of the geodetic loop: its first pass runs over them
// without calls or branches (for the compiler's vector instructions), the
// second takes the arc tangents and mends the points the first cannot do.
constexpr std::size_t geodetic_block_points = 256;
// The first pass's cube root holds for arguments up to this (every point
// more than some tens of kilometres outside the ellipsoid's evolute).
constexpr double largest_series_cube_argument = 0.1;

// Cube root of 1 + x, 0 <= x <= largest_series_cube_argument: its series
// to x^4 (within 3e-7), then one Halley step (cubic: to the last bits).
double cube_root_of_one_plus_series(double x) {
    const double a = 1.0 + x;
    const double t =
        1.0 + x * (1.0 / 3.0 - x * (1.0 / 9.0 - x * (5.0 / 81.0 - x * (10.0 / 243.0))));
    const double t3 = t * t * t;
    return t - t * (t3 - a) / (2.0 * t3 + a);
}

// Cube root of 1 + x for any x: the series where it holds, std::cbrt beyond.
double cube_root_of_one_plus(double x) {
    if (x >= 0.0 && x <= largest_series_cube_argument) {
        return cube_root_of_one_plus_series(x);
    }
    return std::cbrt(1.0 + x);
}

// Vermeille's solution at (x, y, z), rho2 = x^2 + y^2, with the cube root
// given: the half-angle tangent of the latitude, the height, and the
// argument the cube root was taken of (1 + it, that is).
struct GeodeticSolution {
    double latitude_half_tangent;
    double height_m;
    double cube_argument;
};

template <class CubeRoot>
GeodeticSolution solve_ellipsoid(double rho, double rho2, double z, CubeRoot cube_root) {
    constexpr double a = geodetic_a, e2 = geodetic_e2, e4 = geodetic_e4;
    const double p = rho2 / (a * a);
    const double q = (1.0 - e2) / (a * a) * (z * z);
    const double rr = (p + q - e4) / 6.0;
    const double s = e4 * p * q / (4.0 * rr * rr * rr);
    const double cube_argument = s + std::sqrt(s * (2.0 + s));
    const double t = cube_root(cube_argument);
    const double u = rr * (1.0 + t + 1.0 / t);
    const double v = std::sqrt(u * u + e4 * q);
    const double w = e2 * (u + v - q) / (2.0 * v);
    const double k = std::sqrt(u + v + w * w) - w;
    const double d = k * rho / (k + e2);
    const double dz = std::sqrt(d * d + z * z);
    // d + dz > 0: the half-angle tangent needs no quadrant.
    return {z / (d + dz), (k + e2 - 1.0) / k * dz, cube_argument};
}

}  // namespace

void itrs_to_geodetic_block(const double *r, double *latitude_deg, double *longitude_deg,
                            double *height_m, std::size_t first, std::size_t last) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    double latitude_tangent[geodetic_block_points];
    double longitude_tangent[geodetic_block_points];
    double height[geodetic_block_points];
    double series_argument[geodetic_block_points];
    for (std::size_t start = first; start < last; start += geodetic_block_points) {
        const std::size_t count = std::min(geodetic_block_points, last - start);
        const double *block = r + 3 * start;
        // First pass: arithmetic alone. The longitude's half-angle tangent
        // y / (rho + |x|) holds all its digits on either side of the
        // antimeridian; the second pass puts it in its half-plane.
        for (std::size_t k = 0; k < count; ++k) {
            const double x = block[3 * k], y = block[3 * k + 1], z = block[3 * k + 2];
            const double rho2 = x * x + y * y;
            const double rho = std::sqrt(rho2);
            const GeodeticSolution solution =
                solve_ellipsoid(rho, rho2, z, cube_root_of_one_plus_series);
            series_argument[k] = solution.cube_argument;
            latitude_tangent[k] = solution.latitude_half_tangent;
            height[k] = solution.height_m;
            longitude_tangent[k] = y / (rho + std::fabs(x));
        }
        // Second pass: the arc tangents, and the points outside the series'
        // range (about the centre, or not finite) solved again.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = start + k;
            const double x = block[3 * k], y = block[3 * k + 1], z = block[3 * k + 2];
            double latitude_half_tangent = latitude_tangent[k];
            double height_here = height[k];
            if (!(series_argument[k] >= 0.0 &&
                  series_argument[k] <= largest_series_cube_argument)) {
                if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) {
                    latitude_deg[n] = longitude_deg[n] = height_m[n] = nan;
                    continue;
                }
                const double rho2 = x * x + y * y;
                const GeodeticSolution solution =
                    solve_ellipsoid(std::sqrt(rho2), rho2, z, cube_root_of_one_plus);
                latitude_half_tangent = solution.latitude_half_tangent;
                height_here = solution.height_m;
            }
            if (!std::isfinite(height_here)) {
                // Within the evolute, about the centre: no unique answer.
                latitude_deg[n] = longitude_deg[n] = height_m[n] = nan;
                continue;
            }
            latitude_deg[n] = 2.0 * std::atan(latitude_half_tangent) * degrees_per_radian;
            double longitude = 0.0;
            if (x != 0.0 || y != 0.0) {
                const double half = 2.0 * std::atan(longitude_tangent[k]);
                longitude = x >= 0.0 ? half : std::copysign(pi, y) - half;
            }
            longitude_deg[n] = longitude * degrees_per_radian;
            height_m[n] = height_here;
        }
    }
}

std::size_t interpolate_earth_orientation_block(const EarthOrientationTable &table,
                                                double radians_per_pole_unit, const double *jd1,
                                                const double *jd2, const EarthOrientationAt &at,
                                                std::size_t first, std::size_t last) {
    TableReader reader(table, radians_per_pole_unit);
    std::size_t outside = 0;
    for (std::size_t n = first; n < last; ++n) {
        const TableReader::Reading reading = reader.read(jd1[n], jd2[n]);
        outside += reading.outside ? 1 : 0;
        at.pole_x_rad[n] = reading.pole_x_rad;
        at.pole_y_rad[n] = reading.pole_y_rad;
        if (at.ut1_minus_utc_s != nullptr) {
            at.ut1_minus_utc_s[n] = reading.ut1_minus_utc_s;
        }
        if (at.ut1_jd2 != nullptr) {
            at.ut1_jd2[n] = jd2[n] + reading.ut1_minus_utc_s / seconds_per_day;
        }
    }
    return outside;
}

void finite_span_block(const double *jd1, const double *jd2, std::size_t first, std::size_t last,
                       double &smallest, double &largest) {
    smallest = std::numeric_limits<double>::infinity();
    largest = -std::numeric_limits<double>::infinity();
    for (std::size_t n = first; n < last; ++n) {
        const double whole = jd1[n] + jd2[n];
        if (std::isfinite(whole)) {
            smallest = std::min(smallest, whole);
            largest = std::max(largest, whole);
        }
    }
}

}  // namespace vantorel::frames
