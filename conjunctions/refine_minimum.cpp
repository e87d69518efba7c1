// The exact minimum of one pair's distance near a guess of the sweep: a
// search on the distance that the exact model gives (positions only), by
// Brent's method of golden sections and parabolic steps.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orbit_model.hpp"
#include "screening_parts.hpp"
#include "unit_conversions.hpp"

namespace conjunctions {

namespace {

// Where the search stops: the time of closest approach to about a
// microsecond, far inside the millisecond a user needs.
constexpr double time_tolerance_s = 1e-6;
// A minimum found this close to the end of its interval lies at or beyond it.
constexpr double edge_s = 1e-5;
// How often an interval whose minimum lies beyond one end moves that way.
constexpr int most_moves = 4;
constexpr int most_iterations = 200;

using units::metres_per_km;

struct ExactPair {
    orbit_model::SatelliteRecord a, b;
    double offset_a_min, offset_b_min;
    double ra[3], va[3], rb[3], vb[3];
    bool ok = false;

    // The squared distance at t seconds since the start (infinite where
    // either state is not OK); leaves both states.
    double distance_sq(double t) {
        const double minutes_a = offset_a_min + t / 60.0;
        const double minutes_b = offset_b_min + t / 60.0;
        const bool a_ok = orbit_model::propagate_orbit(a, minutes_a, ra, va);
        const bool b_ok = orbit_model::propagate_orbit(b, minutes_b, rb, vb);
        ok = a_ok && b_ok;
        if (!ok) {
            return std::numeric_limits<double>::infinity();
        }
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = (rb[k] - ra[k]) * metres_per_km;
            sum += d * d;
        }
        return sum;
    }
};

// A local minimum of f on [lo, hi] starting from x (Brent, 1973).
template <class F>
double brent_minimum(F &&f, double lo, double hi, double x) {
    const double golden = 0.3819660112501051;
    double a = lo, b = hi;
    x = std::clamp(x, a, b);
    double w = x, v = x;
    double fx = f(x);
    double fw = fx, fv = fx;
    double d = 0.0, e = 0.0;
    for (int iteration = 0; iteration < most_iterations; ++iteration) {
        const double middle = 0.5 * (a + b);
        const double tol1 = 1e-10 * std::fabs(x) + time_tolerance_s / 3.0;
        const double tol2 = 2.0 * tol1;
        if (std::fabs(x - middle) <= tol2 - 0.5 * (b - a)) {
            break;
        }
        bool golden_step = true;
        if (std::fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) {
                p = -p;
            }
            q = std::fabs(q);
            const double e_before = e;
            e = d;
            if (std::fabs(p) < std::fabs(0.5 * q * e_before) && p > q * (a - x) &&
                p < q * (b - x)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) {
                    d = x < middle ? tol1 : -tol1;
                }
                golden_step = false;
            }
        }
        if (golden_step) {
            e = (x >= middle ? a : b) - x;
            d = golden * e;
        }
        const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
        const double fu = f(u);
        if (fu <= fx) {
            (u >= x ? a : b) = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            (u < x ? a : b) = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    return x;
}

void cross(const double *x, const double *y, double *out) {
    out[0] = x[1] * y[2] - x[2] * y[1];
    out[1] = x[2] * y[0] - x[0] * y[2];
    out[2] = x[0] * y[1] - x[1] * y[0];
}

void unit(double *x) {
    const double norm = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int k = 0; k < 3; ++k) {
        x[k] /= norm;
    }
}

