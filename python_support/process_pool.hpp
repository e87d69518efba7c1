// The process's one pool of worker threads, as the extension modules that
// link the catalogue layer share it. Each such module has a copy of that
// layer and so of its pool; vantorel._threads hands out its copy's pool in
// a capsule, and every other module adopts it when it is loaded, so that
// their runs share one set of workers (fork-safe, joined at exit by the
// copy that made them).
#pragma once

#include "py_helpers.hpp"
#include "worker_pool.hpp"

namespace vantorel::py {

// The module that holds the pool, and the capsule's name: that module, then
// its attribute.
inline constexpr const char *process_pool_module = "vantorel._threads";
inline constexpr const char *process_pool_capsule = "vantorel._threads.process_pool";

inline constexpr const char *process_pool_version_message =
    "vantorel._threads hands out a worker pool of version %u, this module takes version %u: "
    "the package's extension modules come from different builds";

// Makes the calling module's copy of the catalogue layer run on the
// process's pool (importing vantorel._threads). Returns false with an
// exception set when the capsule cannot be had or is of another version.
inline bool adopt_process_pool() {
    // PyCapsule_Import imports the package alone and takes the rest as
    // attributes: the module must be imported already.
    const OwnedRef module(PyImport_ImportModule(process_pool_module));
    if (!module) {
        return false;
    }
    void *pointer = PyCapsule_Import(process_pool_capsule, 0);
    if (pointer == nullptr) {
        return false;
    }
    const auto *pool = static_cast<const catalogue::ProcessPool *>(pointer);
    if (pool->version != catalogue::process_pool_version) {
        PyErr_Format(PyExc_ImportError, process_pool_version_message, pool->version,
                     catalogue::process_pool_version);
        return false;
    }
    catalogue::adopt_process_pool(pool);
    return true;
}

// What a module whose runs give up the interpreter lock on the pool's
// threads does when it is loaded: its C++ exception state made, the exit
// guard registered (daemon threads inside a run when the program ends must
// not take the lock back) and the process's pool adopted. Returns false
// with an exception set.
inline bool prepare_pool_module() {
    prepare_exception_state();
    return register_exit_guard() && adopt_process_pool();
}

}  // namespace vantorel::py
