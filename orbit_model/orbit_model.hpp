// Operations of the SGP4/SDP4 orbit model (Spacetrack Report #3, 2006
// revision; WGS-72 constants; improved operation mode 'i').
//
// Free functions over one SatelliteRecord passed by reference. Nothing here
// allocates, throws or keeps global state, so calls on distinct records are
// independent. Inside the model angles are radians, lengths Earth radii, time
// minutes since the element set's epoch and mean motion radians per minute.
#pragma once

#include <cmath>

#include "deep_space_terms.hpp"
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
    epoch_day_out_of_range,   // the epoch day is not finite or no int holds its whole
                              // day; no calendar date, init_orbit not called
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

// Julian date of a TLE epoch, as the model reads it.
//
// Given:     epoch_year   two-digit year of line 1: 57-99 are 1957-1999,
//                         00-56 are 2000-2056
//            epoch_days   day of the year with its fraction; its whole part
//                         must fit in an int
// Returned:  whole        whole part, ending in .5
//            fraction     fraction of a day to add to it
void epoch_julian_date(int epoch_year, double epoch_days, double &whole, double &fraction);

// Julian date of a day of the year.
//
// Given:     year         four-digit year (1901-2099: the leap years are the
//                         years divisible by 4)
//            days         day of the year with its fraction; its whole part
//                         must fit in an int (see epoch_day_has_date)
// Returned:  whole        whole part, ending in .5
//            fraction     fraction of a day to add to it
void day_of_year_julian_date(int year, double days, double &whole, double &fraction);

// Whether a day of the year has a calendar date: it is finite and an int
// holds its whole day (its floor).
bool epoch_day_has_date(double days);

// ---------------------------------------------------------------------------
// Mean elements given as numbers

// How the epoch of a MeanElementSet is given.
enum class EpochForm {
    day_of_year,  // a four-digit year and the day of that year, as a TLE states it
    julian_date,  // a Julian date (UTC) as a whole part and a fraction of a day
};

// The mean elements of one element set as numbers, in the units element sets
// are published in (a TLE, an orbit mean-elements message).
struct MeanElementSet {
    EpochForm epoch_form = EpochForm::day_of_year;
    int epoch_year = 0;              // day_of_year: four-digit year, 1901 to 2099
    double epoch_days = 0.0;         // day_of_year: 1.0 is January 1, 0h
    double epoch_jd_whole = 0.0;     // julian_date: whole part
    double epoch_jd_fraction = 0.0;  // julian_date: fraction of a day
    double mean_motion = 0.0;        // Kozai mean motion, rev/day
    double eccentricity = 0.0;
    double inclination = 0.0;   // deg
    double raan = 0.0;          // right ascension of the ascending node, deg
    double arg_perigee = 0.0;   // argument of perigee, deg
    double mean_anomaly = 0.0;  // deg
    double bstar = 0.0;         // B* drag term, per Earth radius
    double ndot = 0.0;          // first derivative of the mean motion / 2, rev/day^2
    double nddot = 0.0;         // second derivative of the mean motion / 6, rev/day^3
    int ephemeris_type = 0;     // 0 is the only type the model implements
    long catalog_number = 0;    // up to nine digits
};

// Converts the element fields of a record in place from the units element
// sets are published in to the model's.
//
// Given/returned:  record  mean_motion rev/day -> rad/min, ndot rev/day^2 ->
//                          rad/min^2, nddot rev/day^3 -> rad/min^3;
//                          inclination, raan, arg_perigee and mean_anomaly
//                          deg -> rad. No other field is touched (bstar is
//                          per Earth radius in both).
void convert_element_units(SatelliteRecord &record);

// Initialises a record from mean elements given as numbers.
//
// Given:     elements  see MeanElementSet; values are not validated
// Returned:  record    the element fields in model units, the epoch (as
//                      parse_tle_lines writes them) and, when initialised,
//                      everything init_orbit sets; the catalogue number text
//                      holds numbers up to 99999 (five digits, as on a TLE)
//                      and is empty beyond
//            result    initialised, ephemeris_type_not_zero (nothing done
//                      beyond the catalogue number) or epoch_day_out_of_range
//                      (day_of_year: see epoch_day_has_date; julian_date: a
//                      part that is not finite); a record whose status is not
//                      `initialised` must not be propagated
// Notes:  The caller clears the record beforehand. Given the values that
//         parse_tle_lines reads from a TLE's text (B* and the second
//         derivative as the product of mantissa and power of ten), the
//         record propagates bit for bit as the TLE's does.
ParseStatus init_mean_elements(const MeanElementSet &elements, SatelliteRecord &record);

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

// Initialises a record from the element set it already holds.
//
// Given/returned:  record  reads the catalogue number text, the epoch
//                          (jd_epoch + jd_epoch_frac) and the mean elements in
//                          model units (as convert_element_units leaves them);
//                          writes everything init_orbit sets
// Returned:        result  as init_orbit
bool init_orbit_from_record(SatelliteRecord &record);

