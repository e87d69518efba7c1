// Benchmarks of the orbit model on the element sets of bench/fixtures.tle.
//
//   propagate/SET       propagate_orbit at the instants of one day from the
//                       epoch, ascending, one instant after the other
//   propagate_30d/SET   the same over 30 days (deep-space sets only)
//   propagate_1e6/SET   the 10^6 instants of the Python benchmark's largest
//                       run (one day near-Earth, 30 days deep space), so
//                       that both sides see the same inputs
//   parse_and_init/SET  parse_tle_lines (which ends in init_orbit) on fresh
//                       copies of the two lines and a cleared record
//   init/SET            init_orbit alone, from the parsed mean elements
//   libm_floor/SET      near-Earth sets: the mathematics-library calls that
//                       propagate/SET makes, on arguments of the same size,
//                       and nothing else
//
// One benchmark iteration runs one whole cycle of instants; the counter
// `calls` is the number of propagations (or floor evaluations) in it. So
// propagate/SET and libm_floor/SET make exactly the same Kepler passes, and a
// resonant record's integrator restarts once per cycle, as in a fresh call.
//
// `orbit_model_bench --count_libm_calls=SET` prints, as JSON, the calls that
// one cycle of SET needs by the algorithm, then runs that cycle through
// propagate_one_cycle and floor_one_cycle. bench/run runs it under callgrind
// and checks the counts against the calls the compiled model and floor make.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orbit_model.hpp"

#ifndef VANTOREL_BENCH_FIXTURES
#error "VANTOREL_BENCH_FIXTURES must name the element-set file"
#endif

