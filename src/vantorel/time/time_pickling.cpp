// Pickling a Time: its exact two-part Julian dates, scale and format, and
// the class method that rebuilds it from them.
#include "time_module.hpp"

namespace vantorel::time_module {

namespace {

constexpr const char *parts_length_message = "jd1 and jd2 differ in length";

}  // namespace

// Rebuilds a Time from the tuple time_reduce wrote. The scale and format names go through
// parse_choice, the same check the constructor uses, so an unknown name raises ValueError before
// any array is read.
PyObject *time_from_parts(PyObject *cls, PyObject *args) {
    PyObject *jd1_object, *jd2_object;
    const char *scale_name, *format_name;
    if (!PyArg_ParseTuple(args, "OOss:_from_parts", &jd1_object, &jd2_object, &scale_name,
                          &format_name)) {
        return nullptr;
    }
    OwnedRef scale_text(PyUnicode_FromString(scale_name));
    OwnedRef format_text(PyUnicode_FromString(format_name));
    int scale, format;
    if (!scale_text || !format_text ||
        !parse_choice(scale_text.get(), scale_names, scale_count, scale_choices_message, scale) ||
        !parse_choice(format_text.get(), format_names, format_count, format_choices_message,
                      format)) {
        return nullptr;
    }
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls);
    NumpyCalls &numpy = state_of_type(type)->numpy;
    std::vector<double> jd1, jd2;
    OwnedRef jd1_array = one_dimensional_array(numpy, jd1_object);
    // Skipped when jd1 failed, so the first exception stays set and the single null test below
    // covers both arrays.
    OwnedRef jd2_array = jd1_array ? one_dimensional_array(numpy, jd2_object) : OwnedRef();
    if (!jd2_array || !copy_doubles(numpy, jd1_array.get(), jd1) ||
        !copy_doubles(numpy, jd2_array.get(), jd2)) {
        return nullptr;
    }
    if (jd1.size() != jd2.size()) {
        return py::fail(PyExc_ValueError, parts_length_message);
    }
    // The pairs are taken as they are, without the normalise_days the readers apply, so this step
    // does not round or move any day between jd1 and jd2.
    std::vector<SplitJd> instants(jd1.size());
    for (size_t i = 0; i < jd1.size(); i++) {
        instants[i] = SplitJd{jd1[i], jd2[i]};
    }
    return make_time(type, instants, scale, format).release();
}

PyObject *time_reduce(PyObject *self, PyObject *) {
    const TimeObject *time = as_time(self);
    // Looked up on the instance's own type, so a subclass instance is rebuilt through its own
    // class.
    OwnedRef from_parts(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), "_from_parts"));
    OwnedRef jd1(jd1_array(time));
    OwnedRef jd2(jd2_array(time));
    if (!from_parts || !jd1 || !jd2) {
        return nullptr;
    }
    // Scale and format travel as names, not as enum numbers, so a stored pickle does not depend on
    // the order of the name tables.
    return Py_BuildValue("O(OOss)", from_parts.get(), jd1.get(), jd2.get(),
                         scale_names[time->scale], format_names[time->format]);
}

}  // namespace vantorel::time_module