// ---------------------------------------------------------------------------
// Deep-space lunar-solar terms and resonance initialisation

// The coefficients that one perturbing body (Sun or Moon) contributes: how
// its direction projects onto the satellite's orbit. The numbered names are
// the model's own coefficient labels.
template <class V>
struct LunarSolarBodyTermsOf {
    V s1, s2, s3, s4, s5, s6, s7;
    V z1, z2, z3;
    V z11, z12, z13;
    V z21, z22, z23;
    V z31, z32, z33;
};
using LunarSolarBodyTerms = LunarSolarBodyTermsOf<double>;

// Intermediate quantities of the deep-space set-up: computed by
// deep_space_common, read by deep_space_init. Lives only during
// initialisation; nothing of it is kept in the record.
template <class V>
struct LunarSolarTermsOf {
    V sin_raan, cos_raan;                // of the node given to deep_space_common
    V sin_inclination, cos_inclination;  // of its inclination
    V sin_arg_perigee, cos_arg_perigee;  // of its argument of perigee
    double days_since_reference;         // days from the reference date of the lunar-solar theories
    V eccentricity;                      // copy of the eccentricity given
    V eccentricity_sq;                   // eccentricity * eccentricity
    double moon_perigee_longitude;       // longitude of the Moon's perigee, rad
    V beta;                              // sqrt(1 - eccentricity^2)
    V mean_motion;                       // copy of the mean motion given, rad/min
    LunarSolarBodyTermsOf<V> sun;        // first pass (solar set)
    LunarSolarBodyTermsOf<V> moon;       // second pass (lunar set)
};
using LunarSolarTerms = LunarSolarTermsOf<double>;

// Mean elements that the deep-space secular terms advance in place.
using MeanElements = MeanElementsOf<double>;

// Lunar and solar terms shared by the deep-space model.
//
// Given:     epoch         days since JD 2433281.5, fraction included
//            eccentricity  0 <= e < 1
//            arg_perigee   rad
//            time_offset   minutes added to the epoch (0 at initialisation)
//            inclination   rad
//            raan          rad
//            mean_motion   rad/min (the Brouwer mean motion), > 0
// Returned:  terms         every field (see LunarSolarTerms)
//            record        lp_e3, lp_ee2; lp_pe, lp_pgh, lp_ph, lp_pinc, lp_pl
//                          (all 0); sun_se2 ... sun_sl4; moon_xgh2 ... moon_xl4;
//                          moon_m0, sun_m0 (rad). No other field is touched.
// Notes:  The Moon's orbit (node, inclination, perigee) comes from linear
//         theories in time; the Sun and then the Moon go through the same
//         projection. Outside the preconditions the results are not finite.
//         For init_orbit: pass the record's own element values (eccentricity,
//         arg_perigee, inclination, raan, mean_motion_brouwer), a time offset
//         of 0, and keep `terms` for deep_space_init.
void deep_space_common(double epoch, double eccentricity, double arg_perigee, double time_offset,
                       double inclination, double raan, double mean_motion, LunarSolarTerms &terms,
                       SatelliteRecord &record);

// Lunar-solar secular rates and resonance set-up of a deep-space record.
//
// Given:     terms                   from deep_space_common (cos/sin inclination,
//                                    eccentricity_sq, the solar and lunar s and z)
//            ke                      ER^1.5 per minute
//            arg_perigee_epoch       rad
//            t                       minutes since epoch (0 at initialisation)
//            time_offset             minutes (0 at initialisation)
//            gmst                    Greenwich sidereal angle at epoch, rad
//            mean_anomaly_epoch      rad
//            mean_anomaly_rate       secular rate of the mean anomaly, rad/min
//            mean_motion_epoch       Brouwer mean motion, rad/min
//            raan_epoch              rad
//            raan_rate               secular rate of the node, rad/min
//            perigee_longitude_rate  argp_rate + raan_rate, rad/min
//            eccentricity_epoch      e0
//            eccentricity_epoch_sq   e0 * e0
// Given/returned:
//            current   mean elements advanced by the secular rates over t; the
//                      class test uses mean_motion and eccentricity as given;
//                      mean_motion becomes mean_motion_epoch for resonant orbits
// Returned:  mean_motion_rate  always 0
//            record    resonance; ds_e_rate, ds_i_rate, ds_m_rate, ds_raan_rate,
//                      ds_argp_rate; for resonance 1 res_del1..3, for 2
//                      res_d2201 ... res_d5433; for 1 and 2 res_xfact,
//                      res_lambda0 and the integrator start res_lambda,
//                      res_n, res_time. Fields a class does not use are left
//                      as they were (init_orbit has cleared them to 0).
// Notes:  Resonance 1 (one day): 0.0034906585 < n < 0.0052359877 rad/min.
//         Resonance 2 (half day): 0.00826 <= n <= 0.00924 rad/min and e >= 0.5.
//         No other field of the record is read or written.
//         For init_orbit: current = {e of terms, 0, inclination, 0, mean motion
//         of terms, 0}; pass record.ke, .arg_perigee, .t_since, 0, .gmst_epoch,
//         .mean_anomaly, .m_rate, .mean_motion_brouwer, .raan, .raan_rate,
//         argp_rate + raan_rate, .eccentricity and its square; what comes back
//         in current and mean_motion_rate is not needed.
void deep_space_init(const LunarSolarTerms &terms, double ke, double arg_perigee_epoch, double t,
                     double time_offset, double gmst, double mean_anomaly_epoch,
                     double mean_anomaly_rate, double mean_motion_epoch, double raan_epoch,
                     double raan_rate, double perigee_longitude_rate, double eccentricity_epoch,
                     double eccentricity_epoch_sq, MeanElements &current, double &mean_motion_rate,
                     SatelliteRecord &record);