namespace {

using orbit_model::SatelliteRecord;

constexpr double two_pi = 6.283185307179586;
constexpr double minutes_per_day = 1440.0;

struct ElementSet {
    std::string key;    // name line of the fixture file
    std::string line1;  // as written, 69 characters
    std::string line2;
};

// Reads the name-line / line-1 / line-2 triples of the fixture file; lines
// starting with '#' and empty lines are skipped.
std::vector<ElementSet> read_element_sets(const char *path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error(std::string("cannot read ") + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    if (lines.size() % 3 != 0) {
        throw std::runtime_error(std::string(path) + ": not name/line 1/line 2 triples");
    }
    std::vector<ElementSet> sets;
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        sets.push_back({lines[i], lines[i + 1], lines[i + 2]});
    }
    return sets;
}

// Parses an element set into a cleared record, as the batch driver does.
SatelliteRecord parse_element_set(const ElementSet &set) {
    char line1[70] = {};
    char line2[70] = {};
    std::strncpy(line1, set.line1.c_str(), sizeof line1 - 1);
    std::strncpy(line2, set.line2.c_str(), sizeof line2 - 1);
    SatelliteRecord record{};
    if (orbit_model::parse_tle_lines(line1, line2, record) !=
        orbit_model::ParseStatus::initialised) {
        throw std::runtime_error(set.key + ": element set not initialised");
    }
    return record;
}

bool is_near_earth(const SatelliteRecord &record) {
    return record.model_kind == 'n';
}

// Refuses a fixture whose record is not of the regime its key names, so that
// no benchmark measures another branch of the model than it says.
void check_regime(const ElementSet &set, const SatelliteRecord &record) {
    struct Regime {
        const char *key_prefix;
        char model_kind;
        int simple_drag;
        int resonance;
    };
    static const Regime regimes[] = {
        {"near_earth_full_drag", 'n', 0, 0}, {"near_earth_simple_drag", 'n', 1, 0},
        {"deep_space_", 'd', 1, 0},          {"resonant_one_day_", 'd', 1, 1},
        {"resonant_half_day_", 'd', 1, 2},
    };
    for (const Regime &regime : regimes) {
        if (set.key.rfind(regime.key_prefix, 0) == 0) {
            if (record.model_kind != regime.model_kind ||
                record.simple_drag != regime.simple_drag || record.resonance != regime.resonance) {
                throw std::runtime_error(set.key +
                                         ": the record is not of the regime its name says");
            }
            return;
        }
    }
    throw std::runtime_error(set.key + ": unknown regime");
}

// Instants t_k = (k + 1/2) span / count, k = 0 .. count - 1, in minutes since
// epoch: ascending, inside (0, span), the same grid the Python benchmark uses.
std::vector<double> instants(double span_minutes, int count) {
    std::vector<double> t(count);
    for (int k = 0; k < count; ++k) {
        t[k] = (k + 0.5) * span_minutes / count;
    }
    return t;
}

// ---------------------------------------------------------------------------
// The libm floor of a near-Earth propagation.
//
// By the algorithm, one near-Earth propagation with k Kepler passes calls
//   sin   1 (full drag only: drag term of the eccentricity) + 1 (argument
//         of perigee) + k (Kepler) + 3 (orientation)
//   cos   the same: 1 (full drag only: drag term of the mean anomaly) + 1 + k + 3
//   pow   1 (mean motion from the semi-major axis)
//   sqrt  3 (sqrt a, sqrt p, beta)
//   atan2 1 (argument of latitude)
// and no fmod: the five angles (node, perigee, mean longitude, mean anomaly,
// Kepler's psi) lose their whole turns by inline arithmetic, the 2/3 power of
// ke/n0 and the sine and cosine of the epoch inclination come from the record.
// Every sine has a cosine of the same argument, except the two drag terms
// (cos of the secular mean anomaly, sin of the drag-corrected one). The
// compiler turns such a pair into one sincos call; the floor keeps the same
// pairing, so it pays what the model's own binary pays. sqrt becomes the
// sqrtsd instruction (the library is called only for a negative argument).
//
// k is not fixed: count_kepler_passes() finds it for each instant by solving
// the model's Kepler equation again from the record's current mean elements
// after the real propagation (exact for near-Earth records, whose periodic
// elements are the mean ones). bench/run checks the resulting counts once per
// run against callgrind's count of the calls propagate_orbit really makes
// (`--count_libm_calls`, see main), and checks the floor's own calls the same way.

constexpr int kepler_max_passes = 10;

// Arguments of the libm calls of one propagation, of the size the real ones
// have at that instant. The Kepler iterates are the real ones.
struct FloorInstant {
    double mean_anomaly_df;    // cos: secular mean anomaly (grows with t)
    double mean_anomaly_drag;  // sin: mean anomaly with the drag shift
    double pow_base_a;         // pow(., 1.5)
    double arg_perigee_p;      // sin, cos
    int kepler_passes;
    double kepler_iterate[kepler_max_passes];  // sin, cos
    double semi_major_axis;                    // sqrt
    double semi_latus_rectum;                  // sqrt
    double one_minus_el2;                      // sqrt
    double sin_u, cos_u;                       // atan2
    double uk, raan_k, ik;                     // sin, cos
};

// Solves Kepler's equation as the model does, from the record's state after a
// near-Earth propagation; fills the Kepler and later arguments of `out`.
void count_kepler_passes(const SatelliteRecord &record, FloorInstant &out) {
    const double ep = record.cur_eccentricity;
    const double arg_perigee_p = record.cur_arg_perigee;
    const double raan_p = record.cur_raan;
    const double a = record.cur_semi_major_axis;
    const double axn = ep * std::cos(arg_perigee_p);
    const double w = 1.0 / ((1.0 - ep * ep) * a);
    const double ayn = ep * std::sin(arg_perigee_p) + w * record.lp_ay_coef;
    const double xl =
        ((record.cur_mean_anomaly + arg_perigee_p) + raan_p) + (w * record.lp_l_coef) * axn;
    const double psi = std::fmod(xl - raan_p, two_pi);
    double e = psi;
    double sin_e = 0.0;
    double cos_e = 0.0;
    double correction = 9999.9;
    int pass = 1;
    out.kepler_passes = 0;
    while (std::fabs(correction) >= 1.0e-12 && pass <= kepler_max_passes) {
        out.kepler_iterate[out.kepler_passes++] = e;
        sin_e = std::sin(e);
        cos_e = std::cos(e);
        correction = (psi - ayn * cos_e + axn * sin_e - e) / (1.0 - cos_e * axn - sin_e * ayn);
        if (std::fabs(correction) >= 0.95) {
            correction = correction > 0.0 ? 0.95 : -0.95;
        }
        e = e + correction;
        pass = pass + 1;
    }
    const double ecose = axn * cos_e + ayn * sin_e;
    const double esine = axn * sin_e - ayn * cos_e;
    const double el2 = axn * axn + ayn * ayn;
    const double rl = a * (1.0 - ecose);
    const double beta = std::sqrt(1.0 - el2);
    const double h = esine / (1.0 + beta);
    out.semi_major_axis = a;
    out.semi_latus_rectum = a * (1.0 - el2);
    out.one_minus_el2 = 1.0 - el2;
    out.sin_u = (a / rl) * (sin_e - ayn - axn * h);
    out.cos_u = (a / rl) * (cos_e - axn + ayn * h);
    out.uk = std::atan2(out.sin_u, out.cos_u);
    out.raan_k = raan_p;
    out.ik = record.cur_inclination;
}

// Propagates `record` to each instant and records the floor arguments there.
std::vector<FloorInstant> floor_instants(SatelliteRecord record, const std::vector<double> &times) {
    std::vector<FloorInstant> result(times.size());
    double position[3];
    double velocity[3];
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double t = times[k];
        orbit_model::propagate_orbit(record, t, position, velocity);
        if (record.error_code != orbit_model::error_none) {
            throw std::runtime_error("floor: propagation failed");
        }
        FloorInstant &x = result[k];
        x.mean_anomaly_df = record.mean_anomaly + record.m_rate * t;
        x.mean_anomaly_drag = x.mean_anomaly_df + record.m_drag_coef * t;
        x.pow_base_a = record.cur_semi_major_axis;
        x.arg_perigee_p = record.cur_arg_perigee;
        count_kepler_passes(record, x);
    }
    return result;
}

