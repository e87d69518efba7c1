// Value types that the propagation formulas are written over: one satellite
// (plain double) or several side by side (ExactLanes<N>). Internal to the
// model and the code that evaluates it over packs of satellites.
//
// A lane type supplies the arithmetic, comparisons giving a mask, select,
// any/all over a mask, and the library functions. Every function of
// ExactLanes applies the double operation or the same library call to each
// lane in turn, so each lane's bits are those of the double computation; the
// lanes are independent work that the processor overlaps. Vector types for
// the fast evaluation live beside the code compiled for each instruction
// set and supply the same names.
#pragma once

#include <cmath>

#include "angle_reduction.hpp"

namespace orbit_model::lanes {

// ---------------------------------------------------------------------------
// One satellite: double, with bool masks.

inline double select(bool mask, double if_true, double if_false) {
    return mask ? if_true : if_false;
}
inline bool any(bool mask) {
    return mask;
}
inline bool all(bool mask) {
    return mask;
}
inline double sin(double x) {
    return std::sin(x);
}
inline double cos(double x) {
    return std::cos(x);
}
// Sine and cosine of one argument (one sincos where the library has it).
inline void sin_cos(double x, double &s, double &c) {
    s = std::sin(x);
    c = std::cos(x);
}
inline double sqrt(double x) {
    return std::sqrt(x);
}
inline double fabs(double x) {
    return std::fabs(x);
}
inline double atan2(double y, double x) {
    return std::atan2(y, x);
}
inline double pow(double x, double p) {
    return std::pow(x, p);
}
inline double fmod(double x, double y) {
    return std::fmod(x, y);
}
// x^1.5, and (ke / n)^(2/3): the two powers of the model, by name, so that
// the fast lanes may take other routes to them.
inline double pow_three_halves(double x) {
    return std::pow(x, 1.5);
}
inline double pow_two_thirds(double x) {
    return std::pow(x, 0.6666666666666666);
}

// A divisor that several quotients of one formula share: divisor_of(d)
// holds it, divided_by(a, held) gives a / d. Here, as for every exact lane
// type, each quotient is its own division (the bits of the plain formula);
// the fast lanes take the reciprocal once in divisor_of and multiply by it.
template <class D>
inline const D &divisor_of(const D &d) {
    return d;
}
template <class A, class D>
inline auto divided_by(const A &a, const D &held) {
    return a / held;
}

// ---------------------------------------------------------------------------
// N satellites side by side, each lane computed as one double would be.

template <int N>
struct ExactMask {
    bool m[N];
};

template <int N>
struct ExactLanes {
    double v[N];

