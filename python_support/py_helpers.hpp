// Small RAII helpers for the CPython C API, shared by every extension module
// of the package.
//
// They exist so that every error path releases what it acquired without a
// ladder of Py_XDECREF calls: an OwnedRef drops its reference when it goes out
// of scope, a BufferView releases its buffer, a SavedException keeps a pending
// exception aside, a ReleasedGil gives up the interpreter lock for a stretch
// of C++ work, and the fail helpers set an exception and return the value
// a C API function returns on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <thread>
#include <type_traits>

namespace vantorel::py {

// An owned (strong) reference to a Python object, or null.
//
// Construct from a new reference (the result of a C API call that returns
// one); use OwnedRef::borrow for a borrowed reference, which takes a new one.
class OwnedRef {
  public:
    OwnedRef() = default;
    explicit OwnedRef(PyObject *new_reference) : object_(new_reference) {}
    static OwnedRef borrow(PyObject *borrowed) {
        Py_XINCREF(borrowed);
        return OwnedRef(borrowed);
    }

    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    OwnedRef(OwnedRef &&other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    OwnedRef &operator=(OwnedRef &&other) noexcept {
        if (this != &other) {
            PyObject *old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(object_); }

    PyObject *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Hands the reference to the caller (for returning it to Python).
    PyObject *release() {
        PyObject *object = object_;
        object_ = nullptr;
        return object;
    }

    // Replaces the held reference by a new one (stolen).
    void reset(PyObject *new_reference = nullptr) {
        PyObject *old = object_;
        object_ = new_reference;
        Py_XDECREF(old);
    }

  private:
    PyObject *object_ = nullptr;
};

// Daemon threads and the end of the program. A thread that asks for the
// interpreter lock back once the interpreter has begun to shut down is ended
// by the interpreter with pthread_exit, whose unwinding through the C++
// frames of the call (noexcept functions, destructors, catch (...)) aborts
// the process ("terminate called without an active exception"). So:
//  - every module that gives up the lock registers exit_guard::at_exit with
//    atexit (register_exit_guard); it runs in the thread that shuts the
//    interpreter down, before the shut-down proper, says the program is
//    ending, and waits, without the lock, until no thread is on its way to
//    taking the lock back (those get it meanwhile and go on in Python);
//  - restore_thread counts the threads on their way, and a thread other
//    than the one shutting down that comes to it once the program is ending
//    does not ask for the lock at all: it waits there for ever, and the
//    process exits around it.
namespace exit_guard {

inline std::atomic<int> on_the_way{0};
inline std::atomic<bool> ending{false};
inline std::atomic<unsigned long> ending_thread{0};

[[noreturn]] inline void wait_for_ever() {
    for (;;) {
        pause();
    }
}

inline PyObject *at_exit(PyObject *, PyObject *) {
    ending_thread.store(PyThread_get_thread_ident());
    ending.store(true);
    Py_BEGIN_ALLOW_THREADS while (on_the_way.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

inline PyMethodDef at_exit_method = {
    "wait_for_threads_taking_the_lock", at_exit, METH_NOARGS,
    "Lets no thread but this one take the interpreter lock back in vantorel's calls from "
    "now on (run at exit)."};

inline std::atomic<bool> registered{false};

}  // namespace exit_guard

// Registers the exit guard (once per module that includes this header);
// false with an exception set on failure. The interpreter's main thread is
// the one that shuts it down until the guard says otherwise.
inline bool register_exit_guard() {
    if (exit_guard::registered.load()) {
        return true;
    }
    OwnedRef threading(PyImport_ImportModule("threading"));
    OwnedRef main_thread(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr)
                                   : nullptr);
    OwnedRef ident(main_thread ? PyObject_GetAttrString(main_thread.get(), "ident") : nullptr);
    if (!ident) {
        return false;
    }
    const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
    if (main_ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        return false;
    }
    OwnedRef atexit(PyImport_ImportModule("atexit"));
    OwnedRef function(atexit ? PyCFunction_New(&exit_guard::at_exit_method, nullptr) : nullptr);
    OwnedRef done(function ? PyObject_CallMethod(atexit.get(), "register", "O", function.get())
                           : nullptr);
    if (!done) {
        return false;
    }
    exit_guard::ending_thread.store(main_ident);
    exit_guard::registered.store(true);
    return true;
}

// Takes the interpreter lock back for the thread state `state`, as
// PyEval_RestoreThread does, unless the program is ending and this is not
// the thread that ends it (see exit_guard): then it waits for ever.
inline void restore_thread(PyThreadState *state) {
    exit_guard::on_the_way.fetch_add(1);
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    if ((exit_guard::ending.load() || finalizing) && exit_guard::registered.load() &&
        PyThread_get_thread_ident() != exit_guard::ending_thread.load()) {
        exit_guard::on_the_way.fetch_sub(1);
        exit_guard::wait_for_ever();
    }
    PyEval_RestoreThread(state);
    exit_guard::on_the_way.fetch_sub(1);
}

// The interpreter lock, released for as long as the object lives and taken
// back when it goes (see restore_thread). A Held made from it takes the lock
// back for its own lifetime, for a moment of Python work (a signal check, a
// callback) in the middle of a long run.
class ReleasedGil {
  public:
    ReleasedGil() : state_(PyEval_SaveThread()) {}
    ReleasedGil(const ReleasedGil &) = delete;
    ReleasedGil &operator=(const ReleasedGil &) = delete;
    ~ReleasedGil() { restore_thread(state_); }

    class Held {
      public:
        explicit Held(ReleasedGil &released) : released_(released) {
            restore_thread(released_.state_);
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() { released_.state_ = PyEval_SaveThread(); }

      private:
        ReleasedGil &released_;
    };

  private:
    PyThreadState *state_;
};

// A buffer acquired from an exporter with PyObject_GetBuffer, released when
// the view goes out of scope.
class BufferView {
  public:
    BufferView() = default;
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() { release(); }

    // Acquires a buffer of `exporter` with the PyBUF_* `flags`.
    // Returns false with the exporter's exception set when it refuses.
    bool acquire(PyObject *exporter, int flags) {
        release();
        if (PyObject_GetBuffer(exporter, &view_, flags) != 0) {
            return false;
        }
        held_ = true;
        return true;
    }

    void release() {
        if (held_) {
            PyBuffer_Release(&view_);
            held_ = false;
        }
    }

    bool held() const { return held_; }
    const Py_buffer &view() const { return view_; }
    Py_buffer &view() { return view_; }

  private:
    Py_buffer view_{};
    bool held_ = false;
};

// The exception pending when it is made (or none), put aside so that code
// which may raise can run in between, such as a clean-up call. restore()
// sets it again, replacing whatever that code left set; a saved exception
// that is not restored is dropped when it goes out of scope.
class SavedException {
  public:
    SavedException() { PyErr_Fetch(&type_, &value_, &traceback_); }
    SavedException(const SavedException &) = delete;
    SavedException &operator=(const SavedException &) = delete;
    ~SavedException() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }

    // True when an exception was pending (and has not been restored yet).
    explicit operator bool() const { return type_ != nullptr; }

    void restore() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = nullptr;
        value_ = nullptr;
        traceback_ = nullptr;
    }

  private:
    PyObject *type_ = nullptr;
    PyObject *value_ = nullptr;
    PyObject *traceback_ = nullptr;
};

// Sets `exception` with `message` and returns null, for functions that
// return an object.
inline PyObject *fail(PyObject *exception, const char *message) {
    PyErr_SetString(exception, message);
    return nullptr;
}

// Sets `exception` with `message` and returns -1, for functions that return
// a status (slots, setters, module execution).
inline int fail_status(PyObject *exception, const char *message) {
    PyErr_SetString(exception, message);
    return -1;
}

// Adds a traceback entry named `function_name` to the pending exception, as
// an interpreted function named so would show in the traceback.
inline void add_traceback_entry(const char *function_name, const char *file_name, int line) {
    _PyTraceback_Add(function_name, file_name, line);
}

// Makes the calling thread's C++ exception state now, while memory is to be
// had. The C++ runtime is loaded into the interpreter after its threads have
// started, so a thread's exception state is made at its first throw; when
// that throw is a std::bad_alloc under a memory limit, the C library cannot
// make the state either and aborts the process instead of letting the
// exception become MemoryError. Every extension module calls this when it
// executes, and every worker thread when it starts. (The count goes to a
// volatile: the library declares the call pure, and a call whose result is
// dropped would be left out.)
inline void prepare_exception_state() {
    volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
}

// Runs `body` and turns a C++ exception escaping it into the Python
// exception CPython expects of a failing entry point: std::bad_alloc becomes
// MemoryError, any other exception RuntimeError with its text. Returns what
// `body` returns, or `failure` (null, -1) when it threw.
template <class Result, class Body>
Result call_guarded(Result failure, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected C++ exception");
    }
    return failure;
}

// The value a C API entry point returns on failure: null for objects, -1 for
// statuses, hashes and lengths.
template <class Result>
constexpr Result failure_value() {
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return static_cast<Result>(-1);
    }
}

// An entry point of a method, slot or getter table that runs `Function`
// under call_guarded, so that no C++ exception ever unwinds into CPython:
//     {Py_tp_new, reinterpret_cast<void *>(py::guarded<time_new>)}
// A function returning void (dealloc, traverse-free slots) reports a caught
// exception as unraisable, since it has no way to fail.
template <auto Function>
struct Guarded;

template <class Result, class... Args, Result (*Function)(Args...)>
struct Guarded<Function> {
    static Result call(Args... args) noexcept {
        if constexpr (std::is_void_v<Result>) {
            // Only an exception caught here is reported: one already pending
            // (a dealloc during the unwinding of a failed call) stays as it is.
            const int status = call_guarded(-1, [&] {
                Function(args...);
                return 0;
            });
            if (status != 0) {
                PyErr_WriteUnraisable(nullptr);
            }
        } else {
            return call_guarded(failure_value<Result>(), [&] { return Function(args...); });
        }
    }
};

template <auto Function>
inline constexpr auto guarded = &Guarded<Function>::call;

}  // namespace vantorel::py
