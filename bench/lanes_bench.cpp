// Benchmark of the exact and fast evaluations side by side, in one run.
//
//   lanes_bench FIXTURES CATALOGUE INSTANTS ROUNDS THREADS...
//
// Per element set of FIXTURES (bench/fixtures.tle), one thread, 1440
// instants (one day near the Earth, thirty days in deep space), the best of
// ROUNDS cycles, in ns per propagation:
//   baseline     propagate_orbit of an earlier commit (when built with
//                lanes_baseline_dir; see bench/lanes_run)
//   exact_x1     propagate_orbit, one call per instant
//   exact_pack   exact packs of 4 lanes (the record at 4 instants at once)
//   fast_PATH    fast packs on each vector path this processor runs
// Then the whole CATALOGUE over INSTANTS one-minute steps from each epoch on
// the catalogue engine, for each block function and thread count: M
// propagations per second, and the efficiency against one thread.
// Prints a table and, last, one JSON object of every figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.hpp"
#include "lane_packs.hpp"
#include "lanes_block.hpp"
#include "orbit_model.hpp"

#ifdef VANTOREL_LANES_BASELINE
namespace lanes_baseline {
void *make_record(const char *line1, const char *line2);
double propagate_cycle(void *record, const double *t, int count);
}  // namespace lanes_baseline
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct NamedSet {
    std::string name, line1, line2;
};

// Name-line / line-1 / line-2 triples, or bare line pairs (named by number);
// '#' lines and empty lines skipped.
std::vector<NamedSet> read_sets(const char *path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "lanes_bench: cannot read %s\n", path);
        std::exit(2);
    }
    std::vector<NamedSet> sets;
    std::string name;
    std::string line1;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("1 ", 0) == 0 && line.size() >= 69) {
            line1 = line;
        } else if (line.rfind("2 ", 0) == 0 && line.size() >= 69 && !line1.empty()) {
            sets.push_back({name.empty() ? std::to_string(sets.size()) : name, line1, line});
            name.clear();
            line1.clear();
        } else {
            name = line;
        }
    }
    return sets;
}

orbit_model::SatelliteRecord record_of(const NamedSet &set) {
    char l1[80] = {};
    char l2[80] = {};
    std::strncpy(l1, set.line1.c_str(), 79);
    std::strncpy(l2, set.line2.c_str(), 79);
    orbit_model::SatelliteRecord record{};
    orbit_model::parse_tle_lines(l1, l2, record);
    return record;
}

template <class F>
double best_seconds(int rounds, F run) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

volatile double sink = 0.0;

struct Figure {
    std::string key;
    double value;
};

std::vector<std::string> runnable_fast_paths() {
    std::vector<std::string> paths;
    const std::string chosen = orbit_model::fast_path();
    for (const char *name : {"avx512", "avx2"}) {
        if (orbit_model::force_fast_path(name)) {
            paths.push_back(name);
        }
    }
    orbit_model::force_fast_path(chosen.c_str());
    return paths;
}

// One set, one thread: ns per propagation of each evaluation.
void bench_set(const NamedSet &set, int rounds, std::vector<Figure> &figures) {
    const orbit_model::SatelliteRecord record = record_of(set);
    const int count = 1440;
    const double span = record.model_kind == 'd' ? 30.0 * 1440.0 : 1440.0;
    std::vector<double> t(count);
    for (int k = 0; k < count; ++k) {
        t[k] = (k + 0.5) * span / count;
    }
    std::vector<std::pair<std::string, double>> row;

#ifdef VANTOREL_LANES_BASELINE
    void *old = lanes_baseline::make_record(set.line1.c_str(), set.line2.c_str());
    row.emplace_back("baseline", best_seconds(rounds, [&] {
                         sink = sink + lanes_baseline::propagate_cycle(old, t.data(), count);
                     }));
#endif
    row.emplace_back("exact_x1", best_seconds(rounds, [&] {
                         orbit_model::SatelliteRecord r = record;
                         double sum = 0.0;
                         for (int k = 0; k < count; ++k) {
                             double p[3];
                             double v[3];
                             orbit_model::propagate_orbit(r, t[k], p, v);
                             sum += p[0];
                         }
                         sink = sink + sum;
                     }));

    std::vector<double> position(count * 3);
    std::vector<double> velocity(count * 3);
    std::vector<int> error(count);
    auto pack_cycle = [&](orbit_model::Precision precision) {
        const int lanes = orbit_model::pack_width(precision);
        std::vector<const orbit_model::SatelliteRecord *> records(lanes, &record);
        return best_seconds(rounds, [&] {
            orbit_model::propagate_pack(precision, records.data(), lanes, t.data(), count / lanes,
                                        position.data(), velocity.data(), error.data());
            sink = sink + position[0];
        });
    };
    row.emplace_back("exact_pack", pack_cycle(orbit_model::Precision::exact));
    const std::string chosen = orbit_model::fast_path();
    for (const std::string &path : runnable_fast_paths()) {
        orbit_model::force_fast_path(path.c_str());
        row.emplace_back("fast_" + path, pack_cycle(orbit_model::Precision::fast));
    }
    orbit_model::force_fast_path(chosen.c_str());

    std::printf("%-26s", set.name.c_str());
    for (const auto &[key, seconds] : row) {
        const double ns = seconds * 1e9 / count;
        std::printf("  %s %7.1f ns", key.c_str(), ns);
        figures.push_back({set.name + "/" + key + "_ns", ns});
    }
    std::printf("\n");
}

