// Blocks of sets propagated in packs side by side (orbit_model/lane_packs.hpp):
// the sets of a block are grouped by kind; a full pack takes as many sets of
// one kind as it has lanes, and each set left over spreads its instants over
// the pack's lanes, a run of successive instants to each.
#include "lanes_block.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lane_packs.hpp"
#include "unit_conversions.hpp"

namespace catalogue {

namespace {

using units::metres_per_km;

// Instants of one pack call: more are taken in several calls, so that the
// buffers stay small (the records keep their resonance integrators from one
// call to the next).
constexpr std::size_t instants_per_call = 256;

void write_row(double *row, const double *km, bool state) {
    for (int axis = 0; axis < 3; ++axis) {
        row[axis] = state ? km[axis] * metres_per_km : std::numeric_limits<double>::quiet_NaN();
    }
}

using orbit_model::has_place_in_time;

// One lane of a pack call: a set and the instant it takes in each row.
struct Lane {
    std::size_t set;      // index of the run
    std::size_t first;    // instant of row 0
    std::size_t per_row;  // instants between rows
    std::size_t last;     // one past the lane's last instant
};

struct PackBuffers {
    std::vector<double> minutes;  // as counted from the epoch, any value
    std::vector<double> t;        // what the pack takes: minutes, or 0 where they have no place
    std::vector<double> position, velocity;
    std::vector<int> error;
};

struct Scratch {
    PackBuffers buffers;
    std::vector<Lane> lanes;
    std::vector<orbit_model::SatelliteRecord *> records;
    std::vector<orbit_model::SatelliteRecord> lane_records;
    std::vector<std::vector<std::size_t>> groups;  // set indices by kind
};

// The buffers of one call: the thread's own, reused from call to call (no
// allocation once the first calls have grown them), or buffers of the call
// alone where the thread's are in use. They are when this call started
// inside another one on the same thread: from its poll (a progress callback
// that propagates again, even in the middle of a long integration), whose
// buffers must stay as they are.
class HeldScratch {
  public:
    HeldScratch() {
        thread_local Shared shared;
        if (!shared.in_use) {
            shared.in_use = true;
            shared_ = &shared;
            held_ = &shared.scratch;
        } else {
            own_ = std::make_unique<Scratch>();
            held_ = own_.get();
        }
    }
    ~HeldScratch() {
        if (shared_ != nullptr) {
            shared_->in_use = false;
        }
    }
    HeldScratch(const HeldScratch &) = delete;
    HeldScratch &operator=(const HeldScratch &) = delete;

    Scratch &get() { return *held_; }

