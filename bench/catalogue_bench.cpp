// Benchmark of the catalogue engine against the plain model loop.
//
//   catalogue_bench CATALOGUE_FILE INSTANTS ROUNDS THREADS...
//
// Reads the element sets of a TLE file (name lines allowed), propagates them
// over INSTANTS one-minute steps from each epoch, and prints one JSON object:
// the best of ROUNDS wall times (s) of the plain loop (parse each set, then
// propagate_orbit over every instant into arrays of the engine's layout)
// and of the engine with each thread count, and the bytes of both results
// compared (they must be equal).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "catalogue.hpp"

namespace {

std::vector<catalogue::ElementSetInput> read_sets(const char *path) {
    std::ifstream file(path);
    std::vector<catalogue::ElementSetInput> inputs;
    std::string line, line1;
    while (std::getline(file, line)) {
        if (line.rfind("1 ", 0) == 0) {
            line1 = line;
        } else if (line.rfind("2 ", 0) == 0 && !line1.empty()) {
            catalogue::ElementSetInput input;
            std::strncpy(input.line1, line1.c_str(), catalogue::tle_line_size - 1);
            std::strncpy(input.line2, line.c_str(), catalogue::tle_line_size - 1);
            inputs.push_back(input);
            line1.clear();
        }
    }
    return inputs;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plain loop: what the engine does for one thread, without the engine.
void plain_loop(const std::vector<catalogue::ElementSetInput> &inputs,
                const std::vector<double> &minutes, const catalogue::Results &out) {
    const std::size_t n = minutes.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        char line1[catalogue::tle_line_size];
        char line2[catalogue::tle_line_size];
        std::memcpy(line1, inputs[s].line1, sizeof line1);
        std::memcpy(line2, inputs[s].line2, sizeof line2);
        orbit_model::SatelliteRecord record{};
        const bool initialised = orbit_model::parse_tle_lines(line1, line2, record) ==
                                 orbit_model::ParseStatus::initialised;
        for (std::size_t i = 0; i < n; ++i) {
            double *r = out.positions + (s * n + i) * 3;
            double *v = out.velocities + (s * n + i) * 3;
            double p[3] = {nan, nan, nan};
            double w[3] = {nan, nan, nan};
            std::uint8_t status = catalogue::status_not_initialised;
            if (initialised) {
                orbit_model::propagate_orbit(record, minutes[i], p, w);
                status = static_cast<std::uint8_t>(record.error_code);
                if (status != 0 && status != 6) {
                    p[0] = p[1] = p[2] = w[0] = w[1] = w[2] = nan;
                }
            }
            for (int c = 0; c < 3; ++c) {
                r[c] = p[c] * 1000.0;
                v[c] = w[c] * 1000.0;
            }
            out.status[s * n + i] = status;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::cerr << "usage: catalogue_bench CATALOGUE_FILE INSTANTS ROUNDS THREADS...\n";
        return 2;
    }
    const std::vector<catalogue::ElementSetInput> inputs = read_sets(argv[1]);
    const std::size_t n = std::strtoul(argv[2], nullptr, 10);
    const int rounds = std::atoi(argv[3]);
    std::vector<unsigned> thread_counts;
    for (int k = 4; k < argc; ++k) {
        thread_counts.push_back(static_cast<unsigned>(std::atoi(argv[k])));
    }
    std::vector<double> minutes(n);
    for (std::size_t i = 0; i < n; ++i) {
        minutes[i] = static_cast<double>(i);
    }
    const std::size_t size = inputs.size() * n;
    std::vector<double> r(size * 3), v(size * 3), r_plain(size * 3), v_plain(size * 3);
    std::vector<std::uint8_t> status(size), status_plain(size);
    const catalogue::Results results{r.data(), v.data(), status.data(), n};
    const catalogue::Results plain{r_plain.data(), v_plain.data(), status_plain.data(), n};
    const catalogue::Instants instants{minutes.data(), n, 0, false};

    std::vector<double> best(thread_counts.size(), 1e300);
    double best_plain = 1e300;
    // Rounds interleave the plain loop and every thread count, so that a
    // burst of load on the machine does not fall on one figure only.
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        plain_loop(inputs, minutes, plain);
        best_plain = std::min(best_plain, seconds_since(start));
        for (std::size_t k = 0; k < thread_counts.size(); ++k) {
            catalogue::RunOptions options;
            options.threads = thread_counts[k];
            catalogue::RunControl control;
            start = std::chrono::steady_clock::now();
            catalogue::propagate_catalogue(inputs, instants, results, options, control);
            best[k] = std::min(best[k], seconds_since(start));
        }
    }
    const bool identical = std::memcmp(r.data(), r_plain.data(), r.size() * sizeof(double)) == 0 &&
                           std::memcmp(v.data(), v_plain.data(), v.size() * sizeof(double)) == 0 &&
                           status == status_plain;

    std::printf(
        "{\"sets\": %zu, \"instants\": %zu, \"plain_loop_s\": %.6f, \"identical\": %s, "
        "\"engine_s\": {",
        inputs.size(), n, best_plain, identical ? "true" : "false");
    for (std::size_t k = 0; k < thread_counts.size(); ++k) {
        std::printf("%s\"%u\": %.6f", k ? ", " : "", thread_counts[k], best[k]);
    }
    std::printf("}}\n");
    return identical ? 0 : 1;
}
