// The table the fast-lanes shared object hands to the orbit model: its
// vector evaluations of a pack, one per instruction set. The object is
// opened at run time (see fast_lanes_loader.hpp), so that the package
// imports and runs exactly where SLEEF, which the object links, is missing.
#pragma once

#include "satellite_record.hpp"

namespace orbit_model {

// keep: null, or the records that receive each lane's resonance integrator
// state (see propagate_pack_keeping).
using PackFunction = void (*)(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double *position,
                              double *velocity, int *error);

struct FastLanesTable {
    // Checked by the loader against its own build: a table from another
    // build of the record is refused.
    int record_size;
    PackFunction avx512;
    int avx512_width;
    PackFunction avx2;
    int avx2_width;
};

}  // namespace orbit_model

// The one symbol the object exports; the loader hands it its own
// orbit_model::stop_requested, which the lanes' resonance integration asks.
#define VANTOREL_FAST_LANES_ENTRY "vantorel_fast_lanes_table"
extern "C" const orbit_model::FastLanesTable *vantorel_fast_lanes_table(bool (*stop_requested)());