  private:
    struct Shared {
        Scratch scratch;
        bool in_use = false;
    };
    Shared *shared_ = nullptr;
    std::unique_ptr<Scratch> own_;
    Scratch *held_ = nullptr;
};

// Propagates the lanes (all of one kind) over `rows` rows.
void run_pack(orbit_model::Precision precision, const InitialisedSet *sets,
              orbit_model::SatelliteRecord *const *records, const std::vector<Lane> &lanes,
              std::size_t rows, const Instants &instants, const Results &results,
              PackBuffers &buffers) {
    const std::size_t width = lanes.size();
    // Every element below is written before it is read.
    buffers.minutes.resize(rows * width);
    buffers.t.resize(rows * width);
    buffers.error.resize(rows * width);
    // Lane by lane: each lane's instants are successive in the caller's
    // arrays. Whether any instant lacks a place in time is noted, so that
    // the rows below are written in one pass when none does (the usual case).
    bool all_placed = true;
    for (std::size_t k = 0; k < width; ++k) {
        const Lane &lane = lanes[k];
        const InitialisedSet &set = sets[lane.set];
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t i = lane.first + row * lane.per_row;
            const std::size_t at = row * width + k;
            // A lane out of instants repeats its last one, so that its
            // integrator stays where the lane's instants left it.
            const std::size_t at_instant = i < lane.last ? i : lane.last - 1;
            const double t = instants.minutes(set, lane.set, at_instant);
            buffers.minutes[at] = t;
            // An instant the model cannot place never reaches it.
            const bool placed = has_place_in_time(t);
            all_placed = all_placed && placed;
            buffers.t[at] = placed ? t : 0.0;
        }
    }
    const std::size_t n = results.instants;
    const auto rows_of = [rows](const Lane &lane) -> std::size_t {
        return lane.first >= lane.last
                   ? 0
                   : std::min(rows, (lane.last - lane.first + lane.per_row - 1) / lane.per_row);
    };
    // The fast lanes write each lane's rows straight into the results where
    // the lane's rows are successive rows there (metres on the way); else
    // the pack's buffers take them and they are copied below.
    bool in_place = false;
    if (precision == orbit_model::Precision::fast && width <= orbit_model::max_pack_width) {
        double *position_rows[orbit_model::max_pack_width];
        double *velocity_rows[orbit_model::max_pack_width];
        int lane_rows[orbit_model::max_pack_width];
        bool successive = true;
        for (std::size_t k = 0; k < width; ++k) {
            const Lane &lane = lanes[k];
            const std::size_t out = lane.set * n + lane.first;
            successive = successive && lane.per_row == 1;
            position_rows[k] = results.positions + out * 3;
            velocity_rows[k] = results.velocities + out * 3;
            lane_rows[k] = static_cast<int>(rows_of(lane));
        }
        in_place = successive && orbit_model::propagate_pack_fast_rows(
                                     records, static_cast<int>(width), buffers.t.data(),
                                     static_cast<int>(rows), metres_per_km, position_rows,
                                     velocity_rows, lane_rows, 3, buffers.error.data());
    }
    if (!in_place) {
        buffers.position.resize(rows * width * 3);
        buffers.velocity.resize(rows * width * 3);
        orbit_model::propagate_pack_keeping(
            precision, records, static_cast<int>(width), buffers.t.data(), static_cast<int>(rows),
            buffers.position.data(), buffers.velocity.data(), buffers.error.data());
    }
    // Each lane's rows are successive rows of the results: written lane by
    // lane, metres straight from the pack's kilometres, and only the rows
    // without a state mended after.
    const std::size_t stride = width * 3;
    for (std::size_t k = 0; k < width; ++k) {
        const Lane &lane = lanes[k];
        const std::size_t count = rows_of(lane);
        if (count == 0) {
            continue;
        }
        const std::size_t out_step = lane.per_row * 3;
        const std::size_t out = lane.set * n + lane.first;
        double *position = results.positions + out * 3;
        double *velocity = results.velocities + out * 3;
        std::uint8_t *status = results.status + out;
        const int *error = buffers.error.data() + k;
        if (!in_place) {
            const double *km = buffers.position.data() + k * 3;
            const double *km_s = buffers.velocity.data() + k * 3;
            for (std::size_t row = 0; row < count; ++row) {
                const std::size_t from = row * stride;
                const std::size_t to = row * out_step;
                position[to] = km[from] * metres_per_km;
                position[to + 1] = km[from + 1] * metres_per_km;
                position[to + 2] = km[from + 2] * metres_per_km;
                velocity[to] = km_s[from] * metres_per_km;
                velocity[to + 1] = km_s[from + 1] * metres_per_km;
                velocity[to + 2] = km_s[from + 2] * metres_per_km;
            }
        }
        bool every_state = true;
        for (std::size_t row = 0; row < count; ++row) {
            const int code = error[row * width];
            status[row * lane.per_row] = static_cast<std::uint8_t>(code);
            every_state = every_state &&
                          (code == orbit_model::error_none || code == orbit_model::error_decayed);
        }
        if (every_state && all_placed) {
            continue;
        }
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t at = row * width + k;
            const int code = has_place_in_time(buffers.minutes[at]) ? buffers.error[at]
                                                                    : status_time_out_of_range;
            const bool state =
                code == orbit_model::error_none || code == orbit_model::error_decayed;
            status[row * lane.per_row] = static_cast<std::uint8_t>(code);
            if (!state) {
                write_row(position + row * out_step, nullptr, false);
                write_row(velocity + row * out_step, nullptr, false);
            }
        }
    }
}

