// The extension module vantorel._threads: the process's worker threads. It
// holds the one pool of workers that the runs of every extension module
// share (handed to them in the capsule `process_pool`, see
// python_support/process_pool.hpp), and the count of cores that every
// default thread count is.
#include "process_pool.hpp"
#include "py_helpers.hpp"
#include "worker_pool.hpp"

namespace vantorel::threads {

namespace {

PyDoc_STRVAR(module_doc,
             "The process's worker threads: the pool that every run of the package's extension "
             "modules shares, and the number of cores a run uses when given no thread count.");

PyDoc_STRVAR(core_count_doc,
             "core_count()\n--\n\n"
             "The number of cores this process may run on (its CPU affinity, as\n"
             "os.sched_getaffinity gives it), at least 1: the thread count of every run\n"
             "given none.");

PyObject *core_count(PyObject *, PyObject *) {
    return PyLong_FromUnsignedLong(catalogue::core_count());
}

PyMethodDef module_methods[] = {
    {"core_count", py::guarded<core_count>, METH_NOARGS, core_count_doc},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *module) {
    // The capsule's pointer is to constant data: the other modules only read it.
    auto *pool = const_cast<catalogue::ProcessPool *>(&catalogue::own_process_pool());
    py::OwnedRef capsule(PyCapsule_New(pool, py::process_pool_capsule, nullptr));
    if (!capsule) {
        return -1;
    }
    return PyModule_AddObjectRef(module, "process_pool", capsule.get());
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<module_exec>)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel._threads",
    module_doc,
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vantorel::threads

PyMODINIT_FUNC PyInit__threads() {
    return PyModuleDef_Init(&vantorel::threads::module_def);
}
