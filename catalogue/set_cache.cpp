// The table of initialised sets: two slots for each hash of the input's
// bytes (the least recently used of the two gives way), each pair guarded by
// one of a few mutexes.
#include "set_cache.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace catalogue {

namespace {

constexpr std::size_t slot_pairs = 2048;
constexpr std::size_t slot_locks = 64;

// The bytes that decide an initialisation: the kind and the lines, or the
// kind and each number (copied field by field, so that no padding counts).
struct Key {
    unsigned char bytes[144];  // a multiple of 8, for the hash

    explicit Key(const ElementSetInput &input) {
        std::memset(bytes, 0, sizeof bytes);
        bytes[0] = static_cast<unsigned char>(input.kind);
        unsigned char *at = bytes + 1;
        const auto put = [&](const auto &value) {
            std::memcpy(at, &value, sizeof value);
            at += sizeof value;
        };
        if (input.kind == ElementSetKind::tle_lines) {
            std::memcpy(at, input.line1, tle_line_size);
            std::memcpy(at + tle_line_size, input.line2, tle_line_size);
            return;
        }
        const orbit_model::MeanElementSet &e = input.elements;
        put(e.epoch_form);
        put(e.epoch_year);
        put(e.epoch_days);
        put(e.epoch_jd_whole);
        put(e.epoch_jd_fraction);
        put(e.mean_motion);
        put(e.eccentricity);
        put(e.inclination);
        put(e.raan);
        put(e.arg_perigee);
        put(e.mean_anomaly);
        put(e.bstar);
        put(e.ndot);
        put(e.nddot);
        put(e.ephemeris_type);
        put(e.catalog_number);
    }

    bool operator==(const Key &other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }

    std::size_t pair() const {
        std::uint64_t hash = 0x9e3779b97f4a7c15u;
        for (std::size_t at = 0; at + 8 <= sizeof bytes; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            hash = (hash ^ word) * 0xff51afd7ed558ccdu;
            hash ^= hash >> 32;
        }
        // The finaliser of MurmurHash3: every bit of the hash to the low ones.
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53u;
        hash ^= hash >> 33;
        return static_cast<std::size_t>(hash % slot_pairs);
    }
};

static_assert(1 + 2 * tle_line_size <= sizeof(Key::bytes) &&
                  1 + sizeof(orbit_model::MeanElementSet) <= sizeof(Key::bytes),
              "the numbers of a mean-element set fit a key");

struct Slot {
    std::uint64_t last_use = 0;  // 0: empty
    Key key{ElementSetInput{}};
    InitialisedSet set{};
};

struct SetTable {
    std::mutex locks[slot_locks];
    Slot entries[slot_pairs][2];
    std::atomic<std::uint64_t> clock{0};
};

// A child made by fork drops the parent's table (whose locks a parent
// thread may have held) without touching it, and makes its own.
std::mutex table_mutex;
std::atomic<SetTable *> table{nullptr};

void lock_before_fork() {
    table_mutex.lock();
}
void unlock_in_parent() {
    table_mutex.unlock();
}
void forget_in_child() {
    table = nullptr;
    table_mutex.unlock();
}

SetTable &the_table() {
    SetTable *made = table.load(std::memory_order_acquire);
    if (made != nullptr) {
        return *made;
    }
    const std::lock_guard<std::mutex> lock(table_mutex);
    static const bool handler_installed = [] {
        pthread_atfork(lock_before_fork, unlock_in_parent, forget_in_child);
        return true;
    }();
    static_cast<void>(handler_installed);
    made = table.load(std::memory_order_relaxed);
    if (made == nullptr) {
        made = new SetTable();  // never destroyed: runs may still read it at exit
        table.store(made, std::memory_order_release);
    }
    return *made;
}

}  // namespace

void initialise_set_kept(const ElementSetInput &input, InitialisedSet &set) {
    const Key key(input);
    const std::size_t index = key.pair();
    SetTable &kept = the_table();
    std::mutex &lock = kept.locks[index % slot_locks];
    Slot *const pair = kept.entries[index];
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (int k = 0; k < 2; ++k) {
            if (pair[k].last_use != 0 && pair[k].key == key) {
                pair[k].last_use = ++kept.clock;
                set = pair[k].set;
                return;
            }
        }
    }
    initialise_set(input, set);
    const std::lock_guard<std::mutex> hold(lock);
    Slot &slot = pair[0].last_use <= pair[1].last_use ? pair[0] : pair[1];
    slot.last_use = ++kept.clock;
    slot.key = key;
    slot.set = set;
}

}  // namespace catalogue
