// Mean elements given as numbers: the unit conversions every element set
// goes through on its way into the model, and the initialisation of a record
// from numbers (an orbit mean-elements message) rather than from TLE text.
#include <cmath>
#include <cstdio>

#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// Revolutions per day to radians per minute is a division by 1440/(2 pi);
// each further derivative adds a factor of 1440 min/day.
constexpr double rev_per_day_per_rad_per_min = 229.1831180523293;     // 1440/(2 pi)
constexpr double rev_per_day2_per_rad_per_min2 = 330023.68999535416;  // (1440/(2 pi))*1440
constexpr double rev_per_day3_per_rad_per_min3 = 475234113.59331;     // (1440/(2 pi))*1440*1440

// Largest catalogue number whose text a record holds: five digits.
constexpr long largest_five_digit_number = 99999;

}  // namespace

void convert_element_units(SatelliteRecord &record) {
    record.mean_motion = record.mean_motion / rev_per_day_per_rad_per_min;
    record.ndot = record.ndot / rev_per_day2_per_rad_per_min2;
    record.nddot = record.nddot / rev_per_day3_per_rad_per_min3;
    record.inclination = record.inclination * radians_per_degree;
    record.raan = record.raan * radians_per_degree;
    record.arg_perigee = record.arg_perigee * radians_per_degree;
    record.mean_anomaly = record.mean_anomaly * radians_per_degree;
}

ParseStatus init_mean_elements(const MeanElementSet &elements, SatelliteRecord &record) {
    record.error_code = 0;
    // The record names the set as a TLE would; longer numbers have no text.
    if (elements.catalog_number >= 0 && elements.catalog_number <= largest_five_digit_number) {
        std::snprintf(record.catalog_number, sizeof record.catalog_number, "%05ld",
                      elements.catalog_number);
    }
    record.ephemeris_type = elements.ephemeris_type;
    if (elements.ephemeris_type != 0) {
        return ParseStatus::ephemeris_type_not_zero;
    }

    record.mean_motion = elements.mean_motion;
    record.ndot = elements.ndot;
    record.nddot = elements.nddot;
    record.bstar = elements.bstar;
    record.eccentricity = elements.eccentricity;
    record.inclination = elements.inclination;
    record.raan = elements.raan;
    record.arg_perigee = elements.arg_perigee;
    record.mean_anomaly = elements.mean_anomaly;
    convert_element_units(record);

    if (elements.epoch_form == EpochForm::day_of_year) {
        if (!epoch_day_has_date(elements.epoch_days)) {
            return ParseStatus::epoch_day_out_of_range;
        }
        record.epoch_year = elements.epoch_year % 100;
        record.epoch_days = elements.epoch_days;
        day_of_year_julian_date(elements.epoch_year, elements.epoch_days, record.jd_epoch,
                                record.jd_epoch_frac);
    } else {
        if (!std::isfinite(elements.epoch_jd_whole) || !std::isfinite(elements.epoch_jd_fraction)) {
            return ParseStatus::epoch_day_out_of_range;
        }
        record.jd_epoch = elements.epoch_jd_whole;
        record.jd_epoch_frac = elements.epoch_jd_fraction;
    }

    init_orbit_from_record(record);
    return ParseStatus::initialised;
}

}  // namespace orbit_model
