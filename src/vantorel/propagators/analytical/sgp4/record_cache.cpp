// A small table of initialised records, most recently used replacing the
// least recently used, behind one mutex.
#include "record_cache.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace vantorel::sgp4imp {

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

  private:
    std::mutex mutex_;
    Entry entries_[cache_entries]{};
    std::uint64_t clock_ = 0;
};

// Never destroyed: threads may still propagate while the process exits.
RecordCache &cache = *new RecordCache();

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

}  // namespace vantorel::sgp4imp
