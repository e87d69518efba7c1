// The sky of one satellite from one station: its east, north and up from the
// station at offsets from the window's start, and the elevation and its rate.
#pragma once

#include <cstddef>

#include "pass_search.hpp"

namespace passes {

// What the station sees at one instant: the satellite's east, north, up (m)
// and their rates (m/s). NaN where the set has no state.
struct Look {
    double enu_m[3];
    double enu_rate_m_s[3];
};

// Elevation (deg, above the station's horizon plane) and its rate (deg/s).
double elevation_deg(const Look &look);
double elevation_rate_deg_s(const Look &look);
// Azimuth (deg from north through east, [0, 360)) and range (m).
double azimuth_deg(const Look &look);
double range_m(const Look &look);

class Sky {
  public:
    // The set must outlive the sky; its record is copied (the model writes
    // into the record it propagates).
    Sky(const catalogue::InitialisedSet &set, const Station &station, const Window &window,
        const Orientation &orientation);

    // Looks at `count` offsets (s) from the window's start.
    void look(const double *offsets_s, std::size_t count, Look *looks);
    Look look(double offset_s);
    double elevation_deg(double offset_s);

  private:
    const catalogue::InitialisedSet &set_;
    orbit_model::SatelliteRecord record_;
    const Station &station_;
    const Window &window_;
    const Orientation &orientation_;
};

}  // namespace passes
