// The lane type of the fast evaluation: VANTOREL_FAST_WIDTH doubles in GCC
// vector registers, the library functions from SLEEF (1-ulp variants).
//
// Included only by a source compiled for one instruction set, after it has
// defined
//   VANTOREL_FAST_WIDTH       lanes of the type (a multiple of the native width)
//   FastNative                the native vector type (__m512d, __m256d)
//   native_width              doubles in FastNative
//   native_sin, native_cos, native_atan2, native_cbrt, native_sqrt,
//   native_trunc              functions over FastNative
// Everything here has internal linkage, so that no code compiled for one
// instruction set can stand in for code of another at link time.
#pragma once

#include <cstring>

#include "angle_reduction.hpp"

namespace {

constexpr int fast_width = VANTOREL_FAST_WIDTH;
constexpr int fast_chunks = fast_width / native_width;

typedef double FastVector __attribute__((vector_size(8 * VANTOREL_FAST_WIDTH)));
typedef long long FastMaskVector __attribute__((vector_size(8 * VANTOREL_FAST_WIDTH)));

struct FastMask {
    FastMaskVector m;
};

struct FastLanes {
    FastVector v;

    FastLanes() = default;
    FastLanes(double x) {  // NOLINT: implicit, like a double constant
        for (int k = 0; k < fast_width; ++k) {
            v[k] = x;
        }
    }
    static FastLanes of(FastVector x) {
        FastLanes r;
        r.v = x;
        return r;
    }
};

inline FastLanes operator+(const FastLanes &a, const FastLanes &b) {
    return FastLanes::of(a.v + b.v);
}
inline FastLanes operator-(const FastLanes &a, const FastLanes &b) {
    return FastLanes::of(a.v - b.v);
}
inline FastLanes operator*(const FastLanes &a, const FastLanes &b) {
    return FastLanes::of(a.v * b.v);
}
inline FastLanes operator/(const FastLanes &a, const FastLanes &b) {
    return FastLanes::of(a.v / b.v);
}
inline FastLanes operator+(const FastLanes &a, double b) {
    return a + FastLanes(b);
}
inline FastLanes operator-(const FastLanes &a, double b) {
    return a - FastLanes(b);
}
inline FastLanes operator*(const FastLanes &a, double b) {
    return a * FastLanes(b);
}
inline FastLanes operator/(const FastLanes &a, double b) {
    return a / FastLanes(b);
}
inline FastLanes operator+(double a, const FastLanes &b) {
    return FastLanes(a) + b;
}
inline FastLanes operator-(double a, const FastLanes &b) {
    return FastLanes(a) - b;
}
inline FastLanes operator*(double a, const FastLanes &b) {
    return FastLanes(a) * b;
}
inline FastLanes operator/(double a, const FastLanes &b) {
    return FastLanes(a) / b;
}
inline FastLanes operator-(const FastLanes &a) {
    return FastLanes::of(-a.v);
}

inline FastMask operator<(const FastLanes &a, const FastLanes &b) {
    return {a.v < b.v};
}
inline FastMask operator<=(const FastLanes &a, const FastLanes &b) {
    return {a.v <= b.v};
}
inline FastMask operator>(const FastLanes &a, const FastLanes &b) {
    return {a.v > b.v};
}
inline FastMask operator>=(const FastLanes &a, const FastLanes &b) {
    return {a.v >= b.v};
}
inline FastMask operator==(const FastLanes &a, const FastLanes &b) {
    return {a.v == b.v};
}
inline FastMask operator<(const FastLanes &a, double b) {
    return a < FastLanes(b);
}
inline FastMask operator<=(const FastLanes &a, double b) {
    return a <= FastLanes(b);
}
inline FastMask operator>(const FastLanes &a, double b) {
    return a > FastLanes(b);
}
inline FastMask operator>=(const FastLanes &a, double b) {
    return a >= FastLanes(b);
}
inline FastMask operator==(const FastLanes &a, double b) {
    return a == FastLanes(b);
}
inline FastMask operator&(const FastMask &a, const FastMask &b) {
    return {a.m & b.m};
}
inline FastMask operator|(const FastMask &a, const FastMask &b) {
    return {a.m | b.m};
}
inline FastMask operator!(const FastMask &a) {
    return {~a.m};
}

inline FastLanes select(const FastMask &mask, const FastLanes &if_true, const FastLanes &if_false) {
    return FastLanes::of(mask.m ? if_true.v : if_false.v);
}
inline bool any(const FastMask &mask) {
    long long found = 0;
    for (int k = 0; k < fast_width; ++k) {
        found |= mask.m[k];
    }
    return found != 0;
}
inline bool all(const FastMask &mask) {
    long long every = -1;
    for (int k = 0; k < fast_width; ++k) {
        every &= mask.m[k];
    }
    return every != 0;
}

inline double lane_get(const FastLanes &x, int k) {
    return x.v[k];
}
inline void lane_set(FastLanes &x, int k, double value) {
    x.v[k] = value;
}

// Applies a native function chunk by chunk.
template <class F>
inline FastLanes by_chunks(const FastLanes &x, F f) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        FastNative in;
        std::memcpy(&in, reinterpret_cast<const char *>(&x.v) + c * sizeof in, sizeof in);
        const FastNative out = f(in);
        std::memcpy(reinterpret_cast<char *>(&r.v) + c * sizeof out, &out, sizeof out);
    }
    return r;
}