// Sets of one kind handed to a block function at once, where the engine
// takes that option.
template <class Options>
auto set_sets_per_call(Options &options, std::size_t count, int)
    -> decltype(options.sets_per_call = count, void()) {
    options.sets_per_call = count;
}
template <class Options>
void set_sets_per_call(Options &, std::size_t, long) {}

// The whole catalogue on the engine: M propagations/s per block function
// and thread count.
void bench_catalogue(const std::vector<NamedSet> &sets, int instant_count, int rounds,
                     const std::vector<unsigned> &threads, std::vector<Figure> &figures) {
    std::vector<catalogue::ElementSetInput> inputs(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
        std::memcpy(inputs[s].line1, sets[s].line1.c_str(), 69);
        std::memcpy(inputs[s].line2, sets[s].line2.c_str(), 69);
    }
    std::vector<double> minutes(instant_count);
    for (int i = 0; i < instant_count; ++i) {
        minutes[i] = static_cast<double>(i);
    }
    catalogue::Instants instants;
    instants.values = minutes.data();
    instants.count = minutes.size();
    instants.julian_dates = false;
    const std::size_t rows = sets.size() * minutes.size();
    std::vector<double> positions(rows * 3);
    std::vector<double> velocities(rows * 3);
    std::vector<std::uint8_t> status(rows);
    catalogue::Results results;
    results.positions = positions.data();
    results.velocities = velocities.data();
    results.status = status.data();
    results.instants = minutes.size();

    // fast_one_set: the fast packs handed one set at a time (each spread
    // over a pack's lanes), against whole packs of sets of one kind.
    const std::pair<const char *, catalogue::BlockFunction> blocks[] = {
        {"exact", catalogue::propagate_block},
        {"exact_lanes", catalogue::propagate_block_exact_lanes},
        {"fast", catalogue::propagate_block_fast},
        {"fast_one_set", catalogue::propagate_block_fast},
    };
    std::printf("\ncatalogue of %zu sets x %d instants (M propagations/s, efficiency)\n",
                sets.size(), instant_count);
    for (const auto &[name, block] : blocks) {
        double one_thread_rate = 0.0;
        std::printf("%-12s", name);
        for (unsigned t : threads) {
            catalogue::RunOptions options;
            options.threads = t;
            options.block = block;
            if (block != catalogue::propagate_block && std::string(name) != "fast_one_set") {
                set_sets_per_call(
                    options,
                    static_cast<std::size_t>(orbit_model::pack_width(
                        block == catalogue::propagate_block_fast ? orbit_model::Precision::fast
                                                                 : orbit_model::Precision::exact)),
                    0);
            }
            const double seconds = best_seconds(rounds, [&] {
                catalogue::RunControl control;
                catalogue::propagate_catalogue(inputs, instants, results, options, control);
            });
            const double rate = static_cast<double>(rows) / seconds / 1e6;
            if (t == threads.front()) {
                one_thread_rate = rate / t;
            }
            const double efficiency = rate / (t * one_thread_rate);
            std::printf("  %2u: %7.1f (%.2f)", t, rate, efficiency);
            figures.push_back(
                {std::string("catalogue/") + name + "/" + std::to_string(t) + "_mps", rate});
            figures.push_back(
                {std::string("catalogue/") + name + "/" + std::to_string(t) + "_efficiency",
                 efficiency});
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: lanes_bench FIXTURES CATALOGUE INSTANTS ROUNDS THREADS...\n");
        return 2;
    }
    const std::vector<NamedSet> fixtures = read_sets(argv[1]);
    const std::vector<NamedSet> catalogue_sets = read_sets(argv[2]);
    const int instant_count = std::atoi(argv[3]);
    const int rounds = std::atoi(argv[4]);
    std::vector<unsigned> threads;
    for (int k = 5; k < argc; ++k) {
        threads.push_back(static_cast<unsigned>(std::atoi(argv[k])));
    }

    std::printf("fast path: %s\n", orbit_model::fast_path());
    std::vector<Figure> figures;
    for (const NamedSet &set : fixtures) {
        bench_set(set, rounds, figures);
    }
    bench_catalogue(catalogue_sets, instant_count, rounds, threads, figures);

    std::printf("{\"fast_path\": \"%s\"", orbit_model::fast_path());
    for (const Figure &f : figures) {
        std::printf(", \"%s\": %.6g", f.key.c_str(), f.value);
    }
    std::printf("}\n");
    return 0;
}
