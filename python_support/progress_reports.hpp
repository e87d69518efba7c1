// A progress callback's reports during a run that has given up the
// interpreter lock: called from the polling thread with the lock taken for
// the moment, at most once an interval, and once more at the end with the
// run complete unless the last report already said so.
#pragma once

#include <chrono>
#include <cstddef>

#include "py_helpers.hpp"

namespace vantorel::py {

// Time between two reports of a run.
inline constexpr std::chrono::milliseconds progress_interval{100};

class ProgressReports {
  public:
    // progress: a callable taking (done, total), or Py_None for no reports
    // (the clock is then never read: a small call's cost counts such reads).
    explicit ProgressReports(PyObject *progress)
        : progress_(progress),
          last_report_(progress != Py_None ? std::chrono::steady_clock::now()
                                           : std::chrono::steady_clock::time_point{}) {}

    // Reports `done` of `total` when an interval has passed since the last
    // report. Needs the interpreter lock. Returns false with the callback's
    // exception set.
    bool maybe_report(std::size_t done, std::size_t total) {
        if (progress_ == Py_None) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report_ < progress_interval) {
            return true;
        }
        last_report_ = now;
        return report(done, total);
    }

    // The report of the complete run, unless the last one was it. Needs the
    // interpreter lock. Returns false with the callback's exception set.
    bool finish(std::size_t total) {
        if (progress_ == Py_None || (reported_once_ && reported_ == total)) {
            return true;
        }
        return report(total, total);
    }

  private:
    bool report(std::size_t done, std::size_t total) {
        reported_ = done;
        reported_once_ = true;
        const OwnedRef result(PyObject_CallFunction(progress_, "nn", static_cast<Py_ssize_t>(done),
                                                    static_cast<Py_ssize_t>(total)));
        return static_cast<bool>(result);
    }

    PyObject *progress_;
    std::chrono::steady_clock::time_point last_report_;
    std::size_t reported_ = 0;
    bool reported_once_ = false;
};

}  // namespace vantorel::py
