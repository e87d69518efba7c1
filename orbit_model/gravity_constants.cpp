// The WGS-72 gravity constant set of the orbit model.
#include <cmath>

#include "satellite_record.hpp"

namespace orbit_model {

// The WGS-72 constants.
//
// Returned:  the eight constants. R^3/mu is the double 650942.9922085947
//            (what (R*R)*R/mu gives for R = 6378.135 km, mu = 398600.8
//            km^3/s^2); ke = 60/sqrt(R^3/mu) = 0.07436691613317342 ER^1.5/min
//            and minutes_per_tu = 1/ke = 13.446839696959309 are formed from
//            it in double precision. J3/J2 is the double quotient of the two
//            harmonics, written out.
GravityConstants wgs72_constants() {
    GravityConstants constants{};
    constants.mu = 398600.8;
    constants.earth_radius_km = 6378.135;
    constants.ke = 60.0 / std::sqrt(650942.9922085947);
    constants.minutes_per_tu = 1.0 / constants.ke;
    constants.j2 = 0.001082616;
    constants.j3 = -2.53881e-6;
    constants.j4 = -1.65597e-6;
    constants.j3_over_j2 = -0.002345069720011528;
    return constants;
}

}  // namespace orbit_model