// Calls the floor's libm functions for one instant; results go to the sink.
inline void floor_one_instant(const FloorInstant &x, bool full_drag) {
    if (full_drag) {
        benchmark::DoNotOptimize(std::cos(x.mean_anomaly_df));
        benchmark::DoNotOptimize(std::sin(x.mean_anomaly_drag));
    }
    benchmark::DoNotOptimize(std::pow(x.pow_base_a, 1.5));
    // One local per shared argument, so that the compiler sees the sine and
    // the cosine of the same value, as it does in the model.
    const double arg_perigee_p = x.arg_perigee_p;
    benchmark::DoNotOptimize(std::cos(arg_perigee_p));
    benchmark::DoNotOptimize(std::sin(arg_perigee_p));
    for (int pass = 0; pass < x.kepler_passes; ++pass) {
        const double e = x.kepler_iterate[pass];
        benchmark::DoNotOptimize(std::sin(e));
        benchmark::DoNotOptimize(std::cos(e));
    }
    benchmark::DoNotOptimize(std::sqrt(x.semi_major_axis));
    benchmark::DoNotOptimize(std::sqrt(x.semi_latus_rectum));
    benchmark::DoNotOptimize(std::sqrt(x.one_minus_el2));
    benchmark::DoNotOptimize(std::atan2(x.sin_u, x.cos_u));
    const double uk = x.uk;
    benchmark::DoNotOptimize(std::sin(uk));
    benchmark::DoNotOptimize(std::cos(uk));
    const double raan_k = x.raan_k;
    benchmark::DoNotOptimize(std::sin(raan_k));
    benchmark::DoNotOptimize(std::cos(raan_k));
    const double ik = x.ik;
    benchmark::DoNotOptimize(std::sin(ik));
    benchmark::DoNotOptimize(std::cos(ik));
}

}  // namespace

// Outside the anonymous namespace and never inlined, so that callgrind can
// name them (--toggle-collect) and tell the model's calls from the floor's.
__attribute__((noinline)) void floor_one_cycle(const std::vector<FloorInstant> &cycle,
                                               bool full_drag) {
    for (const FloorInstant &x : cycle) {
        floor_one_instant(x, full_drag);
    }
    benchmark::ClobberMemory();
}

__attribute__((noinline)) void propagate_one_cycle(SatelliteRecord &record,
                                                   const std::vector<double> &times) {
    double position[3];
    double velocity[3];
    for (const double t : times) {
        benchmark::DoNotOptimize(orbit_model::propagate_orbit(record, t, position, velocity));
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(velocity);
    }
    benchmark::ClobberMemory();
}

