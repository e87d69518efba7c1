// The input of one element set of a catalogue, as the engine reads it: copied
// out of the caller's objects before any propagation starts, so that workers
// never touch them.
#pragma once

#include <cstddef>

#include "orbit_model.hpp"

namespace catalogue {

// Bytes of each TLE line buffer: a line of at most 69 characters and its NUL.
inline constexpr std::size_t tle_line_size = 70;

// How an element set is given.
enum class ElementSetKind {
    tle_lines,      // the two lines of a two-line element set
    mean_elements,  // mean elements as numbers (an orbit mean-elements message)
};

struct ElementSetInput {
    ElementSetKind kind = ElementSetKind::tle_lines;
    // tle_lines: the two lines, each NUL-terminated within its buffer.
    char line1[tle_line_size] = {};
    char line2[tle_line_size] = {};
    // mean_elements: the numbers.
    orbit_model::MeanElementSet elements;
};

}  // namespace catalogue
