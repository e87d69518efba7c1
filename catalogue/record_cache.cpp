// A small table of initialised records, most recently used replacing the
// least recently used, behind one mutex that is never held across a fork.
#include "record_cache.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace catalogue {

namespace {

// Element sets kept: enough for a caller cycling through a handful of sets.
constexpr int cache_entries = 16;

struct Entry {
    LineBuffers lines;
    orbit_model::SatelliteRecord record;
    std::uint64_t last_use;  // 0 for an empty entry
};

class RecordCache {
  public:
    // Copies the record kept for `lines` into `record`; false when none is.
    bool find(const LineBuffers &lines, orbit_model::SatelliteRecord &record) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Entry &entry : entries_) {
            if (entry.last_use != 0 && std::memcmp(&entry.lines, &lines, sizeof lines) == 0) {
                entry.last_use = ++clock_;
                record = entry.record;
                return true;
            }
        }
        return false;
    }

    // Keeps `record` for `lines`, in place of the least recently used entry.
    void keep(const LineBuffers &lines, const orbit_model::SatelliteRecord &record) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Entry *oldest = &entries_[0];
        for (Entry &entry : entries_) {
            if (entry.last_use != 0 && std::memcmp(&entry.lines, &lines, sizeof lines) == 0) {
                return;  // another thread kept it meanwhile
            }
            if (entry.last_use < oldest->last_use) {
                oldest = &entry;
            }
        }
        oldest->lines = lines;
        oldest->record = record;
        oldest->last_use = ++clock_;
    }

    // Fork handlers: the forking thread takes the mutex before the fork and
    // gives it up on both sides after, so that a child never starts with a
    // mutex held by a thread it does not have.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
    Entry entries_[cache_entries]{};
    std::uint64_t clock_ = 0;
};

// Never destroyed: threads may still propagate while the process exits.
RecordCache &cache = *new RecordCache();

// Registered with the cache, before any thread can use it.
[[maybe_unused]] const int fork_handlers_registered =
    pthread_atfork([] { cache.lock(); }, [] { cache.unlock(); }, [] { cache.unlock(); });

}  // namespace

orbit_model::ParseStatus initialised_record(const LineBuffers &lines,
                                            orbit_model::SatelliteRecord &record) {
    if (cache.find(lines, record)) {
        return orbit_model::ParseStatus::initialised;
    }
    // The reader repairs its text in place: it gets copies.
    LineBuffers text = lines;
    record = orbit_model::SatelliteRecord{};
    const orbit_model::ParseStatus status =
        orbit_model::parse_tle_lines(text.line1, text.line2, record);
    if (status == orbit_model::ParseStatus::initialised) {
        cache.keep(lines, record);
    }
    return status;
}

// For the tests: holds the cache's mutex for `seconds` in the calling
// thread, with *held 1 while it is held. Called through ctypes, which gives
// up the interpreter lock for the call, so that another thread can fork
// while the mutex is held.
extern "C" __attribute__((visibility("default"))) void vantorel_test_hold_record_cache(
    double seconds, volatile int *held) {
    cache.lock();
    *held = 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    *held = 0;
    cache.unlock();
}

}  // namespace catalogue
