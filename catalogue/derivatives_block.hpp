// The block function (see BlockFunction in catalogue.hpp) that propagates
// each set with the derivatives of its states by its seven mean elements.
//
//   propagate_block_derivatives   the rows and statuses of propagate_block,
//                                 bit for bit, and results.jacobian
//
// results.jacobian (S, N, 6, 7), C order: d(x, y, z in m, vx, vy, vz in m/s)
// / d(mean motion rev/day, eccentricity, inclination deg, node deg, argument
// of pericentre deg, mean anomaly deg, B* per Earth radius). Rows without a
// state (status 1 to 4, 7, 8) are NaN; a decayed row keeps its derivatives.
#pragma once

#include "catalogue.hpp"

namespace catalogue {

void propagate_block_derivatives(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                                 std::size_t first_set, std::size_t count,
                                 std::size_t first_instant, std::size_t instant_count,
                                 const Instants &instants, const Results &results);

}  // namespace catalogue
