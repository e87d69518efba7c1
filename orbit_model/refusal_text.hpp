// Why an element set did not initialise a record, in words: the one source of
// the text that propagate_tle raises and the catalogue engine reports.
#pragma once

#include <cstddef>
#include <cstdio>

#include "orbit_model.hpp"

namespace orbit_model {

// The message for a refused set: its catalogue number, then its reason.
inline constexpr const char *refusal_message_format = "Element set %s cannot be propagated: %s";

// Bytes that hold any reason and any message, with the NUL.
inline constexpr std::size_t refusal_reason_size = 64;
inline constexpr std::size_t refusal_message_size = 128;

// The reason a set was refused.
//
// Given:     status          what parsing or initialisation returned (not
//                            ParseStatus::initialised)
//            ephemeris_type  the record's ephemeris type, as read
// Returned:  reason          NUL-terminated, e.g. "its ephemeris type is 2, not 0"
inline void refusal_reason(ParseStatus status, int ephemeris_type,
                           char (&reason)[refusal_reason_size]) {
    switch (status) {
        case ParseStatus::ephemeris_type_not_zero:
            std::snprintf(reason, sizeof reason, "its ephemeris type is %d, not 0", ephemeris_type);
            return;
        case ParseStatus::line1_incomplete:
            std::snprintf(reason, sizeof reason, "%s", "line 1 stops before its last field");
            return;
        case ParseStatus::line2_incomplete:
            std::snprintf(reason, sizeof reason, "%s", "line 2 stops before its last field");
            return;
        default:
            std::snprintf(reason, sizeof reason, "%s", "its epoch day is out of range");
            return;
    }
}

// The whole message of a refused set.
//
// Given:     catalog_number  the set's catalogue number as its text gives it
//            status, ephemeris_type  as for refusal_reason
// Returned:  message         NUL-terminated (cut at refusal_message_size - 1)
inline void refusal_message(const char *catalog_number, ParseStatus status, int ephemeris_type,
                            char (&message)[refusal_message_size]) {
    char reason[refusal_reason_size];
    refusal_reason(status, ephemeris_type, reason);
    std::snprintf(message, sizeof message, refusal_message_format, catalog_number, reason);
}

}  // namespace orbit_model
