// The sweep over one grid step: the bounding sphere of each object's motion
// over the step, the pairs whose spheres come within reach (a grid of cells
// of the sphere centres, sorted by key), and for those pairs the minima of
// their distance as the cubic Hermite interpolation of both ends shows them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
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
constexpr int bisections = 30;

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

// Distance from the origin to the segment from x to y.
double segment_distance(const double *x, const double *y) {
    double along[3];
    for (int k = 0; k < 3; ++k) {
        along[k] = y[k] - x[k];
    }
    const double length_sq = dot(along, along);
    double u = length_sq > 0.0 ? -dot(x, along) / length_sq : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    double closest[3];
    for (int k = 0; k < 3; ++k) {
        closest[k] = x[k] + u * along[k];
    }
    return std::sqrt(dot(closest, closest));
}

// The minima of one candidate pair's interpolated distance within reach.
// `bend` bounds each object's distance from its chord over the step.
void pair_minima(const BlockStates &states, std::size_t p, double t0, double t1, double reach_m,
                 double bend, std::size_t a, std::size_t b, std::vector<MinimumGuess> &guesses) {
    RelativeHermite hermite;
    hermite.h = t1 - t0;
    for (int k = 0; k < 3; ++k) {
        hermite.d0[k] = states.position(b, p)[k] - states.position(a, p)[k];
        hermite.d1[k] = states.position(b, p + 1)[k] - states.position(a, p + 1)[k];
    }
    // The relative position stays within 2 bend of the chord between its
    // ends: a pair whose chord stays out of reach by more has no minimum
    // within reach.
    if (segment_distance(hermite.d0, hermite.d1) - 2.0 * bend > reach_m) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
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

// A sphere's cell, packed into one key whose order is that of (x, y, z).
struct CellEntry {
    std::uint64_t key;
    std::uint32_t sphere;
};

// Sorts entries by key: least significant digit first, 11 bits a pass.
void sort_by_key(std::vector<CellEntry> &entries, std::vector<CellEntry> &scratch, int key_bits) {
    constexpr int digit_bits = 11;
    constexpr std::size_t digits = std::size_t{1} << digit_bits;
    scratch.resize(entries.size());
    std::vector<std::size_t> counts(digits);
    for (int shift = 0; shift < key_bits; shift += digit_bits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const CellEntry &entry : entries) {
            ++counts[(entry.key >> shift) & (digits - 1)];
        }
        std::size_t total = 0;
        for (std::size_t &count : counts) {
            const std::size_t here = count;
            count = total;
            total += here;
        }
        for (const CellEntry &entry : entries) {
            scratch[counts[(entry.key >> shift) & (digits - 1)]++] = entry;
        }
        entries.swap(scratch);
    }
}

int bits_for(std::int64_t values) {
    int bits = 1;
    while ((std::int64_t{1} << bits) < values) {
        ++bits;
    }
    return bits;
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
    std::int64_t lowest[3] = {0, 0, 0};
    std::int64_t highest[3] = {0, 0, 0};
    std::vector<std::int64_t> coordinates(spheres.size() * 3);
    for (std::size_t s = 0; s < spheres.size(); ++s) {
        for (int k = 0; k < 3; ++k) {
            const std::int64_t c =
                static_cast<std::int64_t>(std::floor(spheres[s].centre[k] / cell));
            coordinates[s * 3 + k] = c;
            lowest[k] = s == 0 ? c : std::min(lowest[k], c);
            highest[k] = s == 0 ? c : std::max(highest[k], c);
        }
    }
    // Each axis from 1 (one cell of room below and above for neighbours).
    int bits[3];
    for (int k = 0; k < 3; ++k) {
        bits[k] = bits_for(highest[k] - lowest[k] + 3);
    }
    const int z_shift = 0;
    const int y_shift = bits[2];
    const int x_shift = bits[2] + bits[1];
    const int key_bits = x_shift + bits[0];
    if (key_bits > 63) {
        throw std::length_error("screening cells beyond a 63-bit key");
    }
    auto key_of = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return (static_cast<std::uint64_t>(x) << x_shift) |
               (static_cast<std::uint64_t>(y) << y_shift) |
               (static_cast<std::uint64_t>(z) << z_shift);
    };
    std::vector<CellEntry> entries(spheres.size());
    for (std::size_t s = 0; s < spheres.size(); ++s) {
        const std::int64_t *c = &coordinates[s * 3];
        entries[s].key = key_of(c[0] - lowest[0] + 1, c[1] - lowest[1] + 1, c[2] - lowest[2] + 1);
        entries[s].sphere = static_cast<std::uint32_t>(s);
    }
    std::vector<CellEntry> scratch;
    sort_by_key(entries, scratch, key_bits);

    auto test_pair = [&](const Sphere &one, const Sphere &other) {
        const std::size_t a = std::min(one.track, other.track);
        const std::size_t b = std::max(one.track, other.track);
        if (!may_pair(tracks[a], tracks[b], options)) {
            return;
        }
        double gap_sq = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = other.centre[k] - one.centre[k];
            gap_sq += d * d;
        }
        const double reach = one.radius + other.radius + reach_m;
        if (gap_sq <= reach * reach) {
            pair_minima(states, p, t0, t1, reach_m, bend, a, b, guesses);
        }
    };
    // Each pair once: within a cell, and between a cell and the 13 of its
    // neighbours that come after it in the order of (x, y, z): the next cell
    // in z, and the three cells (z - 1, z, z + 1) of each of the columns
    // (x, y + 1), (x + 1, y - 1), (x + 1, y), (x + 1, y + 1). Each of those
    // ranges of keys is contiguous in the sorted entries and moves forward
    // with the cell, so one cursor a range walks the entries once.
    const std::uint64_t z_one = std::uint64_t{1} << z_shift;
    const std::uint64_t y_one = std::uint64_t{1} << y_shift;
    const std::uint64_t x_one = std::uint64_t{1} << x_shift;
    struct Range {
        std::uint64_t from, to;  // key offsets from the cell's, from - 1 as the lowest
        std::size_t cursor;
    };
    Range ranges[5] = {
        {z_one, z_one, 0},
        {y_one - z_one, y_one + z_one, 0},
        {x_one - y_one - z_one, x_one - y_one + z_one, 0},
        {x_one - z_one, x_one + z_one, 0},
        {x_one + y_one - z_one, x_one + y_one + z_one, 0},
    };
    const std::size_t count = entries.size();
    for (std::size_t first = 0; first < count;) {
        const std::uint64_t key = entries[first].key;
        std::size_t last = first;
        while (last < count && entries[last].key == key) {
            ++last;
        }
        for (std::size_t i = first; i < last; ++i) {
            for (std::size_t j = i + 1; j < last; ++j) {
                test_pair(spheres[entries[i].sphere], spheres[entries[j].sphere]);
            }
        }
        for (Range &range : ranges) {
            const std::uint64_t from = key + range.from;
            const std::uint64_t to = key + range.to;
            while (range.cursor < count && entries[range.cursor].key < from) {
                ++range.cursor;
            }
            for (std::size_t o = range.cursor; o < count && entries[o].key <= to; ++o) {
                for (std::size_t i = first; i < last; ++i) {
                    test_pair(spheres[entries[i].sphere], spheres[entries[o].sphere]);
                }
            }
        }
        first = last;
    }
}

}  // namespace conjunctions
