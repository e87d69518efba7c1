// Packs of satellites: the exact evaluation over ExactLanes, and the choice
// of the fast evaluation by what the build holds and the processor runs.
#include "lane_packs.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pack_formulas.hpp"

namespace orbit_model {

#ifdef VANTOREL_FAST_LANES
extern const int fast_avx512_width;
extern const int fast_avx2_width;
void propagate_pack_fast_avx512(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                                int lanes, const double *t, int instants, double *position,
                                double *velocity, int *error);
void propagate_pack_fast_avx2(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double *position,
                              double *velocity, int *error);
#endif

namespace {

constexpr int exact_width = 4;

using PackFunction = void (*)(const SatelliteRecord *const *, SatelliteRecord *const *, int,
                              const double *, int, double *, double *, int *);

// The exact evaluation: packs of 4 lanes (wider calls in groups of 4).
void propagate_pack_exact(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                          int lanes, const double *t, int instants, double *position,
                          double *velocity, int *error) {
    lanes::propagate_pack_over<lanes::ExactLanes<exact_width>, exact_width>(
        records, keep, lanes, t, instants, position, velocity, error);
}

struct FastPath {
    const char *name;
    PackFunction function;
    int width;
};

bool processor_runs(const char *name) {
    if (std::strcmp(name, "exact") == 0) {
        return true;
    }
#if defined(VANTOREL_FAST_LANES) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (std::strcmp(name, "avx512") == 0) {
        return __builtin_cpu_supports("avx512f");
    }
    if (std::strcmp(name, "avx2") == 0) {
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
#endif
    return false;
}

FastPath path_named(const char *name) {
#ifdef VANTOREL_FAST_LANES
    if (std::strcmp(name, "avx512") == 0) {
        return {"avx512", propagate_pack_fast_avx512, fast_avx512_width};
    }
    if (std::strcmp(name, "avx2") == 0) {
        return {"avx2", propagate_pack_fast_avx2, fast_avx2_width};
    }
#endif
    (void)name;
    return {"exact", propagate_pack_exact, exact_width};
}

// The path VANTOREL_FAST_PATH names when the processor runs it, else the
// widest one it runs.
FastPath best_path() {
    const char *asked = std::getenv("VANTOREL_FAST_PATH");
    if (asked != nullptr && processor_runs(asked)) {
        const FastPath path = path_named(asked);
        if (std::strcmp(path.name, asked) == 0) {
            return path;
        }
    }
    for (const char *name : {"avx512", "avx2"}) {
        if (processor_runs(name)) {
            return path_named(name);
        }
    }
    return path_named("exact");
}

FastPath &chosen_path() {
    static FastPath path = best_path();
    return path;
}

}  // namespace

int pack_width(Precision precision) {
    return precision == Precision::fast ? chosen_path().width : exact_width;
}

const char *fast_path() {
    return chosen_path().name;
}

bool force_fast_path(const char *name) {
    const FastPath path = path_named(name);
    if (std::strcmp(path.name, name) != 0 || !processor_runs(name)) {
        return false;
    }
    chosen_path() = path;
    return true;
}

bool same_kind(const SatelliteRecord &a, const SatelliteRecord &b) {
    return a.model_kind == b.model_kind && a.simple_drag == b.simple_drag &&
           a.resonance == b.resonance;
}

void propagate_pack(Precision precision, const SatelliteRecord *const *records, int lanes,
                    const double *t, int instants, double *position, double *velocity, int *error) {
    const PackFunction function =
        precision == Precision::fast ? chosen_path().function : propagate_pack_exact;
    function(records, nullptr, lanes, t, instants, position, velocity, error);
}

void propagate_pack_keeping(Precision precision, SatelliteRecord *const *records, int lanes,
                            const double *t, int instants, double *position, double *velocity,
                            int *error) {
    const PackFunction function =
        precision == Precision::fast ? chosen_path().function : propagate_pack_exact;
    function(records, records, lanes, t, instants, position, velocity, error);
}

}  // namespace orbit_model
