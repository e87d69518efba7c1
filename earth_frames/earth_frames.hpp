// The Earth-fixed side of the frames: TEME states rotated into the ITRS by the
// 1982 sidereal time and polar motion, ITRS positions turned into WGS-84
// geodetic coordinates, and Earth-orientation tables read at instants.
//
// Plain C++ over caller arrays, no Python: the sidereal angle, the rotation,
// the interpolation of tables and the ellipsoid, each instant's work done
// once, one block of the arrays at a time so that callers can share the
// work between threads.
#pragma once

#include <cstddef>

namespace vantorel::frames {

// Rate of the 1982 Greenwich mean sidereal angle, rad/s (1.002737909350795
// turns per UT1 day): the rotation of TEME's pseudo-Earth-fixed frame.
constexpr double sidereal_rate_rad_per_s = 7.292115146706979e-5;

// WGS-84 ellipsoid: equatorial radius (m) and flattening.
constexpr double wgs84_equatorial_radius_m = 6378137.0;
constexpr double wgs84_flattening = 1.0 / 298.257223563;

// Greenwich mean sidereal angle of the IAU 1982 model (as ERFA's gmst82).
//
// Given:     ut1_jd1, ut1_jd2  UT1 as a two-part Julian date, in any split
// Returned:  the angle, radians in [0, 2 pi)
// Notes:     GMST = GMST(0h UT1) + the UT1 fraction of the day, with the
//            1982 polynomial in Julian centuries of UT1 from J2000; the
//            same operations in the same order as ERFA, so the same bits.
double greenwich_mean_sidereal_angle_1982(double ut1_jd1, double ut1_jd2);

// The same angles, the same bits, of the instants [first, last) of arrays
// of two-part UT1 Julian dates, into angle[first, last): the reduction to a
// turn written without branches, so that the loop takes the compiler's
// vector instructions.
void sidereal_angles_block(const double *ut1_jd1, const double *ut1_jd2, double *angle,
                           std::size_t first, std::size_t last);

struct EarthOrientationTable;

// The rotation of each instant: UT1 (for the 1982 Greenwich mean sidereal
// angle) and the pole coordinates. Pole null: no polar motion (x = y = 0).
// With a table, the dates are UTC instead and the table is read at each
// (UT1 = UTC + (UT1 - UTC), for spans without a leap second); the pole
// arrays are not used.
struct EarthRotation {
    const double *ut1_jd1 = nullptr;     // N two-part UT1 (or UTC) Julian dates
    const double *ut1_jd2 = nullptr;     // N
    const double *pole_x_rad = nullptr;  // N or null
    const double *pole_y_rad = nullptr;  // N or null
    const EarthOrientationTable *table = nullptr;
    double radians_per_pole_unit = 0.0;  // the table's pole unit in radians
};

// States of S sets at N instants, C order (S, N, 3). Velocities null: the
// positions alone are rotated.
struct StateArrays {
    std::size_t sets = 0;
    std::size_t instants = 0;
    const double *r = nullptr;
    const double *v = nullptr;
    double *r_out = nullptr;
    double *v_out = nullptr;
};

// TEME to ITRS for the instants [first, last) of every set.
//
// Given:     rotation  UT1 and pole (radians) of each instant, or UTC and
//                      a table
//            states    r (m), v (m/s) in TEME; r_out, v_out written (ITRS)
//            first, last  the block of instants
// Notes:     r_pef = R3(gmst) r;  v_pef = R3(gmst) v - w x r_pef with w the
//            sidereal rate about the pseudo-Earth-fixed pole; then
//            r_itrs = W r_pef, v_itrs = W v_pef with W = R1(-y) R2(-x), the
//            polar-motion matrix of the IERS conventions without the
//            terrestrial-intermediate-origin locator. Inputs and outputs may
//            be the same arrays.
// Returned:  the number of instants outside the table (0 without one)
std::size_t teme_to_itrs_block(const EarthRotation &rotation, const StateArrays &states,
                               std::size_t first, std::size_t last);

// WGS-84 geodetic coordinates of ITRS positions [first, last).
//
// Given:     r          positions (m), 3 per point
// Returned:  latitude_deg, longitude_deg (-180, 180], height_m
// Notes:     Vermeille's closed form (J. Geodesy 76, 2002), exact for every
//            point outside the ellipsoid's evolute (within about 43 km of
//            the centre); there, and for a non-finite coordinate, NaN in all
//            three.
void itrs_to_geodetic_block(const double *r, double *latitude_deg, double *longitude_deg,
                            double *height_m, std::size_t first, std::size_t last);

// A table of Earth orientation: rows at increasing UTC MJDs.
struct EarthOrientationTable {
    std::size_t rows = 0;
    const double *mjd = nullptr;
    const double *pole_x = nullptr;
    const double *pole_y = nullptr;
    const double *ut1_minus_utc_s = nullptr;
    // The pole for instants outside the table, in the table's unit; without
    // it (false) the end rows' pole.
    bool has_outside_pole = false;
    double outside_pole_x = 0.0;
    double outside_pole_y = 0.0;
};

// Earth orientation at instants: the pole (radians) and UT1 - UTC (s), and
// the second part of the UT1 Julian date when asked for.
struct EarthOrientationAt {
    double *pole_x_rad = nullptr;
    double *pole_y_rad = nullptr;
    double *ut1_minus_utc_s = nullptr;  // or null
    double *ut1_jd2 = nullptr;          // or null
};

// The table read at UTC instants [first, last): linear interpolation in
// MJD, the end rows beyond the table (the table's outside pole, when it has
// one, for the pole there), and for UT1 - UTC the step of a leap second
// between two rows taken out of the difference (the jump falls on the
// second row).
//
// Given:     table      at least two rows
//            radians_per_pole_unit  the table's pole unit in radians
//            jd1, jd2   two-part UTC Julian dates
// Returned:  at         the pole, UT1 - UTC, and UT1 as jd1 + ut1_jd2
//                       (jd2 + (UT1 - UTC) / 86400: a day without a leap
//                       second); NaN for instants that are not finite
//            (result)   the number of instants whose UTC day lies before the
//                       first row's or on or after the last row's
std::size_t interpolate_earth_orientation_block(const EarthOrientationTable &table,
                                                double radians_per_pole_unit, const double *jd1,
                                                const double *jd2, const EarthOrientationAt &at,
                                                std::size_t first, std::size_t last);

// The smallest and largest finite jd1 + jd2 of the instants [first, last);
// +inf and -inf when none is finite.
void finite_span_block(const double *jd1, const double *jd2, std::size_t first, std::size_t last,
                       double &smallest, double &largest);

}  // namespace vantorel::frames
