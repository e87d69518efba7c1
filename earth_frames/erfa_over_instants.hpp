// ERFA's IAU 2006/2000A celestial-to-intermediate matrix (Debian's
// liberfa) over arrays of instants, on the process's worker pool: the same
// call as pyerfa's c2i06a, one per instant, so the same values.
#pragma once

#include <cstddef>

namespace vantorel::frames {

// The celestial-to-intermediate matrices of eraC2i06a.
//
// Given:     tt_jd1, tt_jd2  N two-part TT Julian dates
//            threads         as in frames_on_threads.hpp (0: every core)
// Returned:  matrices        N 3x3 matrices, row by row (9 N values)
// Notes:     The precession-nutation series, some 20 microseconds an
//            instant: the work is shared among the threads from a few
//            dozen instants on.
void celestial_to_intermediate_2006a(const double *tt_jd1, const double *tt_jd2, double *matrices,
                                     std::size_t instants, unsigned threads);

}  // namespace vantorel::frames
