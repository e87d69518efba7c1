// Reading the items of a catalogue: TLE instances give their two line buffers.
#include "catalog_element_sets.hpp"

#include <cstring>

#include "tle_record_layout.hpp"

namespace vantorel::catalog {

namespace {

constexpr const char *tle_module_name = "vantorel.propagators.analytical.sgp4.tle";
constexpr const char *tle_layout_message =
    "%s.TLE has instances of %zd bytes, not the %zu of the layout this module reads";

static_assert(tle_record::line_size == catalogue::tle_line_size, "TLE line buffers of 70 bytes");

void copy_line(PyObject *tle, std::size_t offset, char (&line)[catalogue::tle_line_size]) {
    std::memcpy(line, reinterpret_cast<const char *>(tle) + offset, catalogue::tle_line_size);
    line[catalogue::tle_line_size - 1] = '\0';
}

}  // namespace

bool load_element_set_types(ElementSetTypes &types) {
    py::OwnedRef module(PyImport_ImportModule(tle_module_name));
    if (!module) {
        return false;
    }
    py::OwnedRef tle_type(PyObject_GetAttrString(module.get(), "TLE"));
    if (!tle_type) {
        return false;
    }
    if (!PyType_Check(tle_type.get())) {
        PyErr_Format(PyExc_TypeError, "%s.TLE is not a type", tle_module_name);
        return false;
    }
    const Py_ssize_t size = reinterpret_cast<PyTypeObject *>(tle_type.get())->tp_basicsize;
    if (size != static_cast<Py_ssize_t>(tle_record::instance_size)) {
        PyErr_Format(PyExc_ImportError, tle_layout_message, tle_module_name, size,
                     tle_record::instance_size);
        return false;
    }
    Py_XSETREF(types.tle_type, tle_type.release());
    return true;
}

int traverse_element_set_types(const ElementSetTypes &types, visitproc visit, void *arg) {
    Py_VISIT(types.tle_type);
    return 0;
}

void clear_element_set_types(ElementSetTypes &types) {
    Py_CLEAR(types.tle_type);
}

int read_element_set(const ElementSetTypes &types, PyObject *item,
                     catalogue::ElementSetInput &input) {
    if (PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject *>(types.tle_type))) {
        input.kind = catalogue::ElementSetKind::tle_lines;
        copy_line(item, tle_record::line1_offset, input.line1);
        copy_line(item, tle_record::line2_offset, input.line2);
        return 1;
    }
    return 0;
}

}  // namespace vantorel::catalog
