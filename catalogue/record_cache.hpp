// The initialised satellite records of recently propagated element sets,
// kept so that calls on the same element set do not read and initialise it
// again each time.
//
// An entry is keyed by the bytes of the two line buffers it was read from,
// so a buffer that changed is read again. The record is kept as it was right
// after initialisation and handed out as a copy: a propagation changes its
// record (the resonance integrator's state), and every call starts from the
// initialised state. Safe to use from many threads at once and needs no
// interpreter lock (propagate_tle holds it anyway); its mutex is never held
// across a fork, so a forked child finds the cache usable.
#pragma once

#include <cstddef>

#include "orbit_model.hpp"

namespace catalogue {

// Bytes of a line buffer: a line of at most 69 characters and its NUL.
inline constexpr std::size_t line_buffer_size = 70;

// The two line buffers of an element set, as copied from a TLE instance.
struct LineBuffers {
    char line1[line_buffer_size];
    char line2[line_buffer_size];
};

// Copies the initialised record of an element set into `record`.
//
// Given:     lines   the two line buffers, each NUL-terminated within its size
// Returned:  record  the initialised record (when the result is `initialised`)
//                    or the record as far as the reading got
//            result  what reading the lines gave (see parse_tle_lines); only
//                    initialised records are kept for later calls
orbit_model::ParseStatus initialised_record(const LineBuffers &lines,
                                            orbit_model::SatelliteRecord &record);

}  // namespace catalogue