// One set without a resonance integrator over instants [from, to), a whole
// number of rows of `width`: lane k takes instants from + k, from + k +
// width, ..., so that the pack's rows are the set's rows of the results and
// the pack writes them in place (kilometres, then made metres); only the
// rows without a state are mended after. Each instant's state depends on
// its instant alone, so the bits are those of any other cut.
void run_rows_in_place(orbit_model::Precision precision, const InitialisedSet &set,
                       orbit_model::SatelliteRecord *record, std::size_t s, std::size_t from,
                       std::size_t to, std::size_t width, const Instants &instants,
                       const Results &results, PackBuffers &buffers) {
    const std::size_t count = to - from;
    if (count == 0) {
        return;
    }
    buffers.minutes.resize(count);
    buffers.t.resize(count);
    buffers.error.resize(count);
    bool all_placed = true;
    for (std::size_t j = 0; j < count; ++j) {
        const double t = instants.minutes(set, s, from + j);
        buffers.minutes[j] = t;
        const bool placed = has_place_in_time(t);
        all_placed = all_placed && placed;
        buffers.t[j] = placed ? t : 0.0;
    }
    orbit_model::SatelliteRecord *records[orbit_model::max_pack_width];
    for (std::size_t k = 0; k < width; ++k) {
        records[k] = record;
    }
    const std::size_t out = s * results.instants + from;
    double *position = results.positions + out * 3;
    double *velocity = results.velocities + out * 3;
    std::uint8_t *status = results.status + out;
    const int row_count = static_cast<int>(count / width);
    // The fast lanes make the kilometres metres as they write them.
    bool in_metres = false;
    if (precision == orbit_model::Precision::fast) {
        double *position_rows[orbit_model::max_pack_width];
        double *velocity_rows[orbit_model::max_pack_width];
        int lane_rows[orbit_model::max_pack_width];
        for (std::size_t k = 0; k < width; ++k) {
            position_rows[k] = position + k * 3;
            velocity_rows[k] = velocity + k * 3;
            lane_rows[k] = row_count;
        }
        in_metres = orbit_model::propagate_pack_fast_rows(
            records, static_cast<int>(width), buffers.t.data(), row_count, metres_per_km,
            position_rows, velocity_rows, lane_rows, static_cast<long>(width * 3),
            buffers.error.data());
    }
    if (!in_metres) {
        orbit_model::propagate_pack_keeping(precision, records, static_cast<int>(width),
                                            buffers.t.data(), row_count, position, velocity,
                                            buffers.error.data());
        for (std::size_t j = 0; j < count * 3; ++j) {
            position[j] *= metres_per_km;
            velocity[j] *= metres_per_km;
        }
    }
    bool every_state = true;
    for (std::size_t j = 0; j < count; ++j) {
        const int code = buffers.error[j];
        status[j] = static_cast<std::uint8_t>(code);
        every_state =
            every_state && (code == orbit_model::error_none || code == orbit_model::error_decayed);
    }
    if (every_state && all_placed) {
        return;
    }
    for (std::size_t j = 0; j < count; ++j) {
        const int code =
            has_place_in_time(buffers.minutes[j]) ? buffers.error[j] : status_time_out_of_range;
        status[j] = static_cast<std::uint8_t>(code);
        if (code != orbit_model::error_none && code != orbit_model::error_decayed) {
            write_row(position + j * 3, nullptr, false);
            write_row(velocity + j * 3, nullptr, false);
        }
    }
}

// Carries a record's resonance integrator to minutes `t` as propagating the
// record there does.
void advance_integrator(orbit_model::SatelliteRecord &record, double t) {
    if (has_place_in_time(t)) {
        double position[3], velocity[3];
        orbit_model::propagate_orbit(record, t, position, velocity);
    }
}

// Whether a resonant set alone over instants [from, to) of one call lies
// so sparsely in time that its integrator's steps (one per 720 minutes)
// exceed `share` of the instants: each lane of a pack would step about as
// often as the record alone, which then does the work once.
bool sparse_resonant(const orbit_model::SatelliteRecord &record, const InitialisedSet &set,
                     std::size_t s, std::size_t from, std::size_t to, const Instants &instants,
                     double share) {
    if (record.resonance == 0) {
        return false;
    }
    constexpr double minutes_per_step = 720.0;
    const double span =
        std::fabs(instants.minutes(set, s, to - 1) - instants.minutes(set, s, from));
    return span / minutes_per_step > share * static_cast<double>(to - from);
}

