// The lane type of the fast evaluation: VANTOREL_FAST_WIDTH doubles in GCC
// vector registers, the library functions from SLEEF (3.5-ulp variants).
//
// Included only by a source compiled for one instruction set, after it has
// defined
//   VANTOREL_FAST_WIDTH       lanes of the type (a multiple of the native width)
//   FastNative                the native vector type (__m512d, __m256d)
//   native_width              doubles in FastNative
//   native_sin, native_cos, native_sin_cos, native_atan2, native_cbrt,
//   native_sqrt, native_trunc functions over FastNative
// Everything here has internal linkage, so that no code compiled for one
// instruction set can stand in for code of another at link time.
#pragma once

#include "angle_reduction.hpp"

namespace {

// Every operation is inlined into the formulas: a call would pass its
// vectors through memory.
#define VANTOREL_FAST_INLINE inline __attribute__((always_inline))

constexpr int fast_width = VANTOREL_FAST_WIDTH;
constexpr int fast_chunks = fast_width / native_width;

// Native-sized GCC vectors: the compiler maps their arithmetic, comparisons
// and selects straight onto the instruction set's registers.
typedef double FastVector __attribute__((vector_size(8 * native_width)));
typedef long long FastMaskVector __attribute__((vector_size(8 * native_width)));

struct FastMask {
    FastMaskVector m[fast_chunks];
};

struct FastLanes {
    FastVector v[fast_chunks];

    FastLanes() = default;
    FastLanes(double x) {  // NOLINT: implicit, like a double constant
        for (int c = 0; c < fast_chunks; ++c) {
            v[c] = FastVector{} + x;
        }
    }
};

#define VANTOREL_FAST_BINARY(op)                                                         \
    VANTOREL_FAST_INLINE FastLanes operator op(const FastLanes &a, const FastLanes &b) { \
        FastLanes r;                                                                     \
        for (int c = 0; c < fast_chunks; ++c) {                                          \
            r.v[c] = a.v[c] op b.v[c];                                                   \
        }                                                                                \
        return r;                                                                        \
    }                                                                                    \
    VANTOREL_FAST_INLINE FastLanes operator op(const FastLanes &a, double b) {           \
        return a op FastLanes(b);                                                        \
    }                                                                                    \
    VANTOREL_FAST_INLINE FastLanes operator op(double a, const FastLanes &b) {           \
        return FastLanes(a) op b;                                                        \
    }
VANTOREL_FAST_BINARY(+)
VANTOREL_FAST_BINARY(-)
VANTOREL_FAST_BINARY(*)
VANTOREL_FAST_BINARY(/)
#undef VANTOREL_FAST_BINARY

VANTOREL_FAST_INLINE FastLanes operator-(const FastLanes &a) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        r.v[c] = -a.v[c];
    }
    return r;
}

#define VANTOREL_FAST_COMPARE(op)                                                       \
    VANTOREL_FAST_INLINE FastMask operator op(const FastLanes &a, const FastLanes &b) { \
        FastMask r;                                                                     \
        for (int c = 0; c < fast_chunks; ++c) {                                         \
            r.m[c] = a.v[c] op b.v[c];                                                  \
        }                                                                               \
        return r;                                                                       \
    }                                                                                   \
    VANTOREL_FAST_INLINE FastMask operator op(const FastLanes &a, double b) {           \
        return a op FastLanes(b);                                                       \
    }
VANTOREL_FAST_COMPARE(<)
VANTOREL_FAST_COMPARE(<=)
VANTOREL_FAST_COMPARE(>)
VANTOREL_FAST_COMPARE(>=)
VANTOREL_FAST_COMPARE(==)
#undef VANTOREL_FAST_COMPARE

#define VANTOREL_FAST_MASK_BINARY(op)                                                 \
    VANTOREL_FAST_INLINE FastMask operator op(const FastMask &a, const FastMask &b) { \
        FastMask r;                                                                   \
        for (int c = 0; c < fast_chunks; ++c) {                                       \
            r.m[c] = a.m[c] op b.m[c];                                                \
        }                                                                             \
        return r;                                                                     \
    }
VANTOREL_FAST_MASK_BINARY(&)
VANTOREL_FAST_MASK_BINARY(|)
#undef VANTOREL_FAST_MASK_BINARY

VANTOREL_FAST_INLINE FastMask operator!(const FastMask &a) {
    FastMask r;
    for (int c = 0; c < fast_chunks; ++c) {
        r.m[c] = ~a.m[c];
    }
    return r;
}

