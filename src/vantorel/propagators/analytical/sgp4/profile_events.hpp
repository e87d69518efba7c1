// Profile call and return events of the module's functions.
//
// When a profile function is installed on the thread (sys.setprofile) and the
// thread is not already inside a trace or profile call, a function of this
// module reports a call event on entry and a return event on exit, with a
// frame of its own code object, linked to its caller's frame (f_back), as an
// interpreted function would. Profilers then see `propagate_tle` and
// `c_propagate_TLE` like Python functions.
#pragma once

#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

class ProfileEvents {
  public:
    ProfileEvents() = default;
    ProfileEvents(const ProfileEvents &) = delete;
    ProfileEvents &operator=(const ProfileEvents &) = delete;
    ~ProfileEvents();

    // Reports the call event when profiling is active.
    // Given:    code     the function's code object
    //           globals  the module dictionary (the frame's globals)
    // Returned: false with an exception set when the frame could not be
    //           made or the profile function raised.
    bool report_call(PyObject *code, PyObject *globals);

    // Reports the return event of a call whose call event was reported.
    // Given:    result   the function's result (stolen), or null on failure
    //                    with the exception set
    // Returned: the result, or null with an exception set: the function's
    //           own, or the profile function's when that one raised.
    PyObject *report_return(PyObject *result);

  private:
    PyThreadState *thread_state_ = nullptr;
    PyFrameObject *frame_ = nullptr;
    // The innermost profiled frame of this module before this call's.
    PyFrameObject *caller_frame_ = nullptr;
};

}  // namespace vantorel::sgp4imp
