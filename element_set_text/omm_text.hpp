// Fast reading of OMM catalogues in JSON, CSV, KVN and XML, in plain C++ (no
// Python; expat for XML).
//
// These readers take the common case, a catalogue every set of which is
// sound, and produce the same field values as the package's full readers
// (omm_json.py, omm_csv.py, omm_kvn.py, omm_xml.py and omm_fields.py), bit for bit. They are
// deliberately narrow: whatever they are not sure of (a refused value, a key
// given twice, a JSON value nested inside a set, a quoted CSV cell running
// over its line, a number beyond the doubles, text whose handling turns on
// Unicode rules, ...) makes them return false, and the caller then reads the
// text with the full reader, which accepts or refuses it and names the
// fault in its one-line message. So a text is never accepted here that the
// full reader refuses, and every error message is the full reader's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::omm_text {

// The checked fields of one element set, in the units of the message.
struct ElementSet {
    std::string object_name;  // stripped; empty when not given (None)
    std::string object_id;    // stripped; empty when not given (None)
    int epoch_year = 0;
    double epoch_days = 0.0;   // day of the year with its fraction, 1.0 is Jan 1 0h
    std::string epoch_text;    // YYYY-MM-DDThh:mm:ss[.f...]
    double mean_motion = 0.0;  // rev/day
    double eccentricity = 0.0;
    double inclination = 0.0;        // deg
    double ra_of_asc_node = 0.0;     // deg
    double arg_of_pericenter = 0.0;  // deg
    double mean_anomaly = 0.0;       // deg
    char classification_type = 'U';  // U, C or S
    std::int64_t norad_cat_id = 0;
    std::int64_t element_set_no = 0;
    std::int64_t rev_at_epoch = 0;
    double bstar = 0.0;             // 1/ER
    double mean_motion_dot = 0.0;   // rev/day**2
    double mean_motion_ddot = 0.0;  // rev/day**3
};

// The days on which UTC ends with a leap second, as proleptic Gregorian day
// ordinals (January 1 of year 1 is 1), sorted.
using LeapSecondDays = std::vector<std::int64_t>;

// Reads a JSON text (a list of objects, or one object) of UTF-8 without a
// byte-order mark. Returns true and the sets in their order when every set
// is taken; false (sets unspecified) when the full reader must decide.
bool read_json(std::string_view text, const LeapSecondDays &leap_second_days,
               std::vector<ElementSet> &sets);

// Reads a CSV text (a header row of keywords, one row per set), UTF-8
// without a byte-order mark; as read_json.
bool read_csv(std::string_view text, const LeapSecondDays &leap_second_days,
              std::vector<ElementSet> &sets);

// Reads a KVN text (one message, or several, each from its CCSDS_OMM_VERS
// line), UTF-8 without a byte-order mark; as read_json.
bool read_kvn(std::string_view text, const LeapSecondDays &leap_second_days,
              std::vector<ElementSet> &sets);

// Reads an XML document (an <ndm> of <omm> messages, or one <omm>) with
// expat, without a document type declaration or entities: its bytes as
// they are (their encoding the one the document declares, UTF-8 by
// default), or, with utf8_text, the UTF-8 of a text whatever the document
// declares; as read_json.
bool read_xml(std::string_view document, bool utf8_text, const LeapSecondDays &leap_second_days,
              std::vector<ElementSet> &sets);

}  // namespace vantorel::omm_text
