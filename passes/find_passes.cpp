// The pass search of each set over its window, streaming: the grid of
// elevations is evaluated block by block, each turn of the elevation's rate
// searched for its extremum as soon as the samples around it are known, and
// the knots (samples and extrema, in time order) handed one by one to the
// code that places rises and sets and gathers the passes.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "pass_search.hpp"
#include "refine.hpp"
#include "sky.hpp"
#include "worker_pool.hpp"

namespace passes {

double grid_step_s(double mean_motion_rev_per_day, double eccentricity) {
    const double e = std::min(std::max(eccentricity, 0.0), 0.999);
    const double perigee_rate_ratio = (1.0 + e) * (1.0 + e) / std::pow(1.0 - e * e, 1.5);
    const double turn_s = 86400.0 / (std::fabs(mean_motion_rev_per_day) * perigee_rate_ratio + 1.0);
    return std::min(turn_s / samples_per_turn, longest_step_s);
}

namespace {

// One sample of the grid: its offset (s), the elevation (deg) and its rate.
struct Sample {
    double t;
    double elevation;
    double rate;
};

struct Extremum {
    double t;
    double elevation;
    bool maximum;
    std::size_t interval;  // the grid step [g(m), g(m + 1)) it lies in
};

// Places rises and sets between the knots handed to it and gathers the
// passes.
class PassBuilder {
  public:
    PassBuilder(Sky &sky, double mask, double span_s, std::vector<Pass> &out)
        : sky_(sky), mask_(mask), span_s_(span_s), out_(out) {}

    void knot(double t, double elevation, bool maximum) {
        const bool up = elevation > mask_;
        if (!started_) {
            started_ = true;
            if (up) {
                open(0.0);
                candidate(elevation, 0.0);
            }
        } else if (up != previous_up_) {
            const double change =
                sign_change([this](double s) { return sky_.elevation_deg(s) - mask_; }, previous_t_,
                            t, previous_up_);
            if (!previous_up_) {
                open(change);
            } else {
                close(change);
            }
        }
        if (maximum && in_pass_) {
            candidate(elevation, t);
        }
        previous_t_ = t;
        previous_elevation_ = elevation;
        previous_up_ = up;
    }

    // After the last knot: a pass under way sets at the window's end.
    void finish() {
        if (started_ && previous_up_ && in_pass_) {
            candidate(previous_elevation_, span_s_);
            close(span_s_);
        }
    }

  private:
    void open(double rise) {
        in_pass_ = true;
        rise_ = rise;
        has_best_ = false;
    }

    // The highest candidate culminates (the later of equal ones).
    void candidate(double elevation, double t) {
        if (!has_best_ || elevation > best_elevation_ ||
            (elevation == best_elevation_ && t > best_t_)) {
            has_best_ = true;
            best_elevation_ = elevation;
            best_t_ = t;
        }
    }

    void close(double set) {
        in_pass_ = false;
        if (!has_best_) {  // cannot happen with one extremum per step
            const double middle = 0.5 * (rise_ + set);
            candidate(sky_.elevation_deg(middle), middle);
        }
        const double offsets[3] = {rise_, best_t_, set};
        Look looks[3];
        sky_.look(offsets, 3, looks);
        Pass pass;
        pass.rise_s = rise_;
        pass.culmination_s = best_t_;
        pass.set_s = set;
        pass.max_elevation_deg = best_elevation_;
        pass.rise_azimuth_deg = azimuth_deg(looks[0]);
        pass.culmination_azimuth_deg = azimuth_deg(looks[1]);
        pass.set_azimuth_deg = azimuth_deg(looks[2]);
        pass.culmination_range_m = range_m(looks[1]);
        out_.push_back(pass);
    }

    Sky &sky_;
    double mask_;
    double span_s_;
    std::vector<Pass> &out_;
    bool started_ = false;
    double previous_t_ = 0.0;
    double previous_elevation_ = 0.0;
    bool previous_up_ = false;
    bool in_pass_ = false;
    double rise_ = 0.0;
    bool has_best_ = false;
    double best_elevation_ = 0.0;
    double best_t_ = 0.0;
};

// The search of one set. Returns false when stopped.
class SetSearch {
  public:
    SetSearch(Sky &sky, double step_s, const Window &window, const SearchOptions &options,
              std::vector<Pass> &out)
        : sky_(sky),
          mask_(options.min_elevation_deg),
          span_s_(window.span_s),
          block_(std::max<std::size_t>(options.block_samples, 4)),
          builder_(sky, options.min_elevation_deg, window.span_s, out) {
        const double steps = std::ceil(span_s_ / step_s);
        // At least two samples; a count beyond what a size holds cannot be
        // sampled in any case.
        count_ = steps < 1e15 ? std::max<std::size_t>(2, static_cast<std::size_t>(steps) + 1)
                              : static_cast<std::size_t>(1e15);
        spacing_ = span_s_ / static_cast<double>(count_ - 1);
    }

