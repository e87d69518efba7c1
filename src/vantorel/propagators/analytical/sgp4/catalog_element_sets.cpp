// Reading the items of a catalogue: TLE instances give their two line buffers,
// OMM instances their mean elements as numbers.
#include "catalog_element_sets.hpp"

#include <climits>

#include "process_pool.hpp"
#include "tle_record_layout.hpp"

namespace vantorel::catalog {

namespace {

constexpr const char *tle_module_name = "vantorel.propagators.analytical.sgp4.tle";
constexpr const char *tle_layout_message =
    "%s.TLE has instances of %zd bytes, fewer than the %zu of the layout this module reads";

constexpr const char *omm_module_name = "vantorel.propagators.analytical.sgp4.omm";
// What an OMM hands the catalogue: (year, day of year, mean motion,
// eccentricity, inclination, node, argument of pericentre, mean anomaly, B*,
// first and second derivative terms, ephemeris type, catalogue number).
constexpr const char *omm_elements_attribute = "_mean_element_set";
constexpr Py_ssize_t omm_element_count = 13;
constexpr const char *omm_elements_message =
    "%.200s._mean_element_set is not a tuple of 13 numbers";

static_assert(tle_record::line_size == catalogue::tle_line_size, "TLE line buffers of 70 bytes");

// An int-sized whole number of a tuple; false with the exception set.
bool read_int(PyObject *values, Py_ssize_t index, long lowest, long highest, long &value) {
    value = PyLong_AsLong(PyTuple_GET_ITEM(values, index));
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (value < lowest || value > highest) {
        PyErr_Format(PyExc_OverflowError, "OMM mean element %zd (%ld) is out of range", index,
                     value);
        return false;
    }
    return true;
}

bool read_double(PyObject *values, Py_ssize_t index, double &value) {
    value = PyFloat_AsDouble(PyTuple_GET_ITEM(values, index));
    return !(value == -1.0 && PyErr_Occurred());
}

// The mean elements of an OMM instance; false with the exception set.
bool read_mean_elements(PyObject *omm, orbit_model::MeanElementSet &elements) {
    const py::OwnedRef values(PyObject_GetAttrString(omm, omm_elements_attribute));
    if (!values) {
        return false;
    }
    if (!PyTuple_Check(values.get()) || PyTuple_GET_SIZE(values.get()) != omm_element_count) {
        PyErr_Format(PyExc_TypeError, omm_elements_message, Py_TYPE(omm)->tp_name);
        return false;
    }
    PyObject *v = values.get();
    long year = 0;
    long ephemeris_type = 0;
    long catalog_number = 0;
    elements.epoch_form = orbit_model::EpochForm::day_of_year;
    if (!read_int(v, 0, INT_MIN, INT_MAX, year) || !read_double(v, 1, elements.epoch_days) ||
        !read_double(v, 2, elements.mean_motion) || !read_double(v, 3, elements.eccentricity) ||
        !read_double(v, 4, elements.inclination) || !read_double(v, 5, elements.raan) ||
        !read_double(v, 6, elements.arg_perigee) || !read_double(v, 7, elements.mean_anomaly) ||
        !read_double(v, 8, elements.bstar) || !read_double(v, 9, elements.ndot) ||
        !read_double(v, 10, elements.nddot) || !read_int(v, 11, INT_MIN, INT_MAX, ephemeris_type) ||
        !read_int(v, 12, LONG_MIN, LONG_MAX, catalog_number)) {
        return false;
    }
    elements.epoch_year = static_cast<int>(year);
    elements.ephemeris_type = static_cast<int>(ephemeris_type);
    elements.catalog_number = catalog_number;
    return true;
}

// Imports `module_name`.`type_name` into `slot`; false with the error set.
bool load_type(const char *module_name, const char *type_name, PyObject *&slot) {
    py::OwnedRef module(PyImport_ImportModule(module_name));
    if (!module) {
        return false;
    }
    py::OwnedRef type(PyObject_GetAttrString(module.get(), type_name));
    if (!type) {
        return false;
    }
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type", module_name, type_name);
        return false;
    }
    Py_XSETREF(slot, type.release());
    return true;
}

}  // namespace

bool load_element_set_types(ElementSetTypes &types) {
    if (!load_type(tle_module_name, "TLE", types.tle_type)) {
        return false;
    }
    // The TLE's line buffers are read in place: its instances must hold the
    // layout this module was built against. Larger instances (a TLE built
    // with more fields after the lines) are taken, as the propagator takes
    // them, which has warned of the size already when it was imported first.
    const Py_ssize_t size = reinterpret_cast<PyTypeObject *>(types.tle_type)->tp_basicsize;
    if (size < static_cast<Py_ssize_t>(tle_record::instance_size)) {
        PyErr_Format(PyExc_ImportError, tle_layout_message, tle_module_name, size,
                     tle_record::instance_size);
        return false;
    }
    return load_type(omm_module_name, "OMM", types.omm_type);
}

int traverse_element_set_types(const ElementSetTypes &types, visitproc visit, void *arg) {
    Py_VISIT(types.tle_type);
    Py_VISIT(types.omm_type);
    return 0;
}

void clear_element_set_types(ElementSetTypes &types) {
    Py_CLEAR(types.tle_type);
    Py_CLEAR(types.omm_type);
}

int read_element_set(const ElementSetTypes &types, PyObject *item,
                     catalogue::ElementSetInput &input) {
    if (PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject *>(types.tle_type))) {
        input.kind = catalogue::ElementSetKind::tle_lines;
        tle_record::copy_line(item, tle_record::line1_offset, input.line1);
        tle_record::copy_line(item, tle_record::line2_offset, input.line2);
        return 1;
    }
    if (PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject *>(types.omm_type))) {
        input.kind = catalogue::ElementSetKind::mean_elements;
        return read_mean_elements(item, input.elements) ? 1 : -1;
    }
    return 0;
}

ElementSetTypes &element_set_types_of(PyObject *module) {
    return *static_cast<ElementSetTypes *>(PyModule_GetState(module));
}

int element_set_module_exec(PyObject *module) {
    return py::prepare_pool_module() && load_element_set_types(element_set_types_of(module)) ? 0
                                                                                             : -1;
}

int element_set_module_traverse(PyObject *module, visitproc visit, void *arg) {
    return traverse_element_set_types(element_set_types_of(module), visit, arg);
}

int element_set_module_clear(PyObject *module) {
    clear_element_set_types(element_set_types_of(module));
    return 0;
}

void element_set_module_free(void *module) {
    element_set_module_clear(static_cast<PyObject *>(module));
}

}  // namespace vantorel::catalog
