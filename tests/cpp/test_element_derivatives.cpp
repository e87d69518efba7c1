// The evaluation with derivatives by the elements: its values are those of
// the plain evaluation bit for bit (every coefficient initialisation derives,
// every state and error code over a run of instants), and its derivatives
// of the initialisation agree with differences of init_orbit itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "element_derivatives.hpp"
#include "element_set_lines.hpp"
#include "orbit_model.hpp"

namespace orbit_model {
namespace {

using test_sets::ElementSet;
using test_sets::record_of;

const ElementSet sets[] = {
    {"station", "1 25544U 98067A   24187.50000000  .00016717  00000-0  30035-3 0  9993",
     "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472450006"},
    {"heavy_drag", "1 90011U 26011A   26355.50000000  .00500000  00000-0  50000-2 0  9990",
     "2 90011  51.6000 100.0000 0010000  90.0000  10.0000 15.90000000 10000"},
    {"low_perigee", "1 90002U 26002B   26355.25000000  .00012345  00000-0  50000-4 0   129",
     "2 90002  63.0000  45.0000 0600000  90.0000  10.0000 14.90000000 12341"},
    {"sub_surface", "1 40004U 17004A   24187.50000000  .00000000  00000-0  00000-0 0  9998",
     "2 40004  30.0000  10.0000 1000000  90.0000 180.0000 16.50000000 10000"},
    {"navigation", "1 40003U 16003A   24187.50000000 -.00000050  00000-0  00000-0 0  9990",
     "2 40003  55.0000 120.0000 0050000  45.0000 200.0000  2.00560000 60007"},
    {"geostationary", "1 40001U 14001A   24187.50000000 -.00000120  00000-0  00000-0 0  9992",
     "2 40001   0.0500  75.0000 0002000 270.0000  15.0000  1.00273000 35002"},
    {"molniya", "1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
     "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002"},
};

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ElementDerivatives, CoefficientsHaveTheBitsOfInitOrbit) {
    for (const ElementSet &element_set : sets) {
        const SatelliteRecord record = record_of(element_set);
        DerivativeRecord derived;
        init_derivative_record(record, derived);
        EXPECT_EQ(derived.simple_drag, record.simple_drag) << element_set.name;
        EXPECT_EQ(derived.model_kind, record.model_kind) << element_set.name;
        EXPECT_EQ(derived.resonance, record.resonance) << element_set.name;
        // The state of the latest propagation (cur_*, and for deep space the
        // periodic coefficients of the perturbed inclination) is left to
        // propagation, which init_orbit runs once at the epoch.
        const char *propagation_fields[] = {"lp_ay_coef", "lp_l_coef", "con_3c2m1", "con_1mc2",
                                            "con_7c2m1"};
        const auto left_to_propagation = [&](const char *field) {
            if (std::strncmp(field, "cur_", 4) == 0) {
                return true;
            }
            for (const char *name : propagation_fields) {
                if (record.model_kind == 'd' && std::strcmp(field, name) == 0) {
                    return true;
                }
            }
            return false;
        };
#define VANTOREL_CHECK_VALUE(field)                                                              \
    if (!left_to_propagation(#field)) {                                                          \
        EXPECT_TRUE(same_bits(derived.field.v, record.field)) << element_set.name << " " #field; \
    }
#define VANTOREL_CHECK_CONSTANT(field) \
    EXPECT_TRUE(same_bits(derived.field, record.field)) << element_set.name << " " #field;
        VANTOREL_RECORD_VALUE_FIELDS(VANTOREL_CHECK_VALUE)
        VANTOREL_RECORD_CONSTANT_FIELDS(VANTOREL_CHECK_CONSTANT)
#undef VANTOREL_CHECK_VALUE
#undef VANTOREL_CHECK_CONSTANT
    }
}

TEST(ElementDerivatives, StatesAndErrorsHaveTheBitsOfPropagateOrbit) {
    // Forward, back past the epoch and forward again, so that the resonance
    // integrator both carries its state and restarts.
    const double minutes[] = {0.0, 10.0, 719.0, 721.0, 5000.0, 40000.0, -1500.0, 3.0, 90000.0};
    for (const ElementSet &set : sets) {
        SatelliteRecord record = record_of(set);
        DerivativeRecord derived;
        init_derivative_record(record, derived);
        for (const double t : minutes) {
            double r[3];
            double v[3];
            double r_derived[3];
            double v_derived[3];
            double jacobian[6][element_count];
            propagate_orbit(record, t, r, v);
            const int code = propagate_with_derivatives(derived, t, r_derived, v_derived, jacobian);
            ASSERT_EQ(code, record.error_code) << set.name << " at " << t;
            if (code != error_none && code != error_decayed) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_TRUE(same_bits(r_derived[axis], r[axis])) << set.name << " at " << t;
                EXPECT_TRUE(same_bits(v_derived[axis], v[axis])) << set.name << " at " << t;
            }
            for (const auto &row : jacobian) {
                for (const double value : row) {
                    EXPECT_TRUE(std::isfinite(value)) << set.name << " at " << t;
                }
            }
        }
    }
}

// The derivative of the un-Kozai mean motion and of the drag coefficient C1
// by the eccentricity and by B*, against central differences of init_orbit.
TEST(ElementDerivatives, InitialisationDerivativesMatchDifferences) {
    for (const ElementSet &set : sets) {
        const SatelliteRecord record = record_of(set);
        DerivativeRecord derived;
        init_derivative_record(record, derived);
        const double h = 1e-7;
        SatelliteRecord plus = record;
        SatelliteRecord minus = record;
        plus.eccentricity += h;
        minus.eccentricity -= h;
        init_orbit_from_record(plus);
        init_orbit_from_record(minus);
        const double dn_de = (plus.mean_motion_brouwer - minus.mean_motion_brouwer) / (2 * h);
        // Within 1e-6, or the rounding of the differences (1e-15 of the value over h).
        EXPECT_NEAR(derived.mean_motion_brouwer.d[1], dn_de,
                    1e-6 * std::fabs(dn_de) + 1e-15 * record.mean_motion_brouwer / h)
            << set.name;
        plus = record;
        minus = record;
        plus.bstar += h;
        minus.bstar -= h;
        init_orbit_from_record(plus);
        init_orbit_from_record(minus);
        const double dc1_db = (plus.drag_c1 - minus.drag_c1) / (2 * h);
        EXPECT_NEAR(derived.drag_c1.d[6], dc1_db,
                    1e-6 * std::fabs(dc1_db) + 1e-15 * std::fabs(record.drag_c1) / h)
            << set.name;
    }
}

}  // namespace
}  // namespace orbit_model
