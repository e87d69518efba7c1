// A pack of satellites for the propagation formulas: every coefficient the
// formulas read, one lane value per field, filled from the lanes' records;
// and the propagation of a pack over instants. Shared by the exact and the
// vector evaluations; L supplies lane_get/lane_set (see lane_values.hpp).
#pragma once

#include "deep_space_terms.hpp"
#include "lane_packs.hpp"
#include "propagation_formulas.hpp"
#include "satellite_record.hpp"

namespace orbit_model::lanes {

// Near-Earth and common coefficients the formulas read, by record name.
// clang-format off
#define VANTOREL_PACK_FIELDS(X) \
    X(mean_anomaly) \
    X(m_rate) \
    X(arg_perigee) \
    X(argp_rate) \
    X(raan) \
    X(raan_rate) \
    X(raan_drag_coef) \
    X(drag_c1) \
    X(bstar) \
    X(drag_c4) \
    X(t2_coef) \
    X(argp_drag_coef) \
    X(eta) \
    X(m_drag_coef) \
    X(delta_m0) \
    X(drag_d2) \
    X(drag_d3) \
    X(drag_d4) \
    X(drag_c5) \
    X(sin_m0) \
    X(t3_coef) \
    X(t4_coef) \
    X(t5_coef) \
    X(mean_motion_brouwer) \
    X(eccentricity) \
    X(inclination) \
    X(axis_before_drag) \
    X(ke) \
    X(j2) \
    X(j3_over_j2) \
    X(earth_radius_km) \
    X(lp_ay_coef) \
    X(lp_l_coef) \
    X(sin_inclination) \
    X(cos_inclination) \
    X(con_3c2m1) \
    X(con_1mc2) \
    X(con_7c2m1)
// clang-format on

#define VANTOREL_DECLARE_LANE_FIELD(name) L name;

template <class L>
struct OrbitLanes {
    int simple_drag;
    char model_kind;
    int resonance;
    VANTOREL_PACK_FIELDS(VANTOREL_DECLARE_LANE_FIELD)
    LunarSolarPeriodics<L> periodics;
    SecularRates<L> rates;
    ResonanceTerms<L> resonance_terms;
};

// What the formulas leave of a propagation, per lane.
template <class L>
struct LaneScratch {
    L cur_semi_major_axis, cur_eccentricity, cur_inclination, cur_raan, cur_arg_perigee,
        cur_mean_anomaly, cur_mean_motion;
    L lp_ay_coef, lp_l_coef, con_3c2m1, con_1mc2, con_7c2m1;
    ResonanceState<L> resonance_state;
};

#undef VANTOREL_DECLARE_LANE_FIELD

template <class L>
const LunarSolarPeriodics<L> &lunar_solar_periodics_of(const OrbitLanes<L> &c) {
    return c.periodics;
}
template <class L>
const SecularRates<L> &secular_rates_of(const OrbitLanes<L> &c) {
    return c.rates;
}
template <class L>
const ResonanceTerms<L> &resonance_terms_of(const OrbitLanes<L> &c) {
    return c.resonance_terms;
}
template <class L>
ResonanceState<L> resonance_state_of(const LaneScratch<L> &s) {
    return s.resonance_state;
}
template <class L>
void keep_resonance_state(LaneScratch<L> &s, const ResonanceState<L> &state) {
    s.resonance_state = state;
}

// One field of every lane: from one record in every lane (a broadcast), or
// from each lane's record, lanes beyond `lanes` repeating lane 0.
template <class L, int W>
void load_field(L &into, const SatelliteRecord *const *records, int lanes, bool one_record,
                double SatelliteRecord::*field) {
    if (one_record) {
        into = L(records[0]->*field);
        return;
    }
    for (int k = 0; k < W; ++k) {
        lane_set(into, k, records[k < lanes ? k : 0]->*field);
    }
}

// Fills the pack from records[0 .. lanes).
template <class L, int W>
void load_pack(const SatelliteRecord *const *records, int lanes, OrbitLanes<L> &c,
               LaneScratch<L> &s) {
    const SatelliteRecord &first = *records[0];
    c.simple_drag = first.simple_drag;
    c.model_kind = first.model_kind;
    c.resonance = first.resonance;
    c.resonance_terms.resonance = first.resonance;
    bool one_record = true;
    for (int k = 1; k < lanes; ++k) {
        one_record = one_record && records[k] == records[0];
    }
    const auto load = [&](L &into, double SatelliteRecord::*field) {
        load_field<L, W>(into, records, lanes, one_record, field);
    };
#define VANTOREL_LOAD(name) load(c.name, &SatelliteRecord::name);
    VANTOREL_PACK_FIELDS(VANTOREL_LOAD)
#undef VANTOREL_LOAD
#define VANTOREL_LOAD(name) load(c.periodics.name, &SatelliteRecord::name);
    VANTOREL_LUNAR_SOLAR_PERIODIC_FIELDS(VANTOREL_LOAD)
#undef VANTOREL_LOAD
#define VANTOREL_LOAD(name) load(c.rates.name, &SatelliteRecord::name);
    VANTOREL_SECULAR_RATE_FIELDS(VANTOREL_LOAD)
#undef VANTOREL_LOAD
#define VANTOREL_LOAD(name) load(c.resonance_terms.name, &SatelliteRecord::name);
    VANTOREL_RESONANCE_FIELDS(VANTOREL_LOAD)
#undef VANTOREL_LOAD
    load(s.lp_ay_coef, &SatelliteRecord::lp_ay_coef);
    load(s.lp_l_coef, &SatelliteRecord::lp_l_coef);
    load(s.con_3c2m1, &SatelliteRecord::con_3c2m1);
    load(s.con_1mc2, &SatelliteRecord::con_1mc2);
    load(s.con_7c2m1, &SatelliteRecord::con_7c2m1);
    load(s.resonance_state.res_time, &SatelliteRecord::res_time);
    load(s.resonance_state.res_lambda, &SatelliteRecord::res_lambda);
    load(s.resonance_state.res_n, &SatelliteRecord::res_n);
}

// Leaves each lane's resonance integrator state in its record, lanes in
// order (the last lane of a record shared by several is the one it keeps).
template <class L>
void keep_pack_resonance(const LaneScratch<L> &s, SatelliteRecord *const *records, int count) {
    for (int k = 0; k < count; ++k) {
        records[k]->res_time = lane_get(s.resonance_state.res_time, k);
        records[k]->res_lambda = lane_get(s.resonance_state.res_lambda, k);
        records[k]->res_n = lane_get(s.resonance_state.res_n, k);
    }
}

// The loop the pack forms share: lanes in groups of W, each group's records
// loaded once, then every instant's states handed to
// store(i, first, count, p, v, codes) for lanes [first, first + count);
// when `keep` is not null, keep[k] (the record of lane k, or a copy of it)
// receives the lane's integrator state.
template <class L, int W, class Store>
void propagate_pack_each(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                         int lanes, const double *t, int instants, const Store &store) {
    for (int first = 0; first < lanes; first += W) {
        const int count = lanes - first < W ? lanes - first : W;
        OrbitLanes<L> c;
        LaneScratch<L> s;
        load_pack<L, W>(records + first, count, c, s);
        for (int i = 0; i < instants; ++i) {
            const double *row = t + static_cast<long>(i) * lanes + first;
            L times;
            for (int k = 0; k < W; ++k) {
                lane_set(times, k, row[k < count ? k : 0]);
            }
            L p[3] = {L(0.0), L(0.0), L(0.0)};
            L v[3] = {L(0.0), L(0.0), L(0.0)};
            L codes(0.0);
            propagate_formulas(c, s, times, p, v, codes);
            store(i, first, count, p, v, codes);
        }
        if (keep != nullptr && c.resonance != 0) {
            keep_pack_resonance(s, keep + first, count);
        }
    }
}

// propagate_pack (lane_packs.hpp) for one lane type of W lanes; more lanes
// than W go in groups of W. When `keep` is not null, keep[k] (the record
// of lane k, or a copy of it) receives the lane's integrator state.
template <class L, int W>
void propagate_pack_over(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                         int lanes, const double *t, int instants, double *position,
                         double *velocity, int *error) {
    propagate_pack_each<L, W>(
        records, keep, lanes, t, instants,
        [&](int i, int first, int count, const L(&p)[3], const L(&v)[3], const L &codes) {
            for (int k = 0; k < count; ++k) {
                const long at = static_cast<long>(i) * lanes + first + k;
                for (int axis = 0; axis < 3; ++axis) {
                    position[at * 3 + axis] = lane_get(p[axis], k);
                    velocity[at * 3 + axis] = lane_get(v[axis], k);
                }
                error[at] = static_cast<int>(lane_get(codes, k));
            }
        });
}

// propagate_pack_over with each lane's states written straight into rows
// of the caller's (see RowsPackFunction in fast_lanes_table.hpp): lane k's
// state at instant i, times `scale`, at position_rows[k] + i * row_stride
// (velocity_rows likewise) for i < lane_rows[k]; the error codes as
// propagate_pack_over writes them.
template <class L, int W>
void propagate_pack_rows_over(const SatelliteRecord *const *records, SatelliteRecord *const *keep,
                              int lanes, const double *t, int instants, double scale,
                              double *const *position_rows, double *const *velocity_rows,
                              const int *lane_rows, long row_stride, int *error) {
    propagate_pack_each<L, W>(
        records, keep, lanes, t, instants,
        [&](int i, int first, int count, const L(&p_km)[3], const L(&v_km)[3], const L &codes) {
            L p[3];
            L v[3];
            for (int axis = 0; axis < 3; ++axis) {
                p[axis] = p_km[axis] * scale;
                v[axis] = v_km[axis] * scale;
            }
            const long at_row = static_cast<long>(i) * row_stride;
            for (int k = 0; k < count; ++k) {
                error[static_cast<long>(i) * lanes + first + k] =
                    static_cast<int>(lane_get(codes, k));
                if (i >= lane_rows[first + k]) {
                    continue;
                }
                double *position = position_rows[first + k] + at_row;
                double *velocity = velocity_rows[first + k] + at_row;
                for (int axis = 0; axis < 3; ++axis) {
                    position[axis] = lane_get(p[axis], k);
                    velocity[axis] = lane_get(v[axis], k);
                }
            }
        });
}

}  // namespace orbit_model::lanes
