// The entry point of the fast-lanes shared object: the table of its vector
// evaluations (fast_lanes_avx512.cpp, fast_lanes_avx2.cpp).
#include "fast_lanes_table.hpp"

namespace orbit_model {

extern const int fast_avx512_width;
extern const int fast_avx2_width;
void propagate_pack_fast_avx512(const SatelliteRecord *const *records, int lanes, const double *t,
                                int instants, double *position, double *velocity, int *error);
void propagate_pack_fast_avx2(const SatelliteRecord *const *records, int lanes, const double *t,
                              int instants, double *position, double *velocity, int *error);

}  // namespace orbit_model

extern "C" __attribute__((visibility("default"))) const orbit_model::FastLanesTable *
vantorel_fast_lanes_table() {
    static const orbit_model::FastLanesTable table{
        static_cast<int>(sizeof(orbit_model::SatelliteRecord)),
        orbit_model::propagate_pack_fast_avx512,
        orbit_model::fast_avx512_width,
        orbit_model::propagate_pack_fast_avx2,
        orbit_model::fast_avx2_width,
    };
    return &table;
}
