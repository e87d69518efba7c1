// The fast evaluation of a pack for AVX2 with FMA: the propagation formulas over
// 16 lanes in four 4-lane vectors (four independent chains of vector work
// per operation), with SLEEF's 1-ulp functions. Built with the
// instruction-set flags of this file only; called after a run-time check of
// the processor.
#include <immintrin.h>
#include <sleef.h>

namespace {

using FastNative = __m256d;
constexpr int native_width = 4;

inline FastNative native_sin(FastNative a) {
    return Sleef_sind4_u10avx2(a);
}
inline FastNative native_cos(FastNative a) {
    return Sleef_cosd4_u10avx2(a);
}
inline void native_sin_cos(FastNative a, FastNative &s, FastNative &c) {
    const auto both = Sleef_sincosd4_u10avx2(a);
    s = both.x;
    c = both.y;
}
inline FastNative native_atan2(FastNative y, FastNative x) {
    return Sleef_atan2d4_u10avx2(y, x);
}
inline FastNative native_cbrt(FastNative a) {
    return Sleef_cbrtd4_u10avx2(a);
}
inline FastNative native_sqrt(FastNative a) {
    return _mm256_sqrt_pd(a);
}
inline FastNative native_trunc(FastNative a) {
    return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

}  // namespace

#define VANTOREL_FAST_WIDTH 16
#include "fast_lane_values.hpp"
#include "pack_formulas.hpp"

namespace orbit_model {

// Lanes of a pack of this evaluation.
extern const int fast_avx2_width;
const int fast_avx2_width = fast_width;

// propagate_pack for this instruction set (see lane_packs.hpp).
void propagate_pack_fast_avx2(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double *position,
                              double *velocity, int *error);
void propagate_pack_fast_avx2(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double *position,
                              double *velocity, int *error) {
    lanes::propagate_pack_over<FastLanes, fast_width>(records, keep, lanes, t, instants, position,
                                                      velocity, error);
}

}  // namespace orbit_model