inline FastLanes sin(const FastLanes &x) {
    return by_chunks(x, [](FastNative a) { return native_sin(a); });
}
inline FastLanes cos(const FastLanes &x) {
    return by_chunks(x, [](FastNative a) { return native_cos(a); });
}
inline FastLanes sqrt(const FastLanes &x) {
    return by_chunks(x, [](FastNative a) { return native_sqrt(a); });
}
inline FastLanes fabs(const FastLanes &x) {
    return FastLanes::of(
        reinterpret_cast<FastVector>(reinterpret_cast<FastMaskVector>(x.v) & 0x7fffffffffffffffLL));
}
inline FastLanes atan2(const FastLanes &y, const FastLanes &x) {
    FastLanes r;
    for (int c = 0; c < fast_chunks; ++c) {
        FastNative a;
        FastNative b;
        std::memcpy(&a, reinterpret_cast<const char *>(&y.v) + c * sizeof a, sizeof a);
        std::memcpy(&b, reinterpret_cast<const char *>(&x.v) + c * sizeof b, sizeof b);
        const FastNative out = native_atan2(a, b);
        std::memcpy(reinterpret_cast<char *>(&r.v) + c * sizeof out, &out, sizeof out);
    }
    return r;
}
// x^1.5 as x sqrt(x), and x^(2/3) as the square of the cube root.
inline FastLanes pow_three_halves(const FastLanes &x) {
    return x * sqrt(x);
}
inline FastLanes pow_two_thirds(const FastLanes &x) {
    const FastLanes root = by_chunks(x, [](FastNative a) { return native_cbrt(a); });
    return root * root;
}

// Whole turns taken off as reduce_turns does (exact below about 4.2e8 rad).
inline FastLanes reduce_turns(const FastLanes &x) {
    using orbit_model::turn_high;
    using orbit_model::turn_low;
    const FastLanes magnitude = fabs(x);
    FastLanes turns =
        by_chunks(magnitude / orbit_model::two_pi, [](FastNative a) { return native_trunc(a); });
    FastLanes remainder = (magnitude - turns * turn_high) - turns * turn_low;
    const FastMask one_too_many = remainder < 0.0;
    turns = select(one_too_many, turns - 1.0, turns);
    remainder = select(one_too_many, (magnitude - turns * turn_high) - turns * turn_low, remainder);
    return select(x < 0.0, -remainder, remainder);
}

}  // namespace