// One set over instants [first_instant, last_instant), in calls of up to
// instants_per_call rows: its instants cut into one run of successive
// instants per lane, so that each lane meets them in the caller's order (and
// its integrator carries on from one to the next as the record's would).
void spread_set(orbit_model::Precision precision, const InitialisedSet *sets,
                orbit_model::SatelliteRecord &record, std::size_t s, std::size_t first_instant,
                std::size_t last_instant, const Instants &instants, const Results &results,
                Scratch &scratch) {
    const std::size_t width = static_cast<std::size_t>(orbit_model::pack_width(precision));
    PackBuffers &buffers = scratch.buffers;
    std::vector<Lane> &lanes = scratch.lanes;
    std::vector<orbit_model::SatelliteRecord *> &records = scratch.records;
    std::vector<orbit_model::SatelliteRecord> &lane_records = scratch.lane_records;
    const std::size_t per_call = instants_per_call * width;
    for (std::size_t from = first_instant; from < last_instant; from += per_call) {
        const std::size_t to = std::min(last_instant, from + per_call);
        // (The exact lanes carry the record's own integrator from
        // lane to lane, a second pass over the steps; the fast lanes
        // make every step in each lane.)
        const bool one_by_one = precision == orbit_model::Precision::exact
                                    ? to - from < width || sparse_resonant(record, sets[s], s, from,
                                                                           to, instants, 0.125)
                                    : sparse_resonant(record, sets[s], s, from, to, instants, 1.0);
        if (one_by_one) {
            // One propagation an instant: with fewer instants than
            // lanes, a quarter of a pack's row (the same bits); for
            // a resonant set alone whose instants lie far apart, the
            // one integrator steps once where a pack's lanes would
            // each step (exact bits, within the fast bounds).
            // The fast lanes go on from their own integrator
            // state, never from the exact one: the same bits
            // however the run is cut.
            const double kept[] = {record.res_time, record.res_lambda, record.res_n};
            propagate_block(sets, &record, s, 1, from, to - from, instants, results);
            if (precision == orbit_model::Precision::fast) {
                record.res_time = kept[0];
                record.res_lambda = kept[1];
                record.res_n = kept[2];
            }
            continue;
        }
        // Without an integrator, the whole rows of the pack go
        // straight into the results; the instants left over a whole
        // row in runs as below.
        std::size_t run_from = from;
        if (record.resonance == 0) {
            run_from = from + (to - from) / width * width;
            run_rows_in_place(precision, sets[s], &record, s, from, run_from, width, instants,
                              results, buffers);
            if (run_from == to) {
                continue;
            }
        }
        const std::size_t rows = (to - run_from + width - 1) / width;
        lanes.clear();
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t lane_first = std::min(to, run_from + k * rows);
            lanes.push_back({s, lane_first, 1, std::min(to, lane_first + rows)});
        }
        if (record.resonance == 0 || precision == orbit_model::Precision::fast) {
            records.assign(width, &record);
            run_pack(precision, sets, records.data(), lanes, rows, instants, results, buffers);
            continue;
        }
        // A resonant set, exact: each lane starts where the record's
        // own integrator, carried from lane to lane one step at a
        // time, reaches the lane's first instant, instead of each
        // lane integrating (a pack's width of work per step) from
        // where the record stood. (The fast lanes must integrate
        // from the epoch in their own arithmetic: the same bits
        // however a run is split.)
        lane_records.resize(width);
        records.clear();
        for (std::size_t k = 0; k < width; ++k) {
            const Lane &lane = lanes[k];
            const std::size_t first = std::min(lane.first, lane.last - 1);
            advance_integrator(record, instants.minutes(sets[s], s, first));
            lane_records[k] = record;
            records.push_back(&lane_records[k]);
        }
        run_pack(precision, sets, records.data(), lanes, rows, instants, results, buffers);
        // The last lane ends at the call's last instant.
        record.res_time = lane_records[width - 1].res_time;
        record.res_lambda = lane_records[width - 1].res_lambda;
        record.res_n = lane_records[width - 1].res_n;
    }
}

