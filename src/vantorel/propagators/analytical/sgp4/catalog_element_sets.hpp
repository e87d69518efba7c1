// The element-set types a catalogue accepts, and the one function that reads
// an item of a catalogue into the engine's input.
#pragma once

#include "element_set_input.hpp"
#include "py_helpers.hpp"

namespace vantorel::catalog {

// The element-set types, held by the module (strong references).
struct ElementSetTypes {
    PyObject *tle_type = nullptr;
    PyObject *omm_type = nullptr;
};

// Imports the element-set types into `types`. Returns false with the import
// error set.
bool load_element_set_types(ElementSetTypes &types);

// For the module's garbage-collector slots.
int traverse_element_set_types(const ElementSetTypes &types, visitproc visit, void *arg);
void clear_element_set_types(ElementSetTypes &types);

// Reads one item of a catalogue.
//
// Given:     types  the accepted types
//            item   any object
// Returned:  input  the element set (copied out of the item)
//            result 1 read; 0 not an element set (no exception set; the caller
//                   names the item); -1 with an exception set
int read_element_set(const ElementSetTypes &types, PyObject *item,
                     catalogue::ElementSetInput &input);

// The slots of an extension module whose whole state is the element-set
// types (m_size sizeof(ElementSetTypes)) and whose runs use the worker pool:
// loading prepares the pool (see prepare_pool_module) and imports the types.
ElementSetTypes &element_set_types_of(PyObject *module);
int element_set_module_exec(PyObject *module);
int element_set_module_traverse(PyObject *module, visitproc visit, void *arg);
int element_set_module_clear(PyObject *module);
void element_set_module_free(void *module);

// Name of the accepted types, for messages.
inline constexpr const char *element_set_type_names = "TLE or OMM";

}  // namespace vantorel::catalog