VANTOREL_FAST_INLINE FastLanes select(const FastMask &mask, const FastLanes &if_true,
                                      const FastLanes &if_false) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        r.v[c] = mask.m[c] ? if_true.v[c] : if_false.v[c];
    }
    return r;
}
VANTOREL_FAST_INLINE bool any(const FastMask &mask) {
    FastMaskVector found = mask.m[0];
    for (int c = 1; c < fast_chunks; ++c) {
        found = found | mask.m[c];
    }
    long long any_lane = 0;
    for (int k = 0; k < native_width; ++k) {
        any_lane |= found[k];
    }
    return any_lane != 0;
}
VANTOREL_FAST_INLINE bool all(const FastMask &mask) {
    FastMaskVector every = mask.m[0];
    for (int c = 1; c < fast_chunks; ++c) {
        every = every & mask.m[c];
    }
    long long all_lanes = -1;
    for (int k = 0; k < native_width; ++k) {
        all_lanes &= every[k];
    }
    return all_lanes != 0;
}

VANTOREL_FAST_INLINE double lane_get(const FastLanes &x, int k) {
    return x.v[k / native_width][k % native_width];
}
VANTOREL_FAST_INLINE void lane_set(FastLanes &x, int k, double value) {
    x.v[k / native_width][k % native_width] = value;
}

#define VANTOREL_FAST_CALL(name, call)                        \
    VANTOREL_FAST_INLINE FastLanes name(const FastLanes &x) { \
        FastLanes r;                                          \
        for (int c = 0; c < fast_chunks; ++c) {               \
            r.v[c] = (FastVector)call((FastNative)x.v[c]);    \
        }                                                     \
        return r;                                             \
    }
VANTOREL_FAST_CALL(sin, native_sin)
VANTOREL_FAST_CALL(cos, native_cos)
VANTOREL_FAST_CALL(sqrt, native_sqrt)
VANTOREL_FAST_CALL(cube_root, native_cbrt)
VANTOREL_FAST_CALL(truncate, native_trunc)
#undef VANTOREL_FAST_CALL

VANTOREL_FAST_INLINE void sin_cos(const FastLanes &x, FastLanes &s, FastLanes &c) {
    for (int k = 0; k < fast_chunks; ++k) {
        FastNative sine;
        FastNative cosine;
        native_sin_cos((FastNative)x.v[k], sine, cosine);
        s.v[k] = (FastVector)sine;
        c.v[k] = (FastVector)cosine;
    }
}

VANTOREL_FAST_INLINE FastLanes fabs(const FastLanes &x) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        r.v[c] = (FastVector)((FastMaskVector)x.v[c] & 0x7fffffffffffffffLL);
    }
    return r;
}
VANTOREL_FAST_INLINE FastLanes atan2(const FastLanes &y, const FastLanes &x) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        r.v[c] = (FastVector)native_atan2((FastNative)y.v[c], (FastNative)x.v[c]);
    }
    return r;
}
// x^1.5 as x sqrt(x), and x^(2/3) as the square of the cube root.
VANTOREL_FAST_INLINE FastLanes pow_three_halves(const FastLanes &x) {
    return x * sqrt(x);
}
VANTOREL_FAST_INLINE FastLanes pow_two_thirds(const FastLanes &x) {
    const FastLanes root = cube_root(x);
    return root * root;
}

// A shared divisor as its reciprocal (see divisor_of in lane_values.hpp):
// one division for all its quotients, each then within an ulp or two of its
// own division.
struct FastReciprocal {
    FastLanes of;
};
VANTOREL_FAST_INLINE FastReciprocal divisor_of(const FastLanes &d) {
    return {1.0 / d};
}
VANTOREL_FAST_INLINE FastLanes divided_by(const FastLanes &a, const FastReciprocal &held) {
    return a * held.of;
}

// Whole turns taken off as reduce_turns does (exact below about 4.2e8 rad).
VANTOREL_FAST_INLINE FastLanes reduce_turns(const FastLanes &x) {
    using orbit_model::turn_high;
    using orbit_model::turn_low;
    const FastLanes magnitude = fabs(x);
    FastLanes turns = truncate(magnitude / orbit_model::two_pi);
    FastLanes remainder = (magnitude - turns * turn_high) - turns * turn_low;
    const FastMask one_too_many = remainder < 0.0;
    turns = select(one_too_many, turns - 1.0, turns);
    remainder = select(one_too_many, (magnitude - turns * turn_high) - turns * turn_low, remainder);
    return select(x < 0.0, -remainder, remainder);
}

#undef VANTOREL_FAST_INLINE

}  // namespace
