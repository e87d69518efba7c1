// The look of a satellite from a station: the exact model's TEME state at
// the instant, rotated into the ITRS, then into the station's east, north
// and up.
#include "sky.hpp"

#include <cmath>
#include <limits>

#include "instant_minutes.hpp"
#include "unit_conversions.hpp"

namespace passes {

namespace {

constexpr double seconds_per_day = 86400.0;
constexpr double degrees_per_radian = 180.0 / 3.14159265358979323846;
// Looks rotated at once: the arrays of one call stay on the stack.
constexpr std::size_t rotation_chunk = 64;

// NaN marks an instant without a state. It carries through the station subtraction and the dot
// products in Sky::look, so such a Look holds NaN instead of a plausible position.
void set_nan(double *values, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

// The horizontal distance is never negative, so atan2 stays within [-90, 90] and needs no
// division. East 3, north 4, up 5 gives a horizontal distance of 5 and an elevation of 45 degrees.
double elevation_deg(const Look &look) {
    const double horizontal = std::hypot(look.enu_m[0], look.enu_m[1]);
    return std::atan2(look.enu_m[2], horizontal) * degrees_per_radian;
}

// The time derivative of atan2(up, horizontal), in closed form from one look. With east 3, north
// 4, up 5 and only up changing, at 1 m/s, it is 5 / 50 = 0.1 rad/s, about 5.73 deg/s.
double elevation_rate_deg_s(const Look &look) {
    const double east = look.enu_m[0];
    const double north = look.enu_m[1];
    const double up = look.enu_m[2];
    const double horizontal = std::hypot(east, north);
    // Only the part of the horizontal velocity along the line of sight's ground direction changes
    // the distance; motion across it drops out.
    const double horizontal_rate =
        (east * look.enu_rate_m_s[0] + north * look.enu_rate_m_s[1]) / horizontal;
    const double rate = (look.enu_rate_m_s[2] * horizontal - up * horizontal_rate) /
                        (horizontal * horizontal + up * up);
    return rate * degrees_per_radian;
}

// East is the first argument, so zero is north and angles grow through east: due west gives -90,
// which becomes 270.
double azimuth_deg(const Look &look) {
    double azimuth = std::atan2(look.enu_m[0], look.enu_m[1]) * degrees_per_radian;
    if (azimuth < 0.0) {
        azimuth += 360.0;
    }
    // A tiny negative angle would come back as 360 itself.
    return azimuth >= 360.0 ? 0.0 : azimuth;
}

double range_m(const Look &look) {
    const double *enu = look.enu_m;
    return std::sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
}

// The station, window and orientation are kept by reference, like the set, so they too must
// outlive the sky.
Sky::Sky(const catalogue::InitialisedSet &set, const Station &station, const Window &window,
         const Orientation &orientation)
    : set_(set),
      record_(set.record),
      station_(station),
      window_(window),
      orientation_(orientation) {}

// Works through the offsets in chunks, 150 of them as 64, 64 and 22; a count of zero writes
// nothing.
void Sky::look(const double *offsets_s, std::size_t count, Look *looks) {
    for (std::size_t first = 0; first < count; first += rotation_chunk) {
        const std::size_t n = std::min(rotation_chunk, count - first);
        double jd1[rotation_chunk];
        double jd2[rotation_chunk];
        double r[3 * rotation_chunk];
        double v[3 * rotation_chunk];
        for (std::size_t k = 0; k < n; ++k) {
            // The UTC date of the offset: whole days into the first part.
            const double offset = offsets_s[first + k];
            // Rounding down keeps the remainder in the day non-negative: 90000 s is 1 day and 3600
            // s, -3600 s is -1 day and 82800 s.
            const double days = std::floor(offset / seconds_per_day);
            jd1[k] = window_.start_jd1 + days;
            jd2[k] = window_.start_jd2 + (offset - days * seconds_per_day) / seconds_per_day;
            const double minutes = catalogue::minutes_between(jd1[k], jd2[k], set_.record.jd_epoch,
                                                              set_.record.jd_epoch_frac);
            double *position = r + 3 * k;
            double *velocity = v + 3 * k;
            // The finiteness test is needed beside the range test, since a NaN compares false with
            // the limit and would reach the model.
            if (!set_.initialised || !std::isfinite(minutes) ||
                std::fabs(minutes) > orbit_model::max_propagation_minutes) {
                set_nan(position, 3);
                set_nan(velocity, 3);
                continue;
            }
            double position_km[3];
            double velocity_km_s[3];
            orbit_model::propagate_orbit(record_, minutes, position_km, velocity_km_s);
            // Read before the next propagation, which reuses the same record.
            const int code = record_.error_code;
            // A decayed satellite keeps the state the model computed.
            if (code != orbit_model::error_none && code != orbit_model::error_decayed) {
                set_nan(position, 3);
                set_nan(velocity, 3);
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                position[axis] = position_km[axis] * units::metres_per_km;
                velocity[axis] = velocity_km_s[axis] * units::metres_per_km;
            }
        }
        vantorel::frames::EarthRotation rotation;
        rotation.ut1_jd1 = jd1;
        rotation.ut1_jd2 = jd2;
        rotation.table = orientation_.table;
        rotation.radians_per_pole_unit = orientation_.radians_per_pole_unit;
        vantorel::frames::StateArrays states;
        states.sets = 1;
        states.instants = n;
        states.r = r;
        states.v = v;
        // Input and output are the same arrays: after the call r and v hold ITRS values, which the
        // loop below relies on.
        states.r_out = r;
        states.v_out = v;
        vantorel::frames::teme_to_itrs_block(rotation, states, 0, n);
        for (std::size_t k = 0; k < n; ++k) {
            Look &look = looks[first + k];
            const double relative[3] = {r[3 * k] - station_.itrs_m[0],
                                        r[3 * k + 1] - station_.itrs_m[1],
                                        r[3 * k + 2] - station_.itrs_m[2]};
            for (int row = 0; row < 3; ++row) {
                const double *axis = station_.east_north_up[row];
                look.enu_m[row] =
                    relative[0] * axis[0] + relative[1] * axis[1] + relative[2] * axis[2];
                // The station is fixed in the ITRS, so its velocity there is zero and nothing is
                // subtracted.
                look.enu_rate_m_s[row] =
                    v[3 * k] * axis[0] + v[3 * k + 1] * axis[1] + v[3 * k + 2] * axis[2];
            }
        }
    }
}

Look Sky::look(double offset_s) {
    Look result;
    look(&offset_s, 1, &result);
    return result;
}

double Sky::elevation_deg(double offset_s) {
    // The qualifier is needed because the member of the same name hides the free function.
    return passes::elevation_deg(look(offset_s));
}

}  // namespace passes
