// Fuzz target: arbitrary text through the fast OMM readers of JSON, CSV and
// KVN.
//
// An input is read as one byte (bit 2 set: XML, with bit 0 set as UTF-8
// text, else as bytes; else bit 1 set: KVN; else bit 0 set: CSV; else JSON)
// and then the
// text. Besides the sanitizers' findings, the properties below abort the
// run when they fail for a text the reader takes: each set's values are
// within what the full reader accepts, since a value outside them would be
// a set the full reader refuses, read here without a word.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "omm_text.hpp"

namespace {

namespace omm_text = vantorel::omm_text;

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_omm_text: %s\n", what);
    std::abort();
}

bool finite(double x) {
    return std::isfinite(x);
}

bool has_control_byte(const std::string &text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

void check(const omm_text::ElementSet &set) {
    if (!(set.mean_motion > 0.0 && finite(set.mean_motion))) {
        fail("mean motion not positive and finite");
    }
    if (!(set.eccentricity >= 0.0 && set.eccentricity < 1.0)) {
        fail("eccentricity outside [0, 1)");
    }
    if (!(set.inclination >= 0.0 && set.inclination <= 180.0)) {
        fail("inclination outside [0, 180]");
    }
    for (const double angle : {set.ra_of_asc_node, set.arg_of_pericenter, set.mean_anomaly}) {
        if (!(angle >= 0.0 && angle <= 360.0)) {
            fail("angle outside [0, 360]");
        }
    }
    if (!finite(set.bstar) || !finite(set.mean_motion_dot) || !finite(set.mean_motion_ddot)) {
        fail("drag term not finite");
    }
    if (set.norad_cat_id < 0 || set.norad_cat_id > 999'999'999 || set.element_set_no < 0 ||
        set.element_set_no > 9999 || set.rev_at_epoch < 0 || set.rev_at_epoch > 999'999'999) {
        fail("integer field out of range");
    }
    if (set.epoch_year < 1901 || set.epoch_year > 2099 ||
        !(set.epoch_days >= 1.0 && set.epoch_days < 367.0)) {
        fail("epoch out of range");
    }
    if (set.epoch_text.size() < 19 || set.epoch_text[10] != 'T') {
        fail("epoch text malformed");
    }
    if (set.classification_type != 'U' && set.classification_type != 'C' &&
        set.classification_type != 'S') {
        fail("classification not U, C or S");
    }
    if (has_control_byte(set.object_name) || has_control_byte(set.object_id)) {
        fail("control character in a name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    // One day that ends with a leap second (2016-12-31), so that the
    // 86401-s day is reached as well.
    const omm_text::LeapSecondDays leap_second_days = {736329};
    std::vector<omm_text::ElementSet> sets;
    bool taken = false;
    if ((data[0] & 4) != 0) {
#ifdef VANTOREL_OMM_XML
        taken = omm_text::read_xml(text, (data[0] & 1) != 0, leap_second_days, sets);
#endif
    } else if ((data[0] & 2) != 0) {
        taken = omm_text::read_kvn(text, leap_second_days, sets);
    } else if ((data[0] & 1) != 0) {
        taken = omm_text::read_csv(text, leap_second_days, sets);
    } else {
        taken = omm_text::read_json(text, leap_second_days, sets);
    }
    if (taken) {
        for (const omm_text::ElementSet &set : sets) {
            check(set);
        }
    }
    return 0;
}
