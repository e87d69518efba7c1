// The calling thread's stop check (stop_check.hpp).
#include "stop_check.hpp"

namespace orbit_model {

namespace {

thread_local const StopCheck *current_check = nullptr;

}  // namespace

const StopCheck *set_stop_check(const StopCheck *check) {
    const StopCheck *previous = current_check;
    current_check = check;
    return previous;
}

bool stop_requested() {
    const StopCheck *check = current_check;
    return check != nullptr && check->stop(check->context);
}

}  // namespace orbit_model
