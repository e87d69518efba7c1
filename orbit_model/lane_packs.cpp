// Packs of satellites: the exact evaluation over ExactLanes, and the choice
// of the fast evaluation by what the build holds and the processor runs.
#include "lane_packs.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "fast_lanes_loader.hpp"
#include "pack_formulas.hpp"

namespace orbit_model {

namespace {

// Chooses, once per process, which evaluation the fast precision runs, and sends pack calls to it
// or to the exact evaluation. The choice weighs the VANTOREL_FAST_PATH variable, the processor's
// instruction sets and whether the fast-lanes object could be opened, and falls back to exact. The
// result sits in one function-local static that the queries and the fast propagation calls read
// and that force_fast_path overwrites. Callers take the lane count from pack_width and then hand
// packs to one of the propagate functions.
constexpr int exact_width = 4;

// The exact evaluation: packs of 4 lanes (wider calls in groups of 4).
void propagate_pack_exact(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                          int lanes, const double *t, int instants, double *position,
                          double *velocity, int *error) {
    lanes::propagate_pack_over<lanes::ExactLanes<exact_width>, exact_width>(
        records, keep, lanes, t, instants, position, velocity, error);
}

// One selectable evaluation. The width belongs to the function beside it, so the members are
// replaced together, never singly.
struct FastPath {
    const char *name;
    PackFunction function;
    int width;
    RowsPackFunction rows;  // null for the exact evaluation
};

// An unknown name gives false, and so does a vector name on a processor family other than x86.
bool processor_runs(const char *name) {
    if (std::strcmp(name, "exact") == 0) {
        return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (std::strcmp(name, "avx512") == 0) {
        return __builtin_cpu_supports("avx512f");
    }
    if (std::strcmp(name, "avx2") == 0) {
        // AVX2 and FMA are separate processor features, so both are tested.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
#endif
    return false;
}

// The vector path of that name when the fast-lanes object holds it (the
// object is opened at the first such question), else the exact evaluation.
FastPath path_named(const char *name) {
    // Asking for "exact" or an unknown name leaves the shared object unopened.
    const bool vector = std::strcmp(name, "avx512") == 0 || std::strcmp(name, "avx2") == 0;
    const FastLanesTable *table = vector ? fast_lanes_table() : nullptr;
    if (table != nullptr && std::strcmp(name, "avx512") == 0) {
        return {"avx512", table->avx512, table->avx512_width, table->avx512_rows};
    }
    if (table != nullptr && std::strcmp(name, "avx2") == 0) {
        return {"avx2", table->avx2, table->avx2_width, table->avx2_rows};
    }
    // The name in the result tells callers what they got: one that differs from the name asked for
    // means the fallback was taken.
    return {"exact", propagate_pack_exact, exact_width, nullptr};
}

struct Choice {
    FastPath path;
    std::string reason;  // why the path is exact; "" for a vector path
};

// The path VANTOREL_FAST_PATH names when the processor runs it, else the
// widest one it runs.
Choice best_path() {
    const char *asked = std::getenv("VANTOREL_FAST_PATH");
    if (asked != nullptr && std::strcmp(asked, "exact") == 0) {
        return {path_named("exact"), "VANTOREL_FAST_PATH=exact asks for it"};
    }
    // A name that is unknown, unsupported or not loadable is no error; control drops to the
    // automatic choice below.
    if (asked != nullptr && processor_runs(asked)) {
        const FastPath path = path_named(asked);
        if (std::strcmp(path.name, asked) == 0) {
            return {path, ""};
        }
    }
    bool runs_vectors = false;
    // Widest first, since the first path that loads is returned.
    for (const char *name : {"avx512", "avx2"}) {
        if (processor_runs(name)) {
            runs_vectors = true;
            const FastPath path = path_named(name);
            if (std::strcmp(path.name, name) == 0) {
                return {path, ""};
            }
        }
    }
    if (!runs_vectors) {
        return {path_named("exact"), "the processor runs neither AVX-512F nor AVX2 with FMA"};
    }
    // The processor runs vectors but no vector path came back, so the loader supplies the reason.
    return {path_named("exact"), fast_lanes_load_failure()};
}

Choice &chosen() {
    // Initialised at the first call, so later changes to the environment variable have no effect.
    // The reference lets force_fast_path replace the value.
    static Choice choice = best_path();
    return choice;
}

FastPath &chosen_path() {
    return chosen().path;
}

}  // namespace

int pack_width(Precision precision) {
    return precision == Precision::fast ? chosen_path().width : exact_width;
}

const char *fast_path() {
    return chosen_path().name;
}

const char *fast_path_reason() {
    // The pointer refers to the stored string, so it holds only until force_fast_path replaces the
    // choice.
    return chosen().reason.c_str();
}

bool force_fast_path(const char *name) {
    const FastPath path = path_named(name);
    // The first test rejects names that fell back to exact, the second a path that loads but that
    // this processor cannot run: "avx512" on an AVX2-only machine fails here at the latest.
    if (std::strcmp(path.name, name) != 0 || !processor_runs(name)) {
        return false;
    }
    chosen() = {path, std::strcmp(name, "exact") == 0 ? "forced to exact" : ""};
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
    // The null keep argument means no record receives integrator state back.
    function(records, nullptr, lanes, t, instants, position, velocity, error);
}

void propagate_pack_keeping(Precision precision, SatelliteRecord *const *records, int lanes,
                            const double *t, int instants, double *position, double *velocity,
                            int *error) {
    const PackFunction function =
        precision == Precision::fast ? chosen_path().function : propagate_pack_exact;
    // The same pointers serve as input and as the records to update.
    function(records, records, lanes, t, instants, position, velocity, error);
}

bool propagate_pack_fast_rows(SatelliteRecord *const *records, int lanes, const double *t,
                              int instants, double scale, double *const *position_rows,
                              double *const *velocity_rows, const int *lane_rows, long row_stride,
                              int *error) {
    const RowsPackFunction rows = chosen_path().rows;
    // Tested before any output is touched, so the caller can still take propagate_pack_keeping
    // with the same arguments.
    if (rows == nullptr) {
        return false;
    }
    rows(records, records, lanes, t, instants, scale, position_rows, velocity_rows, lane_rows,
         row_stride, error);
    return true;
}

}  // namespace orbit_model
