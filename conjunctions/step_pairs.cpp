// The sweep over one grid step: the bounding sphere of each object's motion
// over the step, the pairs whose spheres come within reach (a spatial hash
// of the sphere centres), and for those pairs the minima of their distance
// as the cubic Hermite interpolation of both ends shows them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "screening_parts.hpp"

namespace conjunctions {

namespace {

// A bound on the acceleration of any object the model propagates with an OK
// status (at least one Earth radius from the centre): gravity there is
// 9.80 m/s^2, the zonal terms and drag add well under 1 %.
constexpr double acceleration_bound_m_s2 = 12.0;

// Samples of the interpolated distance's derivative over a step, and the
// bisections that place a minimum between two of them.
constexpr int samples_per_step = 16;
constexpr int bisections = 40;

struct Sphere {
    std::size_t track;
    double centre[3];
    double radius;
};

double dot(const double *x, const double *y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// Relative motion of a pair over one step, as a cubic Hermite polynomial in
// u = (t - t0) / h of the relative positions d0, d1 and velocities w0, w1.
struct RelativeHermite {
    double d0[3], d1[3], w0[3], w1[3];
    double h;

    void position(double u, double out[3]) const {
        const double u2 = u * u;
        const double u3 = u2 * u;
        const double h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
        const double h10 = u3 - 2.0 * u2 + u;
        const double h01 = -2.0 * u3 + 3.0 * u2;
        const double h11 = u3 - u2;
        for (int k = 0; k < 3; ++k) {
            out[k] = h00 * d0[k] + h10 * h * w0[k] + h01 * d1[k] + h11 * h * w1[k];
        }
    }
    // The derivative in time.
    void velocity(double u, double out[3]) const {
        const double u2 = u * u;
        const double g00 = 6.0 * u2 - 6.0 * u;
        const double g10 = 3.0 * u2 - 4.0 * u + 1.0;
        const double g01 = -6.0 * u2 + 6.0 * u;
        const double g11 = 3.0 * u2 - 2.0 * u;
        for (int k = 0; k < 3; ++k) {
            out[k] = (g00 * d0[k] + g01 * d1[k]) / h + g10 * w0[k] + g11 * w1[k];
        }
    }
    // Half the derivative of the squared distance. At the step's ends it is
    // taken from the states themselves, so that two neighbouring steps see
    // the same value at the point they share.
    double closing(double u, int sample) const {
        if (sample == 0) {
            return dot(d0, w0);
        }
        if (sample == samples_per_step) {
            return dot(d1, w1);
        }
        double r[3], v[3];
        position(u, r);
        velocity(u, v);
        return dot(r, v);
    }
    double distance(double u) const {
        double r[3];
        position(u, r);
        return std::sqrt(dot(r, r));
    }
};

bool may_pair(const Track &a, const Track &b, const ScreeningOptions &options) {
    return a.object != b.object && (!options.primaries_only || a.primary || b.primary);
}

// The minima of one candidate pair's interpolated distance within reach.
void pair_minima(const BlockStates &states, std::size_t p, double t0, double t1, double reach_m,
                 std::size_t a, std::size_t b, std::vector<MinimumGuess> &guesses) {
    RelativeHermite hermite;
    hermite.h = t1 - t0;
    for (int k = 0; k < 3; ++k) {
        hermite.d0[k] = states.position(b, p)[k] - states.position(a, p)[k];
        hermite.d1[k] = states.position(b, p + 1)[k] - states.position(a, p + 1)[k];
        hermite.w0[k] = states.velocity(b, p)[k] - states.velocity(a, p)[k];
        hermite.w1[k] = states.velocity(b, p + 1)[k] - states.velocity(a, p + 1)[k];
    }
    const double du = 1.0 / samples_per_step;
    double before = hermite.closing(0.0, 0);
    for (int j = 0; j < samples_per_step; ++j) {
        const double u_next = (j + 1) * du;
        const double after = hermite.closing(u_next, j + 1);
        // Closing, then no longer closing: a minimum in (u_j, u_j+1].
        if (before < 0.0 && after >= 0.0) {
            double lo = j * du;
            double hi = u_next;
            for (int i = 0; i < bisections; ++i) {
                const double mid = 0.5 * (lo + hi);
                if (hermite.closing(mid, -1) < 0.0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            const double u = 0.5 * (lo + hi);
            if (hermite.distance(u) <= reach_m) {
                MinimumGuess guess;
                guess.a = a;
                guess.b = b;
                guess.guess_s = t0 + u * hermite.h;
                guess.from_s = t0 + (j - 1) * du * hermite.h;
                guess.to_s = t0 + (j + 2) * du * hermite.h;
                guesses.push_back(guess);
            }
        }
        before = after;
    }
}

// A cell of the spatial hash: integer coordinates packed into one key.
std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
    const std::uint64_t mask = (1u << 21) - 1;
    return ((static_cast<std::uint64_t>(x) & mask) << 42) |
           ((static_cast<std::uint64_t>(y) & mask) << 21) | (static_cast<std::uint64_t>(z) & mask);
}

std::uint64_t mix(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return key;
}

}  // namespace

void find_minima_in_step(const std::vector<Track> &tracks, const BlockStates &states, std::size_t p,
                         double t0, double t1, double reach_m, const ScreeningOptions &options,
                         std::vector<MinimumGuess> &guesses) {
    const double h = t1 - t0;
    const double bend = acceleration_bound_m_s2 * h * h / 8.0;
    std::vector<Sphere> spheres;
    spheres.reserve(tracks.size());
    double largest_radius = 0.0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track &track = tracks[t];
        // A track takes part where it speaks for some of the step and both
        // ends have a state.
        if (!(track.valid_from_s < t1 && track.valid_to_s > t0) || !states.ok(t, p) ||
            !states.ok(t, p + 1)) {
            continue;
        }
        const double *r0 = states.position(t, p);
        const double *r1 = states.position(t, p + 1);
        Sphere sphere;
        sphere.track = t;
        double chord_sq = 0.0;
        for (int k = 0; k < 3; ++k) {
            sphere.centre[k] = 0.5 * (r0[k] + r1[k]);
            chord_sq += (r1[k] - r0[k]) * (r1[k] - r0[k]);
        }
        sphere.radius = 0.5 * std::sqrt(chord_sq) + bend;
        if (!std::isfinite(sphere.radius) ||
            !std::isfinite(sphere.centre[0] + sphere.centre[1] + sphere.centre[2])) {
            continue;
        }
        largest_radius = std::max(largest_radius, sphere.radius);
        spheres.push_back(sphere);
    }
    if (spheres.size() < 2) {
        return;
    }

    // Cells wide enough that two spheres within reach have their centres in
    // the same or neighbouring cells.
    const double cell = 2.0 * largest_radius + reach_m;
    std::size_t table_size = 1;
    while (table_size < 2 * spheres.size()) {
        table_size *= 2;
    }
    std::vector<std::uint64_t> table_key(table_size);
    std::vector<std::int64_t> table_head(table_size, -1);
    std::vector<std::int64_t> next(spheres.size(), -1);
    std::vector<std::int64_t> coordinates(spheres.size() * 3);
    auto slot_of = [&](std::uint64_t key) {
        std::size_t slot = mix(key) & (table_size - 1);
        while (table_head[slot] >= 0 && table_key[slot] != key) {
            slot = (slot + 1) & (table_size - 1);
        }
        return slot;
    };
    for (std::size_t s = 0; s < spheres.size(); ++s) {
        std::int64_t *c = &coordinates[s * 3];
        for (int k = 0; k < 3; ++k) {
            c[k] = static_cast<std::int64_t>(std::floor(spheres[s].centre[k] / cell));
        }
        const std::uint64_t key = cell_key(c[0], c[1], c[2]);
        const std::size_t slot = slot_of(key);
        table_key[slot] = key;
        next[s] = table_head[slot];
        table_head[slot] = static_cast<std::int64_t>(s);
    }
    for (std::size_t s = 0; s < spheres.size(); ++s) {
        const std::int64_t *c = &coordinates[s * 3];
        const Sphere &one = spheres[s];
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const std::size_t slot = slot_of(cell_key(c[0] + dx, c[1] + dy, c[2] + dz));
                    // Each pair once: from the sphere of the lower track.
                    for (std::int64_t o = table_head[slot]; o >= 0; o = next[o]) {
                        const Sphere &other = spheres[static_cast<std::size_t>(o)];
                        if (other.track <= one.track ||
                            !may_pair(tracks[one.track], tracks[other.track], options)) {
                            continue;
                        }
                        double gap_sq = 0.0;
                        for (int k = 0; k < 3; ++k) {
                            const double d = other.centre[k] - one.centre[k];
                            gap_sq += d * d;
                        }
                        const double reach = one.radius + other.radius + reach_m;
                        if (gap_sq <= reach * reach) {
                            pair_minima(states, p, t0, t1, reach_m, one.track, other.track,
                                        guesses);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace conjunctions
