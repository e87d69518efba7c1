// Propagation of packs of satellites side by side: several records (or one
// record at several instants) evaluated together, exactly (the same bits as
// propagate_orbit) or fast (vectors, within the fast-mode bounds).
//
// A pack holds records of one kind: the same model_kind, simple_drag and
// resonance (see same_kind); kinds differ in which terms they evaluate.
#pragma once

#include "satellite_record.hpp"

namespace orbit_model {

enum class Precision {
    exact,  // bit for bit propagate_orbit
    fast,   // vectors where the processor and the build allow; see fast_path
};

// Lanes of the widest pack any path fills (pack_width never exceeds it).
inline constexpr int max_pack_width = 32;

// Lanes a pack of the given precision fills best: 4 exact; fast 32 with
// AVX-512, 16 with AVX2, 4 where fast falls back to exact.
int pack_width(Precision precision);

// Which evaluation the fast precision takes on this machine and build:
// "avx512" or "avx2" (vectors with SLEEF's functions), or "exact" (no vector
// path built, or a processor without AVX2: fast gives the exact bits). The
// widest the processor runs, unless the environment variable
// VANTOREL_FAST_PATH names another it runs (read once, at the first call).
const char *fast_path();

// Why fast_path() is "exact" ("" when it is not): the build has no fast
// lanes, their shared object (and SLEEF with it) could not be loaded, the
// processor lacks the instructions, or VANTOREL_FAST_PATH asked for exact.
const char *fast_path_reason();

// Forces the fast path to one the processor supports ("avx512", "avx2" or
// "exact"), for benchmarks and tests. Returns false (and changes nothing)
// for a path not built or not supported. Not thread-safe against running packs.
bool force_fast_path(const char *name);

// Whether two records may share a pack.
bool same_kind(const SatelliteRecord &a, const SatelliteRecord &b);

// Propagates `lanes` records over `instants` instants each.
//
// Given:     precision  exact or fast
//            records    lanes pointers to initialised records of one kind
//                       (the same record may stand in several lanes)
//            lanes      1 or more; more than the path's width are taken
//                       in groups of that width
//            t          minutes since each record's epoch, t[i * lanes + k]
//                       for instant i of lane k; finite, |t| <=
//                       max_propagation_minutes
//            instants   instants per lane
// Returned:  position   km, position[(i * lanes + k) * 3 + 0..2]
//            velocity   km/s, the same layout
//            error      the error code of each lane and instant (0, 1-4, 6);
//                       position and velocity are meaningful for 0 and 6
// Notes:  The records are not changed; each lane starts from its record's
//         resonance integrator state and keeps its own over the instants.
void propagate_pack(Precision precision, const SatelliteRecord *const *records, int lanes,
                    const double *t, int instants, double *position, double *velocity, int *error);

// As propagate_pack, and each record keeps its resonance integrator where its
// lane left it (the last of its lanes, for a record in several), as
// propagate_orbit keeps it: the next call over later instants carries on
// from there instead of integrating again from the epoch. The integrator
// steps on one grid from the epoch, so the results are the same bits.
void propagate_pack_keeping(Precision precision, SatelliteRecord *const *records, int lanes,
                            const double *t, int instants, double *position, double *velocity,
                            int *error);

// As propagate_pack_keeping with the fast precision, each lane's states
// written straight into rows of the caller's instead of a pack's buffers.
//
// Given:     records, lanes, t, instants   as propagate_pack_keeping
//            scale      every position and velocity component is multiplied
//                       by it (1000 for metres)
//            lane_rows  rows of lane k written: instants 0 .. lane_rows[k)
//            row_stride doubles between successive rows of a lane
// Returned:  position_rows, velocity_rows   lane k's state at instant i in
//                       position_rows[k] + i * row_stride, 3 components
//            error      as propagate_pack_keeping, every lane and instant
// Returns:   false, having done nothing, where the fast precision takes the
//            exact evaluation (fast_path() "exact"): propagate_pack_keeping
//            then gives the rows.
bool propagate_pack_fast_rows(SatelliteRecord *const *records, int lanes, const double *t,
                              int instants, double scale, double *const *position_rows,
                              double *const *velocity_rows, const int *lane_rows, long row_stride,
                              int *error);

}  // namespace orbit_model
