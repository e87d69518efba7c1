// One screening run: initialisation, the tracks of each object, then the
// sweep over the grid a block of steps at a time (states of every track at
// the block's grid points with the fast lanes, then the steps of the block
// side by side), and the events in order.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "lanes_block.hpp"
#include "screening_parts.hpp"
#include "unit_conversions.hpp"
#include "worker_pool.hpp"

namespace conjunctions {

namespace {

// How far the distance interpolated over a step may be from the exact one:
// the interpolation is within millimetres of the model's motion, and the
// model's velocity differs from the rate of change of its position by up to
// some metres per second (the secular drift of the orbit's plane), which
// moves the interpolant by tens of metres over a step.
constexpr double interpolation_margin_m = 500.0;

// Steps of one block of the sweep, whose states of every track at the
// block's points are held at once (49 bytes a state): about
// states_per_block states (some 100 MB) and at least 64 steps (3.2 KB a
// track), so that a small catalogue takes long blocks and a long window does
// not pay the start of the workers every few steps.
constexpr std::size_t states_per_block = 2000000;
constexpr std::size_t fewest_steps_per_block = 64;
constexpr std::size_t most_steps_per_block = 65536;
constexpr std::size_t tracks_per_propagation_block = 64;
constexpr std::size_t sets_per_initialisation_block = 64;

// See merge_repeats.
constexpr double separating_rise_m = 0.01;
constexpr double same_minimum_s = 1e-3;
constexpr double most_merged_s = 600.0;
constexpr int rise_samples = 32;

using units::seconds_per_day;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

double infinity() {
    return std::numeric_limits<double>::infinity();
}

// Seconds since the window's start of grid point k of `steps`.
double grid_time(std::size_t k, std::size_t steps, const Window &window,
                 const ScreeningOptions &options) {
    return k >= steps ? window.duration_s : static_cast<double>(k) * options.step_s;
}

// The accepted sets as tracks, each object's sets taking over at their
// epochs (of equal epochs, the later set).
void make_tracks(const std::vector<ScreeningSet> &inputs,
                 const std::vector<catalogue::InitialisedSet> &initialised, const Window &window,
                 std::vector<Track> &tracks, std::vector<catalogue::InitialisedSet> &sets,
                 std::vector<Refusal> &refused) {
    std::vector<double> epoch_s(inputs.size());
    std::vector<std::size_t> accepted;
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        const catalogue::InitialisedSet &set = initialised[s];
        if (!set.initialised) {
            refused.push_back({s, catalogue::status_not_initialised, set.parse_status,
                               set.record.ephemeris_type});
            continue;
        }
        if (set.record.error_code != orbit_model::error_none) {
            refused.push_back({s, set.record.error_code, set.parse_status, 0});
            continue;
        }
        epoch_s[s] = ((set.record.jd_epoch - window.start_jd1) +
                      (set.record.jd_epoch_frac - window.start_jd2)) *
                     seconds_per_day;
        accepted.push_back(s);
    }
    // By object, then epoch, then index.
    std::vector<std::size_t> order = accepted;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return std::tie(inputs[x].object, epoch_s[x], x) <
               std::tie(inputs[y].object, epoch_s[y], y);
    });
    std::vector<double> from(inputs.size(), -infinity());
    std::vector<double> to(inputs.size(), infinity());
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        if (inputs[order[k]].object == inputs[order[k + 1]].object) {
            to[order[k]] = epoch_s[order[k + 1]];
            from[order[k + 1]] = epoch_s[order[k + 1]];
        }
    }
    for (const std::size_t s : accepted) {
        Track track;
        track.set = s;
        track.object = inputs[s].object;
        track.primary = inputs[s].primary;
        track.valid_from_s = from[s];
        track.valid_to_s = to[s];
        track.offset_min = -epoch_s[s] / 60.0;
        tracks.push_back(track);
        sets.push_back(initialised[s]);
    }
}

