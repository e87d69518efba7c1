// A way for the code that calls the model to stop a long computation: the
// resonance integration of a deep-space orbit at an instant far from its
// epoch takes up to a million steps (a tenth of a second), and a caller that
// wants to stop (Ctrl-C) should not wait for it. The model runs no threads
// and knows no clock; it asks the calling thread's check, if one is set,
// every stop_check_steps integration steps (some tenths of a millisecond).
//
// A stopped integration leaves the call's results and the record's
// integrator state meaningless: the caller that asked to stop discards them.
// While no check is set, or the check says go on, nothing changes: the same
// bits as ever.
#pragma once

namespace orbit_model {

// A check: stop(context) returns true to stop.
struct StopCheck {
    bool (*stop)(const void *context);
    const void *context;
};

// Integration steps between two calls of the check.
inline constexpr unsigned stop_check_steps = 2048;

// Makes `check` the calling thread's check (null: none) and returns the one
// it replaces.
const StopCheck *set_stop_check(const StopCheck *check);

// True when the calling thread's check says stop (false without a check).
bool stop_requested();

// The calling thread's check for as long as the object lives.
class ScopedStopCheck {
  public:
    explicit ScopedStopCheck(const StopCheck &check) : previous_(set_stop_check(&check)) {}
    ScopedStopCheck(const ScopedStopCheck &) = delete;
    ScopedStopCheck &operator=(const ScopedStopCheck &) = delete;
    ~ScopedStopCheck() { set_stop_check(previous_); }

  private:
    const StopCheck *previous_;
};

}  // namespace orbit_model
