// The deep-space terms of one SatelliteRecord as the propagation formulas
// take them: the small structs of deep_space_terms.hpp filled from the
// record's fields of the same names, and the resonance integrator's state
// read from and kept in the record.
#pragma once

#include "deep_space_terms.hpp"
#include "satellite_record.hpp"

namespace orbit_model {

#define VANTOREL_COPY_FIELD(name) out.name = record.name;

inline LunarSolarPeriodics<double> lunar_solar_periodics_of(const SatelliteRecord &record) {
    LunarSolarPeriodics<double> out;
    VANTOREL_LUNAR_SOLAR_PERIODIC_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

inline SecularRates<double> secular_rates_of(const SatelliteRecord &record) {
    SecularRates<double> out;
    VANTOREL_SECULAR_RATE_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

inline ResonanceTerms<double> resonance_terms_of(const SatelliteRecord &record) {
    ResonanceTerms<double> out;
    out.resonance = record.resonance;
    VANTOREL_RESONANCE_FIELDS(VANTOREL_COPY_FIELD)
    return out;
}

#undef VANTOREL_COPY_FIELD

inline ResonanceState<double> resonance_state_of(const SatelliteRecord &record) {
    return {record.res_time, record.res_lambda, record.res_n};
}

inline void keep_resonance_state(SatelliteRecord &record, const ResonanceState<double> &state) {
    record.res_time = state.res_time;
    record.res_lambda = state.res_lambda;
    record.res_n = state.res_n;
}

}  // namespace orbit_model
