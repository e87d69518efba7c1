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

// As PackFunction, each lane's states written straight into the caller's
// rows, multiplied by `scale` on the way: lane k's state at instant i goes
// to position_rows[k] + i * row_stride (velocity_rows likewise), for i <
// lane_rows[k]; the error codes go to error[i * lanes + k] for every lane
// and instant.
using RowsPackFunction = void (*)(const SatelliteRecord *const *records,
                                  SatelliteRecord *const *keep, int lanes, const double *t,
                                  int instants, double scale, double *const *position_rows,
                                  double *const *velocity_rows, const int *lane_rows,
                                  long row_stride, int *error);

struct FastLanesTable {
    // Checked by the loader against its own build: a table from another
    // build of the record is refused.
    int record_size;
    PackFunction avx512;
    RowsPackFunction avx512_rows;
    int avx512_width;
    PackFunction avx2;
    RowsPackFunction avx2_rows;
    int avx2_width;
};

}  // namespace orbit_model

// The one symbol the object exports; the loader hands it its own
// orbit_model::stop_requested, which the lanes' resonance integration asks.
// The number counts the table's layouts: an object of another layout (one
// left from an older build) has no such symbol and is refused.
#define VANTOREL_FAST_LANES_ENTRY "vantorel_fast_lanes_table_2"
extern "C" const orbit_model::FastLanesTable *vantorel_fast_lanes_table_2(bool (*stop_requested)());
