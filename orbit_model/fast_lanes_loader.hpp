// Opening the fast-lanes shared object, once, at the first use of the fast
// precision.
#pragma once

#include "fast_lanes_table.hpp"

namespace orbit_model {

// The table of the fast-lanes object, or null when the build has none or
// the object cannot be opened (SLEEF missing, say).
//
// Returned:  the table, valid for the life of the process, or nullptr
// Notes:  The object is looked for beside the binary that holds the orbit
//         model (the installed extension modules), then where the build
//         made it. Thread-safe; the search happens once.
const FastLanesTable *fast_lanes_table();

// Why fast_lanes_table() is null ("" when it is not): the build has no fast
// lanes, or the loader's message when the object could not be opened.
const char *fast_lanes_load_failure();

}  // namespace orbit_model
