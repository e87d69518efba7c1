// The entry point of the fast-lanes shared object: the table of its vector
// evaluations (fast_lanes_vector.cpp, built for AVX-512 and for AVX2).
#include "fast_lanes_table.hpp"
#include "stop_check.hpp"

namespace orbit_model {

extern const int fast_avx512_width;
extern const int fast_avx2_width;
void propagate_pack_fast_avx512(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                                int lanes, const double *t, int instants, double *position,
                                double *velocity, int *error);
void propagate_pack_fast_avx2(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double *position,
                              double *velocity, int *error);

void propagate_rows_fast_avx512(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                                int lanes, const double *t, int instants, double scale,
                                double *const *position_rows, double *const *velocity_rows,
                                const int *lane_rows, long row_stride, int *error);
void propagate_rows_fast_avx2(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double scale,
                              double *const *position_rows, double *const *velocity_rows,
                              const int *lane_rows, long row_stride, int *error);

namespace {

// The loading binary's stop check: the calling thread's check is set there
// (stop_check.hpp), so the lanes here ask through it.
bool (*host_stop_requested)() = nullptr;

}  // namespace

bool stop_requested() {
    return host_stop_requested != nullptr && host_stop_requested();
}

}  // namespace orbit_model

// Given:     stop_requested  the loading binary's orbit_model::stop_requested
// Returned:  the table of the vector evaluations
extern "C" __attribute__((visibility("default"))) const orbit_model::FastLanesTable *
vantorel_fast_lanes_table_2(bool (*stop_requested)()) {
    orbit_model::host_stop_requested = stop_requested;
    static const orbit_model::FastLanesTable table{
        static_cast<int>(sizeof(orbit_model::SatelliteRecord)),
        orbit_model::propagate_pack_fast_avx512,
        orbit_model::propagate_rows_fast_avx512,
        orbit_model::fast_avx512_width,
        orbit_model::propagate_pack_fast_avx2,
        orbit_model::propagate_rows_fast_avx2,
        orbit_model::fast_avx2_width,
    };
    return &table;
}
