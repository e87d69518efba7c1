// The orbit model of an earlier commit, for lanes_bench to measure today's
// against in the same run. Compiled with that commit's orbit_model/ headers
// and its sources renamed into namespace orbit_model_baseline (meson option
// lanes_baseline_dir, set by bench/lanes_run), so both models link into one
// program.
#include <cstring>

#include "orbit_model.hpp"  // the earlier commit's header, namespace renamed

namespace lanes_baseline {

// A record of the earlier model, initialised from two TLE lines.
void *make_record(const char *line1, const char *line2) {
    char l1[80] = {};
    char l2[80] = {};
    std::strncpy(l1, line1, 79);
    std::strncpy(l2, line2, 79);
    auto *record = new orbit_model::SatelliteRecord{};
    orbit_model::parse_tle_lines(l1, l2, *record);
    return record;
}

// Propagates the record at `count` instants (minutes since epoch), one call
// after the other; returns the sum of the x coordinates, so that nothing is
// optimised away.
double propagate_cycle(void *record, const double *t, int count) {
    auto &r = *static_cast<orbit_model::SatelliteRecord *>(record);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        double p[3];
        double v[3];
        orbit_model::propagate_orbit(r, t[i], p, v);
        sum += p[0];
    }
    return sum;
}

}  // namespace lanes_baseline
