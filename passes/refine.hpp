// The two searches that place the events of a pass within a bracket: where a
// function changes sign (rises and sets) and where it peaks (culminations,
// and the troughs between passes), each to pass_search's tolerance.
#pragma once

#include <algorithm>
#include <cmath>

#include "pass_search.hpp"

namespace passes {

// Brackets are first narrowed to this width (s), then one interpolation
// step, checked by the function's values a tolerance either side of it,
// usually ends the search; a step that fails its check goes back to the
// bracket and narrows it to the tolerance.
inline constexpr double coarse_bracket_s = 0.25;
inline constexpr double golden_ratio_part = 0.6180339887498949;  // (sqrt 5 - 1) / 2

// Whether a value counts as positive (NaN does not).
inline bool positive(double value) {
    return value > 0.0;
}

// Where `value` changes sign between low and high (one change there).
//
// Given:     value            the function, of seconds
//            low, high        the bracket
//            positive_at_low  the side of the function at low
// Returned:  (result)         the change, to event_tolerance_s: bisection,
//                             then the secant of the narrowed bracket,
//                             checked either side
template <class Function>
double sign_change(Function &&value, double low, double high, bool positive_at_low) {
    const double not_a_number = std::nan("");
    double value_low = not_a_number;
    double value_high = not_a_number;
    const auto narrow = [&](double width) {
        while (high - low > width) {
            const double middle = 0.5 * (low + high);
            const double at_middle = value(middle);
            if (positive(at_middle) == positive_at_low) {
                low = middle;
                value_low = at_middle;
            } else {
                high = middle;
                value_high = at_middle;
            }
        }
    };
    narrow(coarse_bracket_s);
    // Bracket ends never evaluated (already narrow) are evaluated now.
    if (!std::isfinite(value_low)) {
        value_low = value(low);
    }
    if (!std::isfinite(value_high)) {
        value_high = value(high);
    }
    const double half = 0.5 * event_tolerance_s;
    if (high - low <= event_tolerance_s) {
        return 0.5 * (low + high);
    }
    double guess = low - value_low * (high - low) / (value_high - value_low);
    if (!std::isfinite(guess)) {
        guess = 0.5 * (low + high);
    }
    guess = std::min(std::max(guess, low), high);
    const bool before = positive(value(guess - half)) == positive_at_low;
    const bool after = positive(value(guess + half)) == positive_at_low;
    if (before && !after) {
        return guess;
    }
    // Back to bisection within what the check left: the change lies before
    // guess - half, or after guess + half.
    if (before) {
        low = guess + half;
    } else {
        high = guess - half;
    }
    narrow(event_tolerance_s);
    return 0.5 * (low + high);
}

// Golden-section search for the peak of `value` in [a, b] (one peak there)
// until the bracket is `tolerance_s` wide; a and b become that bracket.
template <class Function>
void golden_maximum(Function &&value, double &a, double &b, double tolerance_s) {
    double c = b - golden_ratio_part * (b - a);
    double d = a + golden_ratio_part * (b - a);
    double fc = value(c);
    double fd = value(d);
    while (b - a > tolerance_s) {
        if (fc >= fd) {  // the peak lies in [a, d]: d becomes the new c
            b = d;
            d = c;
            fd = fc;
            c = b - golden_ratio_part * (b - a);
            fc = value(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + golden_ratio_part * (b - a);
            fd = value(d);
        }
    }
}

// Where sign * `elevation` peaks in [low, high] (one peak there; sign -1 for
// a trough).
//
// Given:     elevation   the function, of seconds
//            low, high   the bracket
//            sign        +1 or -1
//            mask        the elevation mask
// Returned:  peak        the peak's offset (s)
//            (result)    the elevation there
// Notes:  Golden-section search, then the vertex of the parabola through
//         three points of the narrowed bracket. A peak above the mask (the
//         culmination of a pass) is checked to lie within event_tolerance_s
//         of its vertex (a unimodal function at least as high at x as at
//         x +- h peaks within h of x) and searched further when it does not;
//         the others are knots between which the elevation is monotonic, and
//         their vertex, whose elevation is right to the second order, is
//         enough.
template <class Function>
double peak_of(Function &&elevation, double low, double high, double sign, double mask,
               double &peak) {
    const auto signed_value = [&](double t) { return sign * elevation(t); };
    double a = low;
    double b = high;
    golden_maximum(signed_value, a, b, coarse_bracket_s);
    const double middle = 0.5 * (a + b);
    const double step = 0.25 * (b - a);
    const double left = signed_value(middle - step);
    const double centre = signed_value(middle);
    const double right = signed_value(middle + step);
    const double half = 0.5 * event_tolerance_s;
    double vertex = middle + 0.5 * step * (left - right) / (left - 2.0 * centre + right);
    if (!std::isfinite(vertex)) {
        vertex = middle;
    }
    vertex = std::min(std::max(vertex, a + half), b - half);
    if (b - a <= event_tolerance_s) {
        peak = middle;
        return elevation(peak);
    }
    const double at = signed_value(vertex);
    const bool culminates = sign > 0.0 && at > mask;
    if (culminates && !(at >= signed_value(vertex - half) && at >= signed_value(vertex + half))) {
        golden_maximum(signed_value, a, b, event_tolerance_s);
        peak = 0.5 * (a + b);
        return elevation(peak);
    }
    peak = vertex;
    return sign * at;
}

}  // namespace passes