void propagate_block_lanes(orbit_model::Precision precision, const InitialisedSet *sets,
                           orbit_model::SatelliteRecord *working, std::size_t first_set,
                           std::size_t count, std::size_t first_instant, std::size_t instant_count,
                           const Instants &instants, const Results &results) {
    const std::size_t n = results.instants;
    const std::size_t last_instant = first_instant + instant_count;
    const std::size_t width = static_cast<std::size_t>(orbit_model::pack_width(precision));

    HeldScratch held;
    Scratch &scratch = held.get();
    PackBuffers &buffers = scratch.buffers;
    std::vector<Lane> &lanes = scratch.lanes;
    std::vector<orbit_model::SatelliteRecord *> &records = scratch.records;

    // Sets that did not initialise get their rows here; the others are
    // grouped by kind, in the order they come.
    std::vector<std::vector<std::size_t>> &groups = scratch.groups;
    std::size_t kinds = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t s = first_set + k;
        if (!sets[s].initialised) {
            for (std::size_t i = first_instant; i < last_instant; ++i) {
                results.status[s * n + i] = status_not_initialised;
                write_row(results.positions + (s * n + i) * 3, nullptr, false);
                write_row(results.velocities + (s * n + i) * 3, nullptr, false);
            }
            continue;
        }
        std::size_t kind = 0;
        while (kind < kinds &&
               !orbit_model::same_kind(working[groups[kind][0] - first_set], working[k])) {
            ++kind;
        }
        if (kind == kinds) {
            if (groups.size() == kinds) {
                groups.emplace_back();
            }
            groups[kind].clear();
            ++kinds;
        }
        groups[kind].push_back(s);
    }

    for (std::size_t kind = 0; kind < kinds; ++kind) {
        const std::vector<std::size_t> &group = groups[kind];
        std::size_t g = 0;
        // Full packs: one set per lane, the instants row by row.
        for (; g + width <= group.size(); g += width) {
            for (std::size_t from = first_instant; from < last_instant; from += instants_per_call) {
                const std::size_t to = std::min(last_instant, from + instants_per_call);
                lanes.clear();
                records.clear();
                for (std::size_t k = 0; k < width; ++k) {
                    lanes.push_back({group[g + k], from, 1, to});
                    records.push_back(&working[group[g + k] - first_set]);
                }
                run_pack(precision, sets, records.data(), lanes, to - from, instants, results,
                         buffers);
            }
        }
        // Each set left over spreads its own instants over a pack's lanes.
        for (; g < group.size(); ++g) {
            const std::size_t s = group[g];
            spread_set(precision, sets, working[s - first_set], s, first_instant, last_instant,
                       instants, results, scratch);
        }
    }
}

}  // namespace

void propagate_set_lanes(orbit_model::Precision precision, const InitialisedSet &set,
                         orbit_model::SatelliteRecord &record, std::size_t first_instant,
                         std::size_t instant_count, const Instants &instants,
                         const Results &results) {
    HeldScratch held;
    spread_set(precision, &set, record, 0, first_instant, first_instant + instant_count, instants,
               results, held.get());
}

void propagate_block_exact_lanes(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                                 std::size_t first_set, std::size_t count,
                                 std::size_t first_instant, std::size_t instant_count,
                                 const Instants &instants, const Results &results) {
    propagate_block_lanes(orbit_model::Precision::exact, sets, working, first_set, count,
                          first_instant, instant_count, instants, results);
}

void propagate_block_fast(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                          std::size_t first_set, std::size_t count, std::size_t first_instant,
                          std::size_t instant_count, const Instants &instants,
                          const Results &results) {
    propagate_block_lanes(orbit_model::Precision::fast, sets, working, first_set, count,
                          first_instant, instant_count, instants, results);
}

}  // namespace catalogue