// ---------------------------------------------------------------------------
// Propagation, lunar-solar periodics and deep-space secular terms

// Values of SatelliteRecord::error_code after a propagation.
constexpr int error_none = 0;
constexpr int error_eccentricity = 1;            // mean eccentricity >= 1 or < -0.001
constexpr int error_mean_motion = 2;             // mean motion <= 0
constexpr int error_perturbed_eccentricity = 3;  // deep space: periodic eccentricity outside [0, 1]
constexpr int error_semi_latus_rectum = 4;       // semi-latus rectum < 0
constexpr int error_decayed = 6;                 // radius below one Earth radius
// (5 is not used.) Time refused before any computation: not finite, or
// |t| > max_propagation_minutes. Position and velocity are left untouched.
constexpr int error_time_out_of_range = 7;

// Largest |t| accepted by propagate_orbit, in minutes (about 1900 years).
// Beyond it the resonance integration alone would take over a million steps.
constexpr double max_propagation_minutes = 1.0e9;

// Whether the model places a time at all: finite and within
// max_propagation_minutes of the epoch. Every layer asks this one question
// before it calls the model (propagate_orbit asks it too).
//
// Given:     t  minutes since the epoch, any value
inline bool has_place_in_time(double t) {
    return std::isfinite(t) && std::fabs(t) <= max_propagation_minutes;
}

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
//         A refused time (error_time_out_of_range) is checked before anything
//         else: error_code is the only field written, so t_since keeps the
//         time of the last accepted call and the integrator state is kept.
//         Every other call writes t_since, also when it fails.
bool propagate_orbit(SatelliteRecord &record, double t, double position[3], double velocity[3]);

// Elements that the lunar-solar periodic terms correct in place.
using PeriodicElements = PeriodicElementsOf<double>;

// Adds the periodic perturbations of the Sun and the Moon to the elements of
// a deep-space orbit.
//
// Given:     terms     the record's lunar-solar coefficients (lunar_solar_
//                      periodics_of): lp_e3, lp_ee2 and moon_* of the Moon,
//                      sun_* of the Sun, the offsets lp_p* subtracted from
//                      the five sums, and both bodies' mean anomalies at epoch
//            t         minutes since epoch
// Given/returned:  elements  eccentricity, inclination, node, argument of
//                      perigee and mean anomaly, corrected
// Notes:  A perturbed inclination of 0.2 rad or more takes the corrections
//         directly; below it the node and perigee are corrected through the
//         orbit normal. The node may then come out negative; it is kept on
//         the branch of the old (fmod-reduced) node.
void deep_space_periodics(const LunarSolarPeriodics<double> &terms, double t,
                          PeriodicElements &elements);

// Applies the secular effects of the Sun and the Moon to the mean elements
// of a deep-space orbit and, for resonant orbits, integrates the resonance
// effects on mean motion and longitude from the epoch.
//
// Given:     rates       the record's lunar-solar secular rates (ds_*_rate)
//            resonance   the record's resonance class and coefficients, the
//                        argument of perigee at epoch and its rate (for the
//                        half-day terms), the sidereal angle at epoch, the
//                        frequency term, the longitude and mean motion at epoch
//            t           minutes since epoch of the propagation
//            t_sidereal  minutes since epoch of the sidereal angle
// Given/returned:  state     integrator state: a grid point (multiple of 720
//                        min), longitude there (rad) and mean motion there
//                        (rad/min)
//                  elements  e, i, argument of perigee, node and mean anomaly
//                        after the secular update; for resonant orbits the
//                        mean anomaly and mean motion from the integration
//                        (mean_motion is left as given when resonance is 0)
// Notes:  The integrator takes second-order Taylor steps of 720 min on a grid
//         counted from the epoch, then one partial step. It continues from the
//         stored grid point when t lies farther out on the same side of the
//         epoch, otherwise it restarts from the epoch; both give the same bits.
//         t must be finite: for an infinite t the steps never end.
void deep_space_secular(const SecularRates<double> &rates, const ResonanceTerms<double> &resonance,
                        double t, double t_sidereal, ResonanceState<double> &state,
                        MeanElements &elements);

}  // namespace orbit_model
