// Opening the fast-lanes shared object with dlopen (see fast_lanes_loader.hpp).
#include "fast_lanes_loader.hpp"

#include <dlfcn.h>

#include <string>

#include "stop_check.hpp"

namespace orbit_model {

namespace {

// Both public functions read one cached result, so the table and the failure text always describe
// the same attempt: a non-null table comes with an empty failure, a null one with a reason.
struct LoadResult {
    const FastLanesTable *table = nullptr;
    std::string failure;
};

#ifdef VANTOREL_FAST_LANES

// The folder of the binary this code is linked into, with its final '/'.
std::string own_folder() {
    Dl_info info{};
    // The address of a function in this code makes dladdr report the binary holding it, which may
    // be a shared library and not the main executable.
    if (dladdr(reinterpret_cast<void *>(&fast_lanes_table), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    const std::string::size_type slash = path.rfind('/');
    // "/a/b/x.so" gives "/a/b/"; the slash stays because the file name is appended directly.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

LoadResult load() {
    LoadResult result;
    std::string first_failure;
    const std::string candidates[] = {own_folder() + VANTOREL_FAST_LANES_FILE,
                                      VANTOREL_FAST_LANES_BUILD_PATH};
    for (const std::string &path : candidates) {
        // RTLD_NOW makes an unresolved function fail here, where the next candidate can still be
        // tried, and not at its first call. RTLD_LOCAL keeps the object's symbols out of later
        // lookups by other libraries.
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *message = dlerror();
            if (first_failure.empty()) {
                first_failure = message != nullptr ? message : path + ": cannot be opened";
            }
            continue;
        }
        using Entry = const FastLanesTable *(*)(bool (*)());
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, VANTOREL_FAST_LANES_ENTRY));
        const FastLanesTable *table = entry != nullptr ? entry(&stop_requested) : nullptr;
        // The size check comes before any pack function can be called, since those read records by
        // this build's layout.
        if (table == nullptr || table->record_size != static_cast<int>(sizeof(SatelliteRecord))) {
            if (first_failure.empty()) {
                first_failure = path + ": not the fast lanes of this build";
            }
            dlclose(handle);
            continue;
        }
        // Kept open for the life of the process.
        result.table = table;
        return result;
    }
    result.failure = "the fast lanes could not be loaded (" + first_failure + ")";
    return result;
}

#else

LoadResult load() {
    LoadResult result;
#if defined(__x86_64__)
    result.failure =
        "built without the fast lanes (no SLEEF at build time, or -Dfast_lanes=disabled)";
#else
    result.failure = "the fast lanes are built for x86-64 processors only";
#endif
    return result;
}

#endif

const LoadResult &loaded() {
    // A failed load is cached too, so later calls never retry it.
    static const LoadResult result = load();
    return result;
}

}  // namespace

const FastLanesTable *fast_lanes_table() {
    return loaded().table;
}

const char *fast_lanes_load_failure() {
    // The pointer stays valid because the string belongs to the static result.
    return loaded().failure.c_str();
}

}  // namespace orbit_model