// Minima of one pair that the distance does not separate by a rise of at
// least separating_rise_m are one event, the lower (of equal misses, the
// earlier): the flat bottom of a slow encounter holds minima of rounding
// noise, and one minimum may be found from two steps. Minima further apart
// than most_merged_s always rise between them.
void merge_repeats(const std::vector<Track> &tracks,
                   const std::vector<catalogue::InitialisedSet> &sets,
                   const std::vector<std::size_t> &track_of_set, std::vector<Event> &events) {
    std::sort(events.begin(), events.end(), [](const Event &x, const Event &y) {
        return std::tie(x.first, x.second, x.tca_s, x.miss_m) <
               std::tie(y.first, y.second, y.tca_s, y.miss_m);
    });
    std::vector<Event> kept;
    for (const Event &event : events) {
        if (!kept.empty() && kept.back().first == event.first &&
            kept.back().second == event.second && event.tca_s - kept.back().tca_s < most_merged_s) {
            const Event &last = kept.back();
            const double rise =
                event.tca_s - last.tca_s < same_minimum_s
                    ? 0.0
                    : largest_distance_between(tracks, sets, track_of_set[last.first],
                                               track_of_set[last.second], last.tca_s, event.tca_s,
                                               rise_samples) -
                          std::max(last.miss_m, event.miss_m);
            if (rise < separating_rise_m) {
                if (event.miss_m < last.miss_m) {
                    kept.back() = event;
                }
                continue;
            }
        }
        kept.push_back(event);
    }
    std::sort(kept.begin(), kept.end(), [](const Event &x, const Event &y) {
        return std::tie(x.tca_s, x.first, x.second) < std::tie(y.tca_s, y.first, y.second);
    });
    events.swap(kept);
}

}  // namespace

