// The fast evaluation of a pack with one vector instruction set: the
// propagation formulas over four native vectors per operation (four
// independent chains of vector work), with SLEEF's 3.5-ulp functions. Built
// once per instruction set, each build with that set's flags only and one of
// these macros naming it:
//   VANTOREL_FAST_AVX512  AVX-512F, 8-lane vectors, 32 lanes a pack
//   VANTOREL_FAST_AVX2    AVX2 with FMA, 4-lane vectors, 16 lanes a pack
// Called after a run-time check of the processor.
#include <immintrin.h>
#include <sleef.h>

#if defined(VANTOREL_FAST_AVX512) == defined(VANTOREL_FAST_AVX2)
#error "build this file with exactly one of VANTOREL_FAST_AVX512 and VANTOREL_FAST_AVX2"
#endif

namespace {

// The native vector, its width, SLEEF's 3.5-ulp functions over it and the
// two operations taken straight from the instruction set. (The 3.5-ulp
// functions are a quarter faster than the 1-ulp ones; the states move by a
// few nanometres, far inside the fast-mode bounds.)
#if defined(VANTOREL_FAST_AVX512)

using FastNative = __m512d;
constexpr int native_width = 8;
#define VANTOREL_SLEEF(function) Sleef_##function##d8_u35avx512f

inline FastNative native_sqrt(FastNative a) {
    return _mm512_mask_sqrt_pd(a, 0xFF, a);  // the masked form: no undefined source
}
inline FastNative native_trunc(FastNative a) {
    return _mm512_mask_roundscale_pd(a, 0xFF, a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

#else

using FastNative = __m256d;
constexpr int native_width = 4;
#define VANTOREL_SLEEF(function) Sleef_##function##d4_u35avx2

inline FastNative native_sqrt(FastNative a) {
    return _mm256_sqrt_pd(a);
}
inline FastNative native_trunc(FastNative a) {
    return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

#endif

inline FastNative native_sin(FastNative a) {
    return VANTOREL_SLEEF(sin)(a);
}
inline FastNative native_cos(FastNative a) {
    return VANTOREL_SLEEF(cos)(a);
}
inline void native_sin_cos(FastNative a, FastNative &s, FastNative &c) {
    const auto both = VANTOREL_SLEEF(sincos)(a);
    s = both.x;
    c = both.y;
}
inline FastNative native_atan2(FastNative y, FastNative x) {
    return VANTOREL_SLEEF(atan2)(y, x);
}
inline FastNative native_cbrt(FastNative a) {
    return VANTOREL_SLEEF(cbrt)(a);
}

#undef VANTOREL_SLEEF

}  // namespace

// Four native vectors a pack; the names the entry point's table takes.
#if defined(VANTOREL_FAST_AVX512)
#define VANTOREL_FAST_WIDTH 32
#define VANTOREL_FAST_PACK_WIDTH fast_avx512_width
#define VANTOREL_FAST_PROPAGATE_PACK propagate_pack_fast_avx512
#define VANTOREL_FAST_PROPAGATE_ROWS propagate_rows_fast_avx512
#else
#define VANTOREL_FAST_WIDTH 16
#define VANTOREL_FAST_PACK_WIDTH fast_avx2_width
#define VANTOREL_FAST_PROPAGATE_PACK propagate_pack_fast_avx2
#define VANTOREL_FAST_PROPAGATE_ROWS propagate_rows_fast_avx2
#endif
#include "fast_lane_values.hpp"
#include "pack_formulas.hpp"

namespace orbit_model {

static_assert(fast_width == 4 * native_width, "a pack is four native vectors");

// Lanes of a pack of this evaluation.
extern const int VANTOREL_FAST_PACK_WIDTH;
const int VANTOREL_FAST_PACK_WIDTH = fast_width;

// propagate_pack for this instruction set (see lane_packs.hpp).
void VANTOREL_FAST_PROPAGATE_PACK(const SatelliteRecord *const *records,
                                  SatelliteRecord *const *keep, int lanes, const double *t,
                                  int instants, double *position, double *velocity, int *error);
void VANTOREL_FAST_PROPAGATE_PACK(const SatelliteRecord *const *records,
                                  SatelliteRecord *const *keep, int lanes, const double *t,
                                  int instants, double *position, double *velocity, int *error) {
    lanes::propagate_pack_over<FastLanes, fast_width>(records, keep, lanes, t, instants, position,
                                                      velocity, error);
}

// The same, into the caller's rows (see RowsPackFunction).
void VANTOREL_FAST_PROPAGATE_ROWS(const SatelliteRecord *const *records,
                                  SatelliteRecord *const *keep, int lanes, const double *t,
                                  int instants, double scale, double *const *position_rows,
                                  double *const *velocity_rows, const int *lane_rows,
                                  long row_stride, int *error);
void VANTOREL_FAST_PROPAGATE_ROWS(const SatelliteRecord *const *records,
                                  SatelliteRecord *const *keep, int lanes, const double *t,
                                  int instants, double scale, double *const *position_rows,
                                  double *const *velocity_rows, const int *lane_rows,
                                  long row_stride, int *error) {
    lanes::propagate_pack_rows_over<FastLanes, fast_width>(records, keep, lanes, t, instants, scale,
                                                           position_rows, velocity_rows, lane_rows,
                                                           row_stride, error);
}

}  // namespace orbit_model
