// Block functions (see BlockFunction in catalogue.hpp) that propagate the sets
// of a block in packs side by side, grouped by kind.
//
//   propagate_block_exact_lanes   exact packs: the bits of propagate_block
//   propagate_block_fast          fast packs (orbit_model::fast_path()):
//                                 within 1 um and 1 nm/s of exact
//
// The rows, statuses and NaN rows are those propagate_block writes; a set
// of the block left without partners of its kind spreads its own instants
// over a pack's lanes, as propagate_set_lanes does for a set alone.
#pragma once

#include "catalogue.hpp"
#include "lane_packs.hpp"

namespace catalogue {

void propagate_block_exact_lanes(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                                 std::size_t first_set, std::size_t count,
                                 std::size_t first_instant, std::size_t instant_count,
                                 const Instants &instants, const Results &results);

void propagate_block_fast(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                          std::size_t first_set, std::size_t count, std::size_t first_instant,
                          std::size_t instant_count, const Instants &instants,
                          const Results &results);

// Propagates one initialised set alone over a range of its instants, in
// packs: its instants cut into one run of successive instants per lane (a
// resonant record's integrator carried from lane to lane, as propagating in
// order carries it); instants fewer than a pack's lanes, or a resonant set's
// instants lying far apart, one propagate_orbit call each.
//
// Given:     precision  exact (the bits of propagate_orbit) or fast
//            set        the set (set.initialised); index 0 of `instants`
//                       and `results`
//            first_instant, instant_count   the range, of instants.count
//            instants, results  as for a block function
// Given/returned:
//            record     the working record, a copy of set.record made
//                       before the set's first instant and carried from one
//                       call to the next as the instants advance in order
//                       (it may be set.record itself where nothing else
//                       reads that: only its epoch is read through `set`)
// Notes:  The rows and statuses of the range are written as by the block
//         functions.
void propagate_set_lanes(orbit_model::Precision precision, const InitialisedSet &set,
                         orbit_model::SatelliteRecord &record, std::size_t first_instant,
                         std::size_t instant_count, const Instants &instants,
                         const Results &results);

}  // namespace catalogue
