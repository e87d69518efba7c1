// Initialisation of one element set of a catalogue.
#include <cstring>

#include "catalogue.hpp"

namespace catalogue {

// Every output field is reset first, so a refused set leaves with epoch_jd 0 and initialised
// false, whatever the caller's object held before.
void initialise_set(const ElementSetInput &input, InitialisedSet &set) {
    set.record = orbit_model::SatelliteRecord{};
    set.epoch_jd = 0.0;
    set.initialised = false;
    set.parse_status = orbit_model::ParseStatus::initialised;
    orbit_model::ParseStatus status = orbit_model::ParseStatus::initialised;
    if (input.kind == ElementSetKind::mean_elements) {
        status = orbit_model::init_mean_elements(input.elements, set.record);
    } else {
        // The parser repairs its text in place: it gets terminated copies.
        char line1[tle_line_size];
        char line2[tle_line_size];
        std::memcpy(line1, input.line1, tle_line_size);
        std::memcpy(line2, input.line2, tle_line_size);
        // A buffer filled to all 70 bytes loses its last one here, so at most 69 characters are
        // parsed.
        line1[tle_line_size - 1] = '\0';
        line2[tle_line_size - 1] = '\0';
        status = orbit_model::parse_tle_lines(line1, line2, set.record);
    }
    set.parse_status = status;
    // The record stays as the refusal left it, since its ephemeris_type helps explain the reason.
    if (status != orbit_model::ParseStatus::initialised) {
        return;
    }
    // Rounded to one double, for instants given as single Julian dates; two-part dates use the
    // record's two parts instead.
    set.epoch_jd = set.record.jd_epoch_frac + set.record.jd_epoch;
    set.initialised = true;
}

}  // namespace catalogue
