// The keywords of an OMM set and their checks, shared by the fast readers
// of omm_text.cpp: each reader gathers a set's raw values (RawFields) and
// build_set converts and checks them as omm_fields.py does; false whenever
// the full reader must decide.
#pragma once

#include <array>
#include <string_view>

#include "omm_text.hpp"

namespace vantorel::omm_text::fields {

enum Key : int {
    object_name,
    object_id,
    epoch,
    mean_motion,
    eccentricity,
    inclination,
    ra_of_asc_node,
    arg_of_pericenter,
    mean_anomaly,
    ephemeris_type,
    classification_type,
    norad_cat_id,
    element_set_no,
    rev_at_epoch,
    bstar,
    mean_motion_dot,
    mean_motion_ddot,
    center_name,
    ref_frame,
    time_system,
    mean_element_theory,
    key_count,
    unknown_key = -1,
};

// One keyword's value as the text writes it.
struct RawValue {
    bool given = false;
    bool json_number = false;  // a JSON number literal (else text)
    std::string_view text;     // the text, or the number's literal
    bool has_unit = false;     // KVN: a unit in brackets followed the value
    std::string_view unit;
};

using RawFields = std::array<RawValue, key_count>;

// The keyword of a name, or unknown_key.
Key key_of(std::string_view name);

// What Python's str.strip removes among ASCII characters.
bool is_ascii_space(unsigned char c);
bool is_ascii(std::string_view text);
bool is_digit(char c);

// A value stripped as str.strip strips it; false when the text starts or
// ends with a non-ASCII character that might be white space.
bool strip(std::string_view text, std::string_view &stripped);

// Whether a unit (as stripped by str.strip) is the standard's, whose text
// is given in lower case; ASCII only.
bool is_unit(std::string_view unit, std::string_view standard);

// The fields of one set, checked; strict_metadata: the standard's metadata
// keywords must be given (KVN). False when the full reader must decide.
bool build_set(const RawFields &fields, const LeapSecondDays &leap_second_days,
               bool strict_metadata, ElementSet &set);

}  // namespace vantorel::omm_text::fields
