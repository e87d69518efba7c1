// Element sets written as the two lines of a TLE, for the tests of the orbit
// model, and the record each one initialises.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "orbit_model.hpp"

namespace orbit_model::test_sets {

struct ElementSet {
    const char *name;
    const char *line1;
    const char *line2;
};

// The initialised record of `set`; a set that does not initialise fails the
// calling test.
inline SatelliteRecord record_of(const ElementSet &set) {
    char line1[80];
    char line2[80];
    std::snprintf(line1, sizeof line1, "%s", set.line1);
    std::snprintf(line2, sizeof line2, "%s", set.line2);
    SatelliteRecord record{};
    EXPECT_EQ(parse_tle_lines(line1, line2, record), ParseStatus::initialised) << set.name;
    return record;
}

}  // namespace orbit_model::test_sets
