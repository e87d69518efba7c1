// The function object of `propagate_tle`: its type, its vectorcall entry,
// its attributes (name, code object, globals...) and its code objects, which
// also give the profile events their frames.
#include "function_object.hpp"

#include <structmember.h>

#include <cstddef>
#include <iterator>

#include "batch_driver.hpp"
#include "module_state.hpp"
#include "propagate_function.hpp"

namespace vantorel::sgp4imp {

namespace {

// Serves as `__name__`, `__qualname__` and the code object's name. `__reduce__` returns the
// qualified name, so pickles resolve only while the module exposes the function under this exact
// name.
constexpr const char *function_name = "propagate_tle";
constexpr const char *function_doc =
    "propagate_tle(Time time, TLE tle) -> tuple[ndarray[double], 2]";
constexpr const char *return_annotation = "tuple[ndarray[double], 2]";
constexpr const char *driver_name = "c_propagate_TLE";
// PyType_FromSpec splits this at the last dot: the type's `__name__` becomes compiled_function and
// its `__module__` the part before it.
constexpr const char *function_type_name =
    "vantorel.propagators.analytical.sgp4.sgp4imp.compiled_function";

// Every PyObject pointer here is a strong reference, set once at creation and dropped by
// function_clear. A new field must also be set in create_propagate_tle_function, cleared there
// and, if it can take part in a cycle, visited by function_traverse.
struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *name;
    PyObject *qualname;
    PyObject *module_name;
    PyObject *doc;
    PyObject *annotations;
    PyObject *code;
    PyObject *globals;
};

// The code object and globals are lent, not given: the references held by the function object
// cover the call.
PyObject *propagate_tle_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                   PyObject *kwnames) {
    const FunctionObject *function = reinterpret_cast<FunctionObject *>(callable);
    return call_propagate_tle(function->code, function->globals, args, nargsf, kwnames);
}

int function_traverse(PyObject *self, visitproc visit, void *arg) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    // An instance of a heap type owns a reference to its type, so the collector must be told of
    // it. The name, qualified name, module name and doc are plain strings, which cannot form a
    // cycle, and are left out.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(function->annotations);
    Py_VISIT(function->code);
    Py_VISIT(function->globals);
    return 0;
}

// Runs from the collector and again from function_dealloc. Py_CLEAR nulls a field before dropping
// its reference, so a second pass does nothing.
int function_clear(PyObject *self) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    Py_CLEAR(function->name);
    Py_CLEAR(function->qualname);
    Py_CLEAR(function->module_name);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->annotations);
    Py_CLEAR(function->code);
    Py_CLEAR(function->globals);
    return 0;
}

// The order matters: the type is read while the object still exists, untracking keeps the
// collector away from half-cleared fields, and the type's reference goes last, after the memory is
// freed.
void function_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    function_clear(self);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

PyObject *function_repr(PyObject *self) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    return PyUnicode_FromFormat("<compiled function %U at %p>", function->qualname, self);
}

// Getters of the attributes; `closure` is the offset of the member.
PyObject *get_member(PyObject *self, void *closure) {
    const std::size_t offset = reinterpret_cast<std::size_t>(closure);
    PyObject *value = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + offset);
    // A null field, as function_clear leaves it, reads as None.
    return Py_NewRef(value != nullptr ? value : Py_None);
}

PyObject *get_none(PyObject *, void *) {
    Py_RETURN_NONE;
}