bool screen(const std::vector<ScreeningSet> &inputs, const Window &window,
            const ScreeningOptions &options, ScreeningControl &control, std::vector<Event> &events,
            std::vector<Refusal> &refused) {
    std::vector<Event> found;
    if (options.merge_given) {
        found.swap(events);
    }
    events.clear();
    refused.clear();
    const unsigned threads = std::max(1u, options.threads);
    const std::size_t steps = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(window.duration_s / options.step_s)));
    const std::size_t last_step = options.merge_given ? 0 : std::min(steps, options.last_step);
    const std::size_t first_step = std::min(options.first_step, last_step);
    control.steps_total = last_step - first_step;
    catalogue::RunControl run;
    auto cancelled = [&] {
        if (run.cancel.load()) {
            control.cancel.store(true);
        }
        return control.cancel.load();
    };
    catalogue::Poll poll = [&] {
        if (control.cancel.load()) {
            return false;
        }
        return !options.poll || options.poll();
    };

    std::vector<catalogue::InitialisedSet> initialised(inputs.size());
    if (!catalogue::run_blocks(
            ceil_div(inputs.size(), sets_per_initialisation_block), threads,
            [&](std::size_t block, const catalogue::KeepGoing &) {
                const std::size_t first = block * sets_per_initialisation_block;
                const std::size_t last =
                    std::min(inputs.size(), first + sets_per_initialisation_block);
                for (std::size_t s = first; s < last; ++s) {
                    catalogue::initialise_set(inputs[s].input, initialised[s]);
                }
            },
            poll, run)) {
        cancelled();
        return false;
    }
    std::vector<Track> tracks;
    std::vector<catalogue::InitialisedSet> sets;
    make_tracks(inputs, initialised, window, tracks, sets, refused);
    initialised = std::vector<catalogue::InitialisedSet>();
    if (options.stop_when_refused && !refused.empty()) {
        return true;
    }
    const std::size_t track_count = tracks.size();
    std::vector<orbit_model::SatelliteRecord> working(track_count);
    for (std::size_t t = 0; t < track_count; ++t) {
        working[t] = sets[t].record;
    }

    const double reach_m = options.threshold_m + interpolation_margin_m;
    BlockStates states;
    const std::size_t steps_per_block =
        std::clamp(states_per_block / std::max<std::size_t>(track_count, 1), fewest_steps_per_block,
                   most_steps_per_block);
    std::vector<std::vector<Event>> step_events(std::min(steps_per_block, steps));
    for (std::size_t k0 = first_step; k0 < last_step; k0 += steps_per_block) {
        const std::size_t block_steps = std::min(steps_per_block, last_step - k0);
        const std::size_t points = block_steps + 1;
        const double block_from = grid_time(k0, steps, window, options);
        const double block_to = grid_time(k0 + block_steps, steps, window, options);
        states.tracks = track_count;
        states.positions.resize(points * track_count * 3);
        states.velocities.resize(points * track_count * 3);
        states.status.resize(points * track_count);
        // Blocks of tracks fixed by their count alone: the same packs, so
        // the same bits, for any number of threads. Each block propagates
        // its tracks into rows of its own, then lays them out point-major.
        if (!catalogue::run_blocks(
                ceil_div(track_count, tracks_per_propagation_block), threads,
                [&](std::size_t block, const catalogue::KeepGoing &) {
                    const std::size_t first = block * tracks_per_propagation_block;
                    const std::size_t count =
                        std::min(tracks_per_propagation_block, track_count - first);
                    std::vector<double> minutes(count * points);
                    for (std::size_t k = 0; k < count; ++k) {
                        const Track &track = tracks[first + k];
                        // A track that speaks for none of the block is not
                        // propagated.
                        const bool active =
                            track.valid_from_s < block_to && track.valid_to_s > block_from;
                        for (std::size_t i = 0; i < points; ++i) {
                            minutes[k * points + i] =
                                active ? track.offset_min +
                                             grid_time(k0 + i, steps, window, options) / 60.0
                                       : std::numeric_limits<double>::quiet_NaN();
                        }
                    }
                    std::vector<double> positions(count * points * 3);
                    std::vector<double> velocities(count * points * 3);
                    std::vector<std::uint8_t> status(count * points);
                    catalogue::Instants instants;
                    instants.values = minutes.data();
                    instants.count = points;
                    instants.set_stride = points;
                    instants.julian_dates = false;
                    catalogue::Results results;
                    results.positions = positions.data();
                    results.velocities = velocities.data();
                    results.status = status.data();
                    results.instants = points;
                    catalogue::propagate_block_fast(sets.data() + first, working.data() + first, 0,
                                                    count, 0, points, instants, results);
                    for (std::size_t i = 0; i < points; ++i) {
                        for (std::size_t k = 0; k < count; ++k) {
                            const std::size_t to = i * track_count + first + k;
                            const std::size_t from = k * points + i;
                            std::copy_n(&positions[from * 3], 3, &states.positions[to * 3]);
                            std::copy_n(&velocities[from * 3], 3, &states.velocities[to * 3]);
                            states.status[to] = status[from];
                        }
                    }
                },
                poll, run)) {
            cancelled();
            return false;
        }
        if (!catalogue::run_blocks(
                block_steps, threads,
                [&](std::size_t i, const catalogue::KeepGoing &keep_going) {
                    std::vector<MinimumGuess> guesses;
                    const double t0 = grid_time(k0 + i, steps, window, options);
                    const double t1 = grid_time(k0 + i + 1, steps, window, options);
                    find_minima_in_step(tracks, states, i, t0, t1, reach_m, options, guesses);
                    std::vector<Event> &out = step_events[i];
                    out.clear();
                    for (const MinimumGuess &guess : guesses) {
                        if (!keep_going()) {
                            return;
                        }
                        Event event;
                        if (refine_minimum(tracks, sets, guess, window.duration_s,
                                           options.threshold_m, event)) {
                            out.push_back(event);
                        }
                    }
                    control.steps_done.fetch_add(1);
                },
                poll, run)) {
            cancelled();
            return false;
        }
        for (std::size_t i = 0; i < block_steps; ++i) {
            found.insert(found.end(), step_events[i].begin(), step_events[i].end());
        }
    }
    std::vector<std::size_t> track_of_set(inputs.size(), 0);
    for (std::size_t t = 0; t < track_count; ++t) {
        track_of_set[tracks[t].set] = t;
    }
    if (options.merge_repeats) {
        merge_repeats(tracks, sets, track_of_set, found);
    }
    events.swap(found);
    return !cancelled();
}

}  // namespace conjunctions