namespace {

// Number of instants in a one-day and in a 30-day cycle: one a minute; and
// in the largest Python run.
constexpr int instants_per_day = 1440;
constexpr int instants_per_30_days = 43200;
constexpr int instants_of_largest_python_run = 1000000;

void register_benchmarks(const std::vector<ElementSet> &sets) {
    for (const ElementSet &set : sets) {
        const SatelliteRecord parsed = parse_element_set(set);
        check_regime(set, parsed);
        const std::vector<double> day = instants(minutes_per_day, instants_per_day);

        benchmark::RegisterBenchmark(("propagate/" + set.key).c_str(),
                                     [parsed, day](benchmark::State &state) {
                                         SatelliteRecord record = parsed;
                                         for (auto _ : state) {
                                             propagate_one_cycle(record, day);
                                         }
                                         state.counters["calls"] = static_cast<double>(day.size());
                                     })
            ->Unit(benchmark::kMicrosecond);

        // The floor right after the propagation it is compared with.
        if (is_near_earth(parsed)) {
            const std::vector<FloorInstant> cycle = floor_instants(parsed, day);
            const bool full_drag = parsed.simple_drag != 1;
            benchmark::RegisterBenchmark(("libm_floor/" + set.key).c_str(),
                                         [cycle, full_drag](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 floor_one_cycle(cycle, full_drag);
                                             }
                                             state.counters["calls"] =
                                                 static_cast<double>(cycle.size());
                                         })
                ->Unit(benchmark::kMicrosecond);
        }

        if (!is_near_earth(parsed)) {
            const std::vector<double> month =
                instants(30.0 * minutes_per_day, instants_per_30_days);
            benchmark::RegisterBenchmark(("propagate_30d/" + set.key).c_str(),
                                         [parsed, month](benchmark::State &state) {
                                             SatelliteRecord record = parsed;
                                             for (auto _ : state) {
                                                 propagate_one_cycle(record, month);
                                             }
                                             state.counters["calls"] =
                                                 static_cast<double>(month.size());
                                         })
                ->Unit(benchmark::kMicrosecond);
        }

        const double span = is_near_earth(parsed) ? minutes_per_day : 30.0 * minutes_per_day;
        const std::vector<double> largest = instants(span, instants_of_largest_python_run);
        benchmark::RegisterBenchmark(("propagate_1e6/" + set.key).c_str(),
                                     [parsed, largest](benchmark::State &state) {
                                         SatelliteRecord record = parsed;
                                         for (auto _ : state) {
                                             propagate_one_cycle(record, largest);
                                         }
                                         state.counters["calls"] =
                                             static_cast<double>(largest.size());
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(2);

        benchmark::RegisterBenchmark(("parse_and_init/" + set.key).c_str(), [set](benchmark::State
                                                                                      &state) {
            for (auto _ : state) {
                char line1[70];
                char line2[70];
                std::memcpy(line1, set.line1.c_str(), set.line1.size() + 1);
                std::memcpy(line2, set.line2.c_str(), set.line2.size() + 1);
                SatelliteRecord record{};
                benchmark::DoNotOptimize(orbit_model::parse_tle_lines(line1, line2, record));
                benchmark::DoNotOptimize(record);
                benchmark::ClobberMemory();
            }
            state.counters["calls"] = 1.0;
        })->Unit(benchmark::kMicrosecond);

        benchmark::RegisterBenchmark(("init/" + set.key).c_str(), [parsed](
                                                                      benchmark::State &state) {
            const double epoch = (parsed.jd_epoch_frac + parsed.jd_epoch) - 2433281.5;
            for (auto _ : state) {
                SatelliteRecord record{};
                benchmark::DoNotOptimize(orbit_model::init_orbit(
                    parsed.catalog_number, epoch, parsed.bstar, parsed.ndot, parsed.nddot,
                    parsed.eccentricity, parsed.arg_perigee, parsed.inclination,
                    parsed.mean_anomaly, parsed.mean_motion, parsed.raan, record));
                benchmark::DoNotOptimize(record);
                benchmark::ClobberMemory();
            }
            state.counters["calls"] = 1.0;
        })->Unit(benchmark::kMicrosecond);
    }
}

// Prints the counts the algorithm gives for one one-day cycle of `key`, then
// runs that cycle once through the model and once through the floor. The
// first call of each libm function has already gone through the dynamic
// linker here (during parsing and the floor set-up), so callgrind sees only
// direct calls.
int count_libm_calls(const std::vector<ElementSet> &sets, const std::string &key) {
    for (const ElementSet &set : sets) {
        if (set.key != key) {
            continue;
        }
        SatelliteRecord record = parse_element_set(set);
        if (!is_near_earth(record)) {
            std::fprintf(stderr, "%s: the floor is defined for near-Earth sets only\n",
                         key.c_str());
            return 2;
        }
        const std::vector<double> day = instants(minutes_per_day, instants_per_day);
        const std::vector<FloorInstant> cycle = floor_instants(record, day);
        const bool full_drag = record.simple_drag != 1;
        long kepler_passes = 0;
        for (const FloorInstant &x : cycle) {
            kepler_passes += x.kepler_passes;
        }
        const long n = static_cast<long>(cycle.size());
        const long drag_terms = full_drag ? n : 0;
        // Sine and cosine are also given as pairs of one argument (what the
        // compiler can merge into sincos) and lone calls.
        std::printf(
            "{\"set\": \"%s\", \"propagations\": %ld, \"kepler_passes\": %ld, "
            "\"sin\": %ld, \"cos\": %ld, \"pow\": %ld, \"fmod\": %ld, \"sqrt\": %ld, "
            "\"atan2\": %ld, \"sin_cos_pairs\": %ld, \"lone_sin\": %ld, \"lone_cos\": %ld}\n",
            key.c_str(), n, kepler_passes, drag_terms + 4 * n + kepler_passes,
            drag_terms + 4 * n + kepler_passes, n, 0L, 3 * n, n, 4 * n + kepler_passes, drag_terms,
            drag_terms);
        std::fflush(stdout);
        propagate_one_cycle(record, day);
        floor_one_cycle(cycle, full_drag);
        return 0;
    }
    std::fprintf(stderr, "no element set named %s\n", key.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<ElementSet> sets = read_element_sets(VANTOREL_BENCH_FIXTURES);
    const std::string count_flag = "--count_libm_calls=";
    if (argc == 2 && std::strncmp(argv[1], count_flag.c_str(), count_flag.size()) == 0) {
        return count_libm_calls(sets, argv[1] + count_flag.size());
    }
    register_benchmarks(sets);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