// The event of a pair at its minimum: `first` is the first object's state.
void fill_event(const double *r1, const double *v1, const double *r2, const double *v2,
                Event &event) {
    double radial[3] = {r1[0], r1[1], r1[2]};
    double normal[3];
    cross(r1, v1, normal);
    unit(radial);
    unit(normal);
    double along[3];
    cross(normal, radial, along);
    const double *axes[3] = {radial, along, normal};
    double dr[3], dv[3];
    for (int k = 0; k < 3; ++k) {
        dr[k] = (r2[k] - r1[k]) * metres_per_km;
        dv[k] = (v2[k] - v1[k]) * metres_per_km;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const double *e = axes[axis];
        event.relative_position_rtn_m[axis] = e[0] * dr[0] + e[1] * dr[1] + e[2] * dr[2];
        event.relative_velocity_rtn_m_s[axis] = e[0] * dv[0] + e[1] * dv[1] + e[2] * dv[2];
    }
    event.miss_m = std::sqrt(dr[0] * dr[0] + dr[1] * dr[1] + dr[2] * dr[2]);
    event.relative_speed_m_s = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
}

}  // namespace

double largest_distance_between(const std::vector<Track> &tracks,
                                const std::vector<catalogue::InitialisedSet> &sets, std::size_t a,
                                std::size_t b, double t0, double t1, int samples) {
    ExactPair pair;
    pair.a = sets[a].record;
    pair.b = sets[b].record;
    pair.offset_a_min = tracks[a].offset_min;
    pair.offset_b_min = tracks[b].offset_min;
    double largest = 0.0;
    for (int k = 1; k <= samples; ++k) {
        const double t = t0 + (t1 - t0) * k / (samples + 1);
        largest = std::max(largest, std::sqrt(pair.distance_sq(t)));
    }
    return largest;
}

bool refine_minimum(const std::vector<Track> &tracks,
                    const std::vector<catalogue::InitialisedSet> &sets, const MinimumGuess &guess,
                    double duration_s, double threshold_m, Event &event) {
    const Track &ta = tracks[guess.a];
    const Track &tb = tracks[guess.b];
    // Where the pair may have an event: inside the window and where both
    // sets speak for their objects.
    const double earliest = std::max({0.0, ta.valid_from_s, tb.valid_from_s});
    const double latest = std::min({duration_s, ta.valid_to_s, tb.valid_to_s});
    if (!(earliest < latest)) {
        return false;
    }
    ExactPair pair;
    pair.a = sets[guess.a].record;
    pair.b = sets[guess.b].record;
    pair.offset_a_min = ta.offset_min;
    pair.offset_b_min = tb.offset_min;
    auto f = [&](double t) { return pair.distance_sq(t); };

    const double width = guess.to_s - guess.from_s;
    double lo = guess.from_s;
    double hi = guess.to_s;
    double start = guess.guess_s;
    double tca = 0.0;
    bool found = false;
    for (int move = 0; move <= most_moves; ++move) {
        const double from = std::max(lo, earliest);
        const double to = std::min(hi, latest);
        if (!(from < to)) {
            return false;
        }
        tca = brent_minimum(f, from, to, start);
        if (tca - from < edge_s) {
            if (from == earliest) {
                return false;  // decreasing into the window's or a set's start
            }
            lo -= width;
            hi -= width;
            start = tca;
        } else if (to - tca < edge_s) {
            if (to == latest) {
                return false;
            }
            lo += width;
            hi += width;
            start = tca;
        } else {
            found = true;
            break;
        }
    }
    if (!found || !(tca > 0.0 && tca < duration_s)) {
        return false;
    }
    const double miss_sq = pair.distance_sq(tca);
    if (!pair.ok || !(miss_sq < threshold_m * threshold_m)) {
        return false;
    }
    // The first object of the event: the primary, else the lower index.
    const bool a_first = ta.primary == tb.primary ? ta.set < tb.set : ta.primary;
    event.first = a_first ? ta.set : tb.set;
    event.second = a_first ? tb.set : ta.set;
    event.tca_s = tca;
    if (a_first) {
        fill_event(pair.ra, pair.va, pair.rb, pair.vb, event);
    } else {
        fill_event(pair.rb, pair.vb, pair.ra, pair.va, event);
    }
    return true;
}

}  // namespace conjunctions
