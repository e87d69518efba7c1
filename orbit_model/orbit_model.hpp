// Operations of the SGP4/SDP4 orbit model (Spacetrack Report #3, 2006
// revision; WGS-72 constants; improved operation mode 'i').
//
// Free functions over one SatelliteRecord passed by reference. Nothing here
// allocates, throws or keeps global state, so calls on distinct records are
// independent. Inside the model angles are radians, lengths Earth radii, time
// minutes since the element set's epoch and mean motion radians per minute.
#pragma once

#include "satellite_record.hpp"

namespace orbit_model {

// ---------------------------------------------------------------------------
// TLE text and epoch

// What parse_tle_lines did with an element set.
enum class ParseStatus {
    initialised,              // both lines scanned in full; init_orbit ran
    ephemeris_type_not_zero,  // stopped after line 1; init_orbit not called
    line1_incomplete,         // the scan of line 1 stopped before its last conversion
    line2_incomplete,         // the scan of line 2 stopped before its last conversion
};

// Reads a two-line element set into a record and initialises it.
//
// Given/returned:  line1, line2  NUL-terminated TLE lines in writable buffers of
//                                at least 70 characters; repaired in place, so
//                                each call needs fresh copies
// Returned:        record        element fields, epoch and (unless the ephemeris
//                                type is not 0) everything init_orbit sets
//                  result        see ParseStatus; a record whose status is not
//                                `initialised` must not be propagated
// Notes:  The text is not validated. The caller clears the record beforehand
//         (value-initialises it), so a field a failed scan does not reach is 0.
ParseStatus parse_tle_lines(char *line1, char *line2, SatelliteRecord &record);

// Calendar date and time of day of a day-of-year.
//
// Given:     year    four-digit year
//            days    day of the year with its fraction (1.0 is January 1, 0h)
// Returned:  month, day, hour, minute (integers), second (double)
// Notes:     day 0 gives January 0; a day past the end of the year stays in
//            December (day 366 of a common year is December 32).
void day_of_year_to_date(int year, double days, int &month, int &day, int &hour, int &minute,
                         double &second);

// Julian date of a calendar date and time of day, as a whole part and a
// fraction of a day.
//
// Given:     year, month, day, hour, minute   integers
//            second                           double
// Returned:  whole      whole part, ending in .5
//            fraction   fraction of a day to add to it
void julian_date(int year, int month, int day, int hour, int minute, double second, double &whole,
                 double &fraction);

// ---------------------------------------------------------------------------
// Initialisation

// Greenwich sidereal angle of a Julian date.
//
// Given:     jd  Julian date (UT1)
// Returned:      angle in radians, 0 <= angle < 2 pi
double greenwich_sidereal_angle(double jd);

// Initialises a record from the mean elements of one element set.
//
// Given:     catalog_text   catalogue number, at most 5 characters
//            epoch          days since JD 2433281.5 (1949 December 31, 0h)
//            bstar          B*, per Earth radius
//            ndot, nddot    mean-motion derivative terms, rad/min^2 and rad/min^3
//            eccentricity, arg_perigee, inclination, mean_anomaly
//            mean_motion    Kozai mean motion of the TLE, rad/min
//            raan
// Returned:  record         every derived coefficient, propagated once to 0 min
//            result         always true; the outcome is in record.error_code
bool init_orbit(const char *catalog_text, double epoch, double bstar, double ndot, double nddot,
                double eccentricity, double arg_perigee, double inclination, double mean_anomaly,
                double mean_motion, double raan, SatelliteRecord &record);

// ---------------------------------------------------------------------------
// Deep-space lunar-solar terms and resonance initialisation

// ---------------------------------------------------------------------------
// Propagation, lunar-solar periodics and deep-space secular terms

// Values of SatelliteRecord::error_code after a propagation.
constexpr int error_none = 0;
constexpr int error_eccentricity = 1;           // mean eccentricity >= 1 or < -0.001
constexpr int error_mean_motion = 2;            // mean motion <= 0
constexpr int error_perturbed_eccentricity = 3; // deep space: periodic eccentricity outside [0, 1]
constexpr int error_semi_latus_rectum = 4;      // semi-latus rectum < 0
constexpr int error_decayed = 6;                // radius below one Earth radius
// (5 is not used.) Time refused before any computation: not finite, or
// |t| > max_propagation_minutes. Position and velocity are left untouched.
constexpr int error_time_out_of_range = 7;

// Largest |t| accepted by propagate_orbit, in minutes (about 1900 years).
// Beyond it the resonance integration alone would take over a million steps.
constexpr double max_propagation_minutes = 1.0e9;

// Position and velocity of a satellite at a time since its epoch.
//
// Given/returned:  record    an initialised record; keeps t_since, error_code,
//                            the current mean elements and, for resonant
//                            deep-space orbits, the integrator state
// Given:           t         minutes since the epoch (negative: backwards)
// Returned:        position  km, true-equator mean-equinox frame
//                  velocity  km/s, same frame
//                  result    true when both are valid and error_code is 0
// Notes:  With error codes 1 to 4 and error_time_out_of_range the triples are
//         untouched; with error_decayed they hold the computed state.
bool propagate_orbit(SatelliteRecord &record, double t, double position[3], double velocity[3]);

}  // namespace orbit_model