    bool run(const catalogue::KeepGoing &keep_going) {
        std::ptrdiff_t previous_turn = -1;
        for (std::size_t i = 0; i + 1 < count_; ++i) {
            if (i % block_ == 0 && !keep_going()) {
                return false;
            }
            if (turns_at(i)) {
                const std::size_t low = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
                    static_cast<std::ptrdiff_t>(i) - 1, previous_turn + 1));
                const std::size_t high =
                    (i + 2 < count_ && turns_at(i + 1)) ? i + 1 : std::min(i + 2, count_ - 1);
                const bool maximum = sample(i).rate > 0.0;
                previous_turn = static_cast<std::ptrdiff_t>(i);
                // A trough whose bracket ends both lie at or under the mask
                // lies under it with the whole bracket (the elevation falls,
                // then rises there): no rise or set can come of it, so it
                // needs no search and no knot.
                const bool under_mask =
                    !maximum && sample(low).elevation <= mask_ && sample(high).elevation <= mask_;
                if (!under_mask) {
                    double t = 0.0;
                    const double elevation =
                        peak_of([this](double s) { return sky_.elevation_deg(s); }, grid(low),
                                grid(high), maximum ? 1.0 : -1.0, mask_, t);
                    std::size_t interval = low;
                    while (interval < high && grid(interval + 1) <= t) {
                        ++interval;
                    }
                    pending_.push_back({t, elevation, maximum, interval});
                }
            }
            // Later turns place their extrema at or after g(i): the steps
            // before g(i - 1) are complete.
            if (i >= 2) {
                hand_on_until(i - 2);
            }
        }
        hand_on_until(count_ - 1);
        builder_.finish();
        return true;
    }

  private:
    double grid(std::size_t k) const {
        return k + 1 == count_ ? span_s_ : static_cast<double>(k) * spacing_;
    }

    // The samples are kept from index first_ on; a sample past them is
    // evaluated with the block it begins.
    const Sample &sample(std::size_t k) {
        while (first_ + samples_.size() <= k) {
            const std::size_t begin = first_ + samples_.size();
            const std::size_t end = std::min(begin + block_, count_);
            offsets_.resize(end - begin);
            looks_.resize(end - begin);
            for (std::size_t j = begin; j < end; ++j) {
                offsets_[j - begin] = grid(j);
            }
            sky_.look(offsets_.data(), offsets_.size(), looks_.data());
            for (std::size_t j = 0; j < looks_.size(); ++j) {
                samples_.push_back(
                    {offsets_[j], elevation_deg(looks_[j]), elevation_rate_deg_s(looks_[j])});
            }
        }
        return samples_[k - first_];
    }

    // The elevation's rate changes sign between samples i and i + 1.
    bool turns_at(std::size_t i) {
        const double rate = sample(i).rate;
        const double next = sample(i + 1).rate;
        return std::isfinite(rate) && std::isfinite(next) && (rate > 0.0) != (next > 0.0);
    }

    // Hands on the knots of the grid steps up to `last` (the sample, then the
    // extrema of its step in time order) and drops their samples.
    void hand_on_until(std::size_t last) {
        for (; next_interval_ <= last; ++next_interval_) {
            const Sample &at = sample(next_interval_);
            builder_.knot(at.t, at.elevation, false);
            in_step_.clear();
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->interval == next_interval_) {
                    in_step_.push_back(*it);
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
            std::stable_sort(in_step_.begin(), in_step_.end(),
                             [](const Extremum &a, const Extremum &b) { return a.t < b.t; });
            for (const Extremum &extremum : in_step_) {
                builder_.knot(extremum.t, extremum.elevation, extremum.maximum);
            }
        }
        // Turns look back one sample before theirs: keep from there.
        const std::size_t keep_from = next_interval_ >= 2 ? next_interval_ - 2 : 0;
        while (first_ < keep_from && !samples_.empty()) {
            samples_.pop_front();
            ++first_;
        }
    }

    Sky &sky_;
    double mask_;
    double span_s_;
    std::size_t block_;
    std::size_t count_ = 2;
    double spacing_ = 0.0;
    PassBuilder builder_;
    std::deque<Sample> samples_;
    std::size_t first_ = 0;
    std::vector<double> offsets_;
    std::vector<Look> looks_;
    std::vector<Extremum> pending_;
    std::vector<Extremum> in_step_;
    std::size_t next_interval_ = 0;
};

}  // namespace

bool find_passes(const std::vector<catalogue::ElementSetInput> &inputs,
                 const std::vector<double> &steps_s, const Station &station, const Window &window,
                 const Orientation &orientation, const SearchOptions &options,
                 catalogue::RunControl &control, std::vector<SetPasses> &results) {
    const std::size_t count = inputs.size();
    results.assign(count, SetPasses{});
    const auto task = [&](std::size_t s, const catalogue::KeepGoing &keep_going) {
        catalogue::InitialisedSet set;
        catalogue::initialise_set(inputs[s], set);
        SetPasses &result = results[s];
        result.initialised = set.initialised;
        result.reason = set.parse_status;
        result.ephemeris_type = set.record.ephemeris_type;
        if (set.initialised && window.span_s > 0.0 && s < steps_s.size() && steps_s[s] > 0.0) {
            Sky sky(set, station, window, orientation);
            SetSearch search(sky, steps_s[s], window, options, result.passes);
            if (!search.run(keep_going)) {
                return;
            }
        }
        control.sets_done.fetch_add(1);
    };
    return catalogue::run_blocks(count, std::max(1u, options.threads), task, options.poll, control);
}

}  // namespace passes