// Pickles (and copies) by reference: the qualified name, found again in the
// module named by __module__, like a Python function.
PyObject *function_reduce(PyObject *self, PyObject *) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    return Py_NewRef(function->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", py::guarded<function_reduce>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Packs a field's offset into the closure pointer that get_member unpacks. Only PyObject pointer
// fields may be named, since get_member reads the slot as one; vectorcall may not.
#define FUNCTION_MEMBER(field) reinterpret_cast<void *>(offsetof(FunctionObject, field))

// The null setters make each of these attributes read-only; assigning to one raises
// AttributeError.
PyGetSetDef function_getset[] = {
    {"__name__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(name)},
    {"__qualname__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(qualname)},
    {"__module__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(module_name)},
    {"__doc__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(doc)},
    {"__annotations__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(annotations)},
    {"__code__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(code)},
    {"__globals__", py::guarded<get_member>, nullptr, nullptr, FUNCTION_MEMBER(globals)},
    // No defaults: lets inspect.signature read the parameters off __code__.
    {"__defaults__", py::guarded<get_none>, nullptr, nullptr, nullptr},
    {"__kwdefaults__", py::guarded<get_none>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef FUNCTION_MEMBER

// PyType_FromSpec takes the type's vectorcall offset from this specially named member, which is
// how the interpreter finds the entry point inside an instance.
PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyVectorcall_Call turns a tuple-and-dict call into a vectorcall, so both calling conventions end
// in propagate_tle_vectorcall.
PyType_Slot function_type_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(py::guarded<function_dealloc>)},
    {Py_tp_traverse, reinterpret_cast<void *>(py::guarded<function_traverse>)},
    {Py_tp_clear, reinterpret_cast<void *>(py::guarded<function_clear>)},
    {Py_tp_repr, reinterpret_cast<void *>(py::guarded<function_repr>)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {Py_tp_members, function_members},
    {0, nullptr},
};

// With instantiation disallowed, Python code cannot make an instance with unset fields. The GC
// flag ties the type to PyObject_GC_New and PyObject_GC_Del, and without the base-type flag it
// cannot be subclassed.
PyType_Spec function_type_spec = {
    function_type_name,
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_type_slots,
};

// A code object naming the arguments and locals, without byte code: it gives
// the function object its `__code__` and profile events their frames.
PyObject *create_code_object(const char *name, int argument_count,
                             const char *const *variable_names, int variable_count,
                             const char *source_file, int first_line) {
    py::OwnedRef names(PyTuple_New(variable_count));
    if (!names) {
        return nullptr;
    }
    for (int index = 0; index < variable_count; ++index) {
        PyObject *variable = PyUnicode_InternFromString(variable_names[index]);
        if (variable == nullptr) {
            return nullptr;
        }
        // The tuple takes over the reference. On an early return it is released with its remaining
        // slots null, which tuple deallocation accepts.
        PyTuple_SET_ITEM(names.get(), index, variable);
    }
    py::OwnedRef file_name(PyUnicode_FromString(source_file));
    py::OwnedRef function(PyUnicode_InternFromString(name));
    if (!file_name || !function) {
        return nullptr;
    }
    // Borrowed from module_state, which must hold both before any code object is created.
    PyObject *empty_tuple = module_state.empty_tuple.get();
    PyObject *empty_bytes = module_state.empty_bytes.get();
    // The first `argument_count` entries of `names` are the parameters and the rest plain locals.
    // The stack size is 0 and the byte code empty, so this object describes a function and must
    // not be executed.
    PyCodeObject *code = PyCode_NewWithPosOnlyArgs(
        argument_count, 0, 0, variable_count, 0, CO_OPTIMIZED | CO_NEWLOCALS, empty_bytes,
        empty_tuple, empty_tuple, names.get(), empty_tuple, empty_tuple, file_name.get(),
        function.get(), function.get(), first_line, empty_bytes, empty_bytes);
    return reinterpret_cast<PyObject *>(code);
}

}  // namespace

PyObject *create_function_type() {
    return PyType_FromSpec(&function_type_spec);
}

// Must succeed before create_propagate_tle_function, which takes a reference to propagate_tle_code
// without a null check. On failure an exception is set, and the first code object may already be
// stored.
bool create_code_objects() {
    // Both functions name time, tle, r and v: propagate_tle takes the first
    // two as arguments and has r and v as locals, the driver takes all four.
    static const char *const variables[] = {"time", "tle", "r", "v"};
    constexpr int variable_count = static_cast<int>(std::size(variables));
    module_state.propagate_tle_code.reset(create_code_object(
        function_name, static_cast<int>(propagate_tle_parameter_count), variables, variable_count,
        function_source_file, propagate_tle_first_line));
    if (!module_state.propagate_tle_code) {
        return false;
    }
    module_state.c_propagate_tle_code.reset(
        create_code_object(driver_name, variable_count, variables, variable_count,
                           driver_source_file, c_propagate_tle_first_line));
    return static_cast<bool>(module_state.c_propagate_tle_code);
}

// Returns a new reference, or null with an exception set. It needs module_state's function type,
// code object and module dictionary in place.
PyObject *create_propagate_tle_function() {
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(module_state.function_type.get());
    py::OwnedRef annotations(PyDict_New());
    if (!annotations) {
        return nullptr;
    }
    py::OwnedRef annotation(PyUnicode_FromString(return_annotation));
    if (!annotation || PyDict_SetItemString(annotations.get(), "return", annotation.get()) < 0) {
        return nullptr;
    }
    py::OwnedRef name(PyUnicode_InternFromString(function_name));
    py::OwnedRef module_name(PyUnicode_FromString(module_full_name));
    py::OwnedRef doc(PyUnicode_FromString(function_doc));
    if (!name || !module_name || !doc) {
        return nullptr;
    }
    // The memory comes back with its fields uninitialised. Everything that can fail is therefore
    // done above, and from here each field is set without an early exit.
    FunctionObject *function = PyObject_GC_New(FunctionObject, type);
    if (function == nullptr) {
        return nullptr;
    }
    function->vectorcall = py::guarded<propagate_tle_vectorcall>;
    // Both names share one string. The extra reference must be taken first, because release() on
    // the next line empties `name`.
    function->name = Py_NewRef(name.get());
    function->qualname = name.release();
    function->module_name = module_name.release();
    function->doc = doc.release();
    function->annotations = annotations.release();
    function->code = Py_NewRef(module_state.propagate_tle_code.get());
    function->globals = Py_NewRef(module_state.module_dict.get());
    // Tracking comes last, since from here a collection may traverse the object and would follow
    // any unset field.
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject *>(function);
}

}  // namespace vantorel::sgp4imp