    ExactLanes() = default;
    // A value the same in every lane.
    ExactLanes(double x) {  // NOLINT: implicit, like a double constant
        for (int k = 0; k < N; ++k) {
            v[k] = x;
        }
    }
};

#define VANTOREL_LANE_BINARY(op)                                                       \
    template <int N>                                                                   \
    inline ExactLanes<N> operator op(const ExactLanes<N> &a, const ExactLanes<N> &b) { \
        ExactLanes<N> r;                                                               \
        for (int k = 0; k < N; ++k) {                                                  \
            r.v[k] = a.v[k] op b.v[k];                                                 \
        }                                                                              \
        return r;                                                                      \
    }                                                                                  \
    template <int N>                                                                   \
    inline ExactLanes<N> operator op(const ExactLanes<N> &a, double b) {               \
        return a op ExactLanes<N>(b);                                                  \
    }                                                                                  \
    template <int N>                                                                   \
    inline ExactLanes<N> operator op(double a, const ExactLanes<N> &b) {               \
        return ExactLanes<N>(a) op b;                                                  \
    }
VANTOREL_LANE_BINARY(+)
VANTOREL_LANE_BINARY(-)
VANTOREL_LANE_BINARY(*)
VANTOREL_LANE_BINARY(/)
#undef VANTOREL_LANE_BINARY

template <int N>
inline ExactLanes<N> operator-(const ExactLanes<N> &a) {
    ExactLanes<N> r;
    for (int k = 0; k < N; ++k) {
        r.v[k] = -a.v[k];
    }
    return r;
}

#define VANTOREL_LANE_COMPARE(op)                                                     \
    template <int N>                                                                  \
    inline ExactMask<N> operator op(const ExactLanes<N> &a, const ExactLanes<N> &b) { \
        ExactMask<N> r;                                                               \
        for (int k = 0; k < N; ++k) {                                                 \
            r.m[k] = a.v[k] op b.v[k];                                                \
        }                                                                             \
        return r;                                                                     \
    }                                                                                 \
    template <int N>                                                                  \
    inline ExactMask<N> operator op(const ExactLanes<N> &a, double b) {               \
        return a op ExactLanes<N>(b);                                                 \
    }
VANTOREL_LANE_COMPARE(<)
VANTOREL_LANE_COMPARE(<=)
VANTOREL_LANE_COMPARE(>)
VANTOREL_LANE_COMPARE(>=)
VANTOREL_LANE_COMPARE(==)
#undef VANTOREL_LANE_COMPARE

template <int N>
inline ExactMask<N> operator&(const ExactMask<N> &a, const ExactMask<N> &b) {
    ExactMask<N> r;
    for (int k = 0; k < N; ++k) {
        r.m[k] = a.m[k] && b.m[k];
    }
    return r;
}
template <int N>
inline ExactMask<N> operator|(const ExactMask<N> &a, const ExactMask<N> &b) {
    ExactMask<N> r;
    for (int k = 0; k < N; ++k) {
        r.m[k] = a.m[k] || b.m[k];
    }
    return r;
}
template <int N>
inline ExactMask<N> operator!(const ExactMask<N> &a) {
    ExactMask<N> r;
    for (int k = 0; k < N; ++k) {
        r.m[k] = !a.m[k];
    }
    return r;
}

template <int N>
inline ExactLanes<N> select(const ExactMask<N> &mask, const ExactLanes<N> &if_true,
                            const ExactLanes<N> &if_false) {
    ExactLanes<N> r;
    for (int k = 0; k < N; ++k) {
        r.v[k] = mask.m[k] ? if_true.v[k] : if_false.v[k];
    }
    return r;
}
template <int N>
inline bool any(const ExactMask<N> &mask) {
    bool found = false;
    for (int k = 0; k < N; ++k) {
        found = found || mask.m[k];
    }
    return found;
}
template <int N>
inline bool all(const ExactMask<N> &mask) {
    bool every = true;
    for (int k = 0; k < N; ++k) {
        every = every && mask.m[k];
    }
    return every;
}

#define VANTOREL_LANE_CALL(name, call)                  \
    template <int N>                                    \
    inline ExactLanes<N> name(const ExactLanes<N> &x) { \
        ExactLanes<N> r;                                \
        for (int k = 0; k < N; ++k) {                   \
            r.v[k] = call(x.v[k]);                      \
        }                                               \
        return r;                                       \
    }
VANTOREL_LANE_CALL(sin, std::sin)
VANTOREL_LANE_CALL(cos, std::cos)
VANTOREL_LANE_CALL(sqrt, std::sqrt)
VANTOREL_LANE_CALL(fabs, std::fabs)
VANTOREL_LANE_CALL(reduce_turns, orbit_model::reduce_turns)
VANTOREL_LANE_CALL(pow_three_halves, lanes::pow_three_halves)
VANTOREL_LANE_CALL(pow_two_thirds, lanes::pow_two_thirds)
#undef VANTOREL_LANE_CALL

template <int N>
inline void sin_cos(const ExactLanes<N> &x, ExactLanes<N> &s, ExactLanes<N> &c) {
    for (int k = 0; k < N; ++k) {
        s.v[k] = std::sin(x.v[k]);
        c.v[k] = std::cos(x.v[k]);
    }
}

template <int N>
inline ExactLanes<N> atan2(const ExactLanes<N> &y, const ExactLanes<N> &x) {
    ExactLanes<N> r;
    for (int k = 0; k < N; ++k) {
        r.v[k] = std::atan2(y.v[k], x.v[k]);
    }
    return r;
}

using orbit_model::reduce_turns;

// One lane of a value, read and written.
template <int N>
inline double lane_get(const ExactLanes<N> &x, int k) {
    return x.v[k];
}
template <int N>
inline void lane_set(ExactLanes<N> &x, int k, double value) {
    x.v[k] = value;
}

}  // namespace orbit_model::lanes
