// The numbers of a satellite record over a number type V: the fields that
// initialisation derives and propagation reads, by their SatelliteRecord
// names, so that the formulas written over a record serve both. The gravity
// constants and the terms that depend on the epoch alone stay double. Used
// with V a Dual (dual_values.hpp) to carry derivatives by the elements
// through initialisation and propagation.
#pragma once

#include <cstdint>

#include "deep_space_terms.hpp"

namespace orbit_model {

// clang-format off
#define VANTOREL_RECORD_VALUE_FIELDS(X) \
    X(lp_ay_coef) X(con_3c2m1) X(drag_c1) X(drag_c4) X(drag_c5) X(drag_d2) X(drag_d3) \
    X(drag_d4) X(delta_m0) X(eta) X(argp_rate) X(argp_drag_coef) X(sin_m0) X(t_since) \
    X(t2_coef) X(t3_coef) X(t4_coef) X(t5_coef) X(con_1mc2) X(con_7c2m1) X(m_rate) \
    X(raan_rate) X(lp_l_coef) X(m_drag_coef) X(raan_drag_coef) X(axis_before_drag) \
    X(sin_inclination) X(cos_inclination) \
    X(res_d2201) X(res_d2211) X(res_d3210) X(res_d3222) X(res_d4410) X(res_d4422) \
    X(res_d5220) X(res_d5232) X(res_d5421) X(res_d5433) X(ds_e_rate) X(res_del1) \
    X(res_del2) X(res_del3) X(ds_i_rate) X(ds_m_rate) X(ds_raan_rate) X(ds_argp_rate) \
    X(lp_e3) X(lp_ee2) X(lp_pe) X(lp_pgh) X(lp_ph) X(lp_pinc) X(lp_pl) \
    X(sun_se2) X(sun_se3) X(sun_sgh2) X(sun_sgh3) X(sun_sgh4) X(sun_sh2) X(sun_sh3) \
    X(sun_si2) X(sun_si3) X(sun_sl2) X(sun_sl3) X(sun_sl4) X(res_xfact) \
    X(moon_xgh2) X(moon_xgh3) X(moon_xgh4) X(moon_xh2) X(moon_xh3) X(moon_xi2) X(moon_xi3) \
    X(moon_xl2) X(moon_xl3) X(moon_xl4) X(res_lambda0) X(res_time) X(res_lambda) X(res_n) \
    X(semi_major_axis) X(perigee_alt) X(apogee_alt) X(nddot) X(ndot) X(bstar) \
    X(inclination) X(raan) X(eccentricity) X(arg_perigee) X(mean_motion) \
    X(mean_motion_brouwer) X(cur_semi_major_axis) X(cur_eccentricity) X(cur_inclination) \
    X(cur_raan) X(cur_arg_perigee) X(cur_mean_anomaly) X(cur_mean_motion) X(mean_anomaly)

#define VANTOREL_RECORD_CONSTANT_FIELDS(X) \
    X(gmst_epoch) X(moon_m0) X(sun_m0) X(minutes_per_tu) X(mu) X(earth_radius_km) X(ke) \
    X(j2) X(j3) X(j4) X(j3_over_j2)
// clang-format on

template <class V>
struct RecordValues {
    std::int32_t simple_drag;  // as SatelliteRecord
    char model_kind;
    char init_flag;
    std::int32_t resonance;
#define VANTOREL_DECLARE_VALUE(name) V name;
#define VANTOREL_DECLARE_CONSTANT(name) double name;
    VANTOREL_RECORD_VALUE_FIELDS(VANTOREL_DECLARE_VALUE)
    VANTOREL_RECORD_CONSTANT_FIELDS(VANTOREL_DECLARE_CONSTANT)
#undef VANTOREL_DECLARE_VALUE
#undef VANTOREL_DECLARE_CONSTANT
};

// The deep-space structs of a record of values, as record_terms.hpp gives
// them for a SatelliteRecord.
#define VANTOREL_COPY_FIELD(name) out.name = record.name;

template <class V>
LunarSolarPeriodics<V> lunar_solar_periodics_of(const RecordValues<V> &record) {
    LunarSolarPeriodics<V> out;
    VANTOREL_LUNAR_SOLAR_PERIODIC_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

template <class V>
SecularRates<V> secular_rates_of(const RecordValues<V> &record) {
    SecularRates<V> out;
    VANTOREL_SECULAR_RATE_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

template <class V>
ResonanceTerms<V> resonance_terms_of(const RecordValues<V> &record) {
    ResonanceTerms<V> out;
    out.resonance = record.resonance;
    VANTOREL_RESONANCE_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

#undef VANTOREL_COPY_FIELD

template <class V>
ResonanceState<V> resonance_state_of(const RecordValues<V> &record) {
    return {record.res_time, record.res_lambda, record.res_n};
}

template <class V>
void keep_resonance_state(RecordValues<V> &record, const ResonanceState<V> &state) {
    record.res_time = state.res_time;
    record.res_lambda = state.res_lambda;
    record.res_n = state.res_n;
}

}  // namespace orbit_model
