// Profile call and return events, reported through the thread state's
// profile hook the way the interpreter reports them for its own frames.
#include "profile_events.hpp"

#include <frameobject.h>

namespace vantorel::sgp4imp {

namespace {

// A profile function is installed and the thread is not inside a trace or
// profile call already.
bool profiling_active(PyThreadState *thread_state) {
#if PY_VERSION_HEX < 0x030C0000
    if (!thread_state->cframe->use_tracing) {
        return false;
    }
#endif
    return thread_state->tracing == 0 && thread_state->c_profilefunc != nullptr;
}

// Calls the profile function with tracing switched off around it, as the
// interpreter does, so that code it runs is not profiled itself.
int call_profile_function(PyThreadState *thread_state, PyFrameObject *frame, int what,
                          PyObject *argument) {
    Py_tracefunc profile_function = thread_state->c_profilefunc;
    if (profile_function == nullptr) {
        return 0;
    }
    const py::OwnedRef profile_object = py::OwnedRef::borrow(thread_state->c_profileobj);
    PyThreadState_EnterTracing(thread_state);
    const int status = profile_function(profile_object.get(), frame, what, argument);
    PyThreadState_LeaveTracing(thread_state);
    return status;
}

}  // namespace

ProfileEvents::~ProfileEvents() {
    Py_XDECREF(frame_);
}

bool ProfileEvents::report_call(PyObject *code, PyObject *globals) {
    PyThreadState *thread_state = PyThreadState_Get();
    if (!profiling_active(thread_state)) {
        return true;
    }
    PyFrameObject *frame =
        PyFrame_New(thread_state, reinterpret_cast<PyCodeObject *>(code), globals, nullptr);
    if (frame == nullptr) {
        return false;
    }
    thread_state_ = thread_state;
    frame_ = frame;
    if (call_profile_function(thread_state, frame, PyTrace_CALL, Py_None) != 0) {
        // A profile function that raised on the call event sees no return
        // event of this call.
        Py_CLEAR(frame_);
        return false;
    }
    return true;
}

PyObject *ProfileEvents::report_return(PyObject *result) {
    if (frame_ == nullptr) {
        return result;
    }
    PyFrameObject *frame = frame_;
    frame_ = nullptr;
    py::OwnedRef frame_ref(reinterpret_cast<PyObject *>(frame));
    if (thread_state_->c_profilefunc == nullptr) {
        return result;
    }
    if (result != nullptr) {
        if (call_profile_function(thread_state_, frame, PyTrace_RETURN, result) != 0) {
            Py_DECREF(result);
            return nullptr;
        }
        return result;
    }
    // The function failed: its exception is put aside during the event and
    // restored unless the profile function raised one of its own.
    py::SavedException failure;
    if (call_profile_function(thread_state_, frame, PyTrace_RETURN, nullptr) == 0) {
        failure.restore();
    }
    return nullptr;
}

}  // namespace vantorel::sgp4imp
