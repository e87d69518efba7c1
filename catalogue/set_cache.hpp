// A table of initialised element sets kept from one run to the next, so that
// a catalogue propagated again (or a set asked for again) is not initialised
// again. Process-wide, safe from any thread; a child made by fork starts
// with an empty table.
#pragma once

#include "catalogue.hpp"

namespace catalogue {

// Initialises one set, or copies what its initialisation gave before.
//
// Given:     input  the element set
// Returned:  set    what initialise_set(input, set) returns, the same bits
// Notes:  Keeps 4096 sets, in two slots for each hash of the input; a new
//         set takes the place of the less recently used of its two.
void initialise_set_kept(const ElementSetInput &input, InitialisedSet &set);

}  // namespace catalogue
