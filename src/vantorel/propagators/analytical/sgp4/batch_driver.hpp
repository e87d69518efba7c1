// The batch propagation driver of sgp4imp: one element set, many instants.
#pragma once

#include "array_views.hpp"
#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// Propagates the element set of `tle` to every instant of `time` and writes
// the states into the rows of `positions` and `velocities`.
//
// Given:     time        a Time; only time.utc.jd (UTC Julian dates) is read
//            tle         a TLE (not None); only its two stored lines are read
// Returned:  positions   row i: position at instant i, m (true equator, mean
//                        equinox)
//            velocities  row i: velocity at instant i, m/s, same frame
// Notes:  Failure is signalled only by a pending Python exception on return,
//         before any row is written: the instants cannot be read, their count
//         differs from the rows of the result arrays, or the element set does
//         not initialise a record. An instant with no state (not finite, too
//         far from the epoch for the model, or refused by the model) gets a
//         row of NaN in both arrays; a decayed satellite's row keeps the state
//         the model computed.
void c_propagate_TLE(PyObject *time, PyObject *tle, const DoubleView2D &positions,
                     const DoubleView2D &velocities);

// Source line of c_propagate_TLE, for its code object.
extern const int c_propagate_tle_first_line;

}  // namespace vantorel::sgp4imp
