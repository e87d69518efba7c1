// Profile call and return events, reported through the thread state's
// profile hook the way the interpreter reports them for its own frames.
#include "profile_events.hpp"

#include <frameobject.h>

namespace vantorel::sgp4imp {

namespace {

// The frame of this module's innermost call being profiled on this thread
// (borrowed: its ProfileEvents holds it), or null outside such a call.
thread_local PyFrameObject *innermost_frame = nullptr;

// The head of an interpreter frame (the frame data the interpreter's frame
// stack links) and of a frame object, as CPython 3.11 lays them out. A
// frame object made by PyFrame_New owns its frame data, starts unlinked,
// with no instruction reached (so that the interpreter would take it for a
// frame still being set up and skip it) and no line number; the frame
// object releases the link to its caller when it is destroyed.
struct InterpreterFrameHead {
    PyObject *function;
    PyObject *globals;
    PyObject *builtins;
    PyObject *locals;
    PyCodeObject *code;
    PyFrameObject *frame_object;
    InterpreterFrameHead *previous;
    _Py_CODEUNIT *prev_instr;
    int stacktop;
    bool is_entry;
    char owner;
};
struct FrameHead {
    PyObject_HEAD PyFrameObject *back;
    InterpreterFrameHead *data;
    PyObject *trace;
    int lineno;
};
static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000,
              "the frame heads and the thread state read here are those of CPython 3.11");

FrameHead *head_of(PyFrameObject *frame) {
    return reinterpret_cast<FrameHead *>(frame);
}

// Links `frame` to the frame of its caller, so that its f_back is the caller
// as an interpreted function's is: this module's innermost profiled call,
// else the thread's current Python frame (none at the top level).
void link_to_caller(PyFrameObject *frame) {
    PyFrameObject *caller = innermost_frame != nullptr ? innermost_frame : PyEval_GetFrame();
    FrameHead *head = head_of(frame);
    if (head->back == nullptr && caller != nullptr) {
        head->back = reinterpret_cast<PyFrameObject *>(Py_NewRef(caller));
    }
}

// Makes `frame` look like an interpreted function's at its first line: its
// first instruction reached and f_lineno the first line of its code (None
// otherwise, which a profile function formatting it with %d fails on).
void start_at_first_line(PyFrameObject *frame, PyCodeObject *code) {
    FrameHead *head = head_of(frame);
    head->data->prev_instr = _PyCode_CODE(code) + code->_co_firsttraceable;
    head->lineno = code->co_firstlineno;
}

// Puts `frame` on top of the thread's stack of frames, as the interpreter
// does for a function it runs, so that Python code called meanwhile (a
// Time subclass's property, say) has it as its f_back; and takes it off
// again, leaving no link to a frame that has gone.
void push_frame(PyThreadState *thread_state, PyFrameObject *frame) {
    InterpreterFrameHead *data = head_of(frame)->data;
    // The frame object of the data is this one (a frame object owning its
    // data points back to itself, without a reference), not a second one
    // the interpreter would make when asked for it.
    data->frame_object = frame;
    data->previous = reinterpret_cast<InterpreterFrameHead *>(thread_state->cframe->current_frame);
    thread_state->cframe->current_frame = reinterpret_cast<_PyInterpreterFrame *>(data);
}

void pop_frame(PyThreadState *thread_state, PyFrameObject *frame) {
    InterpreterFrameHead *data = head_of(frame)->data;
    if (thread_state->cframe->current_frame == reinterpret_cast<_PyInterpreterFrame *>(data)) {
        thread_state->cframe->current_frame =
            reinterpret_cast<_PyInterpreterFrame *>(data->previous);
    }
    data->previous = nullptr;
}

// A profile function is installed and the thread is not inside a trace or
// profile call already.
bool profiling_active(PyThreadState *thread_state) {
    return thread_state->cframe->use_tracing && thread_state->tracing == 0 &&
           thread_state->c_profilefunc != nullptr;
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
    if (frame_ != nullptr) {
        pop_frame(thread_state_, frame_);
        innermost_frame = caller_frame_;
        Py_DECREF(frame_);
    }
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
    link_to_caller(frame);
    start_at_first_line(frame, reinterpret_cast<PyCodeObject *>(code));
    push_frame(thread_state, frame);
    thread_state_ = thread_state;
    frame_ = frame;
    if (call_profile_function(thread_state, frame, PyTrace_CALL, Py_None) != 0) {
        // A profile function that raised on the call event sees no return
        // event of this call.
        pop_frame(thread_state, frame);
        Py_CLEAR(frame_);
        return false;
    }
    caller_frame_ = innermost_frame;
    innermost_frame = frame;
    return true;
}

PyObject *ProfileEvents::report_return(PyObject *result) {
    if (frame_ == nullptr) {
        return result;
    }
    PyFrameObject *frame = frame_;
    frame_ = nullptr;
    innermost_frame = caller_frame_;
    py::OwnedRef frame_ref(reinterpret_cast<PyObject *>(frame));
    // The frame is taken off the stack once its return event is reported,
    // as the interpreter does, whatever happens then.
    struct Popped {
        PyThreadState *thread_state;
        PyFrameObject *frame;
        ~Popped() { pop_frame(thread_state, frame); }
    } popped{thread_state_, frame};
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
