// States with their partial derivatives by the seven mean elements of an
// element set: initialisation and propagation evaluated over Dual<7>
// (dual_values.hpp) with the same formulas as the double path, so the states
// have the bits of propagate_orbit's.
//
// The elements, in this order and these units (those of an OMM):
//   0 mean motion (rev/day), 1 eccentricity, 2 inclination (deg),
//   3 right ascension of the ascending node (deg), 4 argument of pericentre
//   (deg), 5 mean anomaly (deg), 6 B* (per Earth radius).
#pragma once

#include "dual_values.hpp"
#include "record_values.hpp"
#include "satellite_record.hpp"

namespace orbit_model {

inline constexpr int element_count = 7;

using ElementDual = lanes::Dual<element_count>;
using DerivativeRecord = RecordValues<ElementDual>;

// Initialises a record of values with derivatives from an initialised record.
//
// Given:     record  a record init_orbit (or parse_tle_lines,
//                    init_mean_elements) has initialised; its epoch and
//                    element fields are read
// Returned:  out     every coefficient init_orbit derives, each with its
//                    derivatives by the seven elements
void init_derivative_record(const SatelliteRecord &record, DerivativeRecord &out);

// Position and velocity at t with their derivatives.
//
// Given:     t         minutes since epoch, finite, |t| <= max_propagation_minutes
// Given/returned:
//            record    from init_derivative_record; the resonance state
//                      carries over between calls as propagate_orbit's does
// Returned:  position, velocity   km, km/s (TEME), the bits of propagate_orbit
//            jacobian  d(x, y, z, vx, vy, vz) / d(element), km and km/s per
//                      the units above, row by row (6 x 7)
//            result    the error code (0, 1 to 4, 6), as propagate_orbit
//                      leaves in error_code; the outputs are meaningful
//                      where it is 0 or 6
int propagate_with_derivatives(DerivativeRecord &record, double t, double position[3],
                               double velocity[3], double jacobian[6][element_count]);

}  // namespace orbit_model
