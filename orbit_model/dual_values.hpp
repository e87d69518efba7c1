// A value with its first derivatives (forward mode): Dual<K> carries a value
// and its partial derivatives by K inputs, and supplies the names of a lane
// type (lane_values.hpp) so that the model's formulas, written over a number
// type, give the derivatives of whatever they compute.
//
// The value part of every operation is the same double operation or the same
// library call as the double path, in the same order, so a value computed
// with derivatives has the bits of the one computed without. Comparisons look
// at the values only: a branch of the model follows the value, and the
// derivatives are those of the branch taken (one-sided at a switch).
#pragma once

#include <cmath>

#include "angle_reduction.hpp"
#include "lane_values.hpp"

namespace orbit_model::lanes {

template <int K>
struct Dual {
    double v;     // value
    double d[K];  // partial derivatives by the K inputs

    Dual() = default;
    // A constant: no derivative.
    Dual(double x) : v(x), d{} {}  // NOLINT: implicit, like a double constant
};

// The value of a number with or without derivatives.
inline double value_of(double x) {
    return x;
}
template <int K>
inline double value_of(const Dual<K> &x) {
    return x.v;
}

// r.d = a * x.d (derivative of a function with slope a at x).
template <int K>
inline Dual<K> chain(double value, double slope, const Dual<K> &x) {
    Dual<K> r;
    r.v = value;
    for (int k = 0; k < K; ++k) {
        r.d[k] = slope * x.d[k];
    }
    return r;
}

template <int K>
inline Dual<K> operator+(const Dual<K> &a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a.v + b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a.d[k] + b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator-(const Dual<K> &a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a.v - b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a.d[k] - b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator*(const Dual<K> &a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a.v * b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator/(const Dual<K> &a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a.v / b.v;
    const double inverse = 1.0 / b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = (a.d[k] - r.v * b.d[k]) * inverse;
    }
    return r;
}

template <int K>
inline Dual<K> operator+(const Dual<K> &a, double b) {
    Dual<K> r = a;
    r.v = a.v + b;
    return r;
}
template <int K>
inline Dual<K> operator+(double a, const Dual<K> &b) {
    Dual<K> r = b;
    r.v = a + b.v;
    return r;
}
template <int K>
inline Dual<K> operator-(const Dual<K> &a, double b) {
    Dual<K> r = a;
    r.v = a.v - b;
    return r;
}
template <int K>
inline Dual<K> operator-(double a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a - b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = -b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator*(const Dual<K> &a, double b) {
    Dual<K> r;
    r.v = a.v * b;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a.d[k] * b;
    }
    return r;
}
template <int K>
inline Dual<K> operator*(double a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a * b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a * b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator/(const Dual<K> &a, double b) {
    Dual<K> r;
    r.v = a.v / b;
    for (int k = 0; k < K; ++k) {
        r.d[k] = a.d[k] / b;
    }
    return r;
}
template <int K>
inline Dual<K> operator/(double a, const Dual<K> &b) {
    Dual<K> r;
    r.v = a / b.v;
    const double slope = -r.v / b.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = slope * b.d[k];
    }
    return r;
}
template <int K>
inline Dual<K> operator-(const Dual<K> &a) {
    Dual<K> r;
    r.v = -a.v;
    for (int k = 0; k < K; ++k) {
        r.d[k] = -a.d[k];
    }
    return r;
}

#define VANTOREL_DUAL_COMPARE(op)                                 \
    template <int K>                                              \
    inline bool operator op(const Dual<K> &a, const Dual<K> &b) { \
        return a.v op b.v;                                        \
    }                                                             \
    template <int K>                                              \
    inline bool operator op(const Dual<K> &a, double b) {         \
        return a.v op b;                                          \
    }                                                             \
    template <int K>                                              \
    inline bool operator op(double a, const Dual<K> &b) {         \
        return a op b.v;                                          \
    }
VANTOREL_DUAL_COMPARE(<)
VANTOREL_DUAL_COMPARE(<=)
VANTOREL_DUAL_COMPARE(>)
VANTOREL_DUAL_COMPARE(>=)
VANTOREL_DUAL_COMPARE(==)
VANTOREL_DUAL_COMPARE(!=)
#undef VANTOREL_DUAL_COMPARE

template <int K>
inline Dual<K> select(bool mask, const Dual<K> &if_true, const Dual<K> &if_false) {
    return mask ? if_true : if_false;
}

template <int K>
inline Dual<K> sin(const Dual<K> &x) {
    return chain(std::sin(x.v), std::cos(x.v), x);
}
template <int K>
inline Dual<K> cos(const Dual<K> &x) {
    return chain(std::cos(x.v), -std::sin(x.v), x);
}
template <int K>
inline void sin_cos(const Dual<K> &x, Dual<K> &s, Dual<K> &c) {
    const double sine = std::sin(x.v);
    const double cosine = std::cos(x.v);
    s = chain(sine, cosine, x);
    c = chain(cosine, -sine, x);
}
template <int K>
inline Dual<K> sqrt(const Dual<K> &x) {
    const double root = std::sqrt(x.v);
    return chain(root, 0.5 / root, x);
}
template <int K>
inline Dual<K> fabs(const Dual<K> &x) {
    return chain(std::fabs(x.v), x.v < 0.0 ? -1.0 : 1.0, x);
}
template <int K>
inline Dual<K> atan2(const Dual<K> &y, const Dual<K> &x) {
    Dual<K> r;
    r.v = std::atan2(y.v, x.v);
    const double scale = 1.0 / (x.v * x.v + y.v * y.v);
    for (int k = 0; k < K; ++k) {
        r.d[k] = (x.v * y.d[k] - y.v * x.d[k]) * scale;
    }
    return r;
}
// x^p for a constant p (x > 0 where the model calls it).
template <int K>
inline Dual<K> pow(const Dual<K> &x, double p) {
    const double power = std::pow(x.v, p);
    return chain(power, p * power / x.v, x);
}
template <int K>
inline Dual<K> pow_three_halves(const Dual<K> &x) {
    const double power = lanes::pow_three_halves(x.v);
    return chain(power, 1.5 * power / x.v, x);
}
template <int K>
inline Dual<K> pow_two_thirds(const Dual<K> &x) {
    const double power = lanes::pow_two_thirds(x.v);
    return chain(power, 0.6666666666666666 * power / x.v, x);
}
// Whole turns taken off an angle: the derivative passes unchanged.
template <int K>
inline Dual<K> reduce_turns(const Dual<K> &x) {
    Dual<K> r = x;
    r.v = orbit_model::reduce_turns(x.v);
    return r;
}
template <int K>
inline Dual<K> fmod(const Dual<K> &x, double y) {
    Dual<K> r = x;
    r.v = std::fmod(x.v, y);
    return r;
}

}  // namespace orbit_model::lanes
