// Block functions (see BlockFunction in catalogue.hpp) that propagate the sets
// of a block in packs side by side, grouped by kind.
//
//   propagate_block_exact_lanes   exact packs: the bits of propagate_block
//   propagate_block_fast          fast packs (orbit_model::fast_path()):
//                                 within 1 um and 1 nm/s of exact
//
// The rows, statuses and NaN rows are those propagate_block writes; a set
// of the block left without partners of its kind spreads its own instants
// over a pack's lanes.
#pragma once

#include "catalogue.hpp"

namespace catalogue {

void propagate_block_exact_lanes(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                                 std::size_t first_set, std::size_t count,
                                 std::size_t first_instant, std::size_t instant_count,
                                 const Instants &instants, const Results &results);

void propagate_block_fast(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                          std::size_t first_set, std::size_t count, std::size_t first_instant,
                          std::size_t instant_count, const Instants &instants,
                          const Results &results);

}  // namespace catalogue
