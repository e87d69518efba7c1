// The batch propagation driver: reads the instants of a Time and the lines of
// a TLE, takes the initialised satellite record of the element set and
// propagates it to every instant in array order, holding the interpreter
// lock throughout.
#include "batch_driver.hpp"

#include <cmath>
#include <limits>

#include "module_state.hpp"
#include "orbit_model.hpp"
#include "profile_events.hpp"
#include "record_cache.hpp"
#include "tle_record_layout.hpp"
#include "tle_text.hpp"

namespace vantorel::sgp4imp {

namespace {

constexpr const char *length_mismatch_message =
    "time.utc.jd holds %zd instants but time.size is %zd";
constexpr const char *not_initialised_message = "Element set %s cannot be propagated: %s";
constexpr const char *ephemeris_type_reason = "its ephemeris type is %d, not 0";
constexpr const char *line1_incomplete_reason = "line 1 stops before its last field";
constexpr const char *line2_incomplete_reason = "line 2 stops before its last field";
constexpr const char *epoch_day_reason = "its epoch day is out of range";

// Kilometres (per second) to metres (per second).
constexpr double metres_per_km = 1000.0;

// Copies the two line buffers of `tle`, each terminated.
void copy_lines(PyObject *tle, LineBuffers &lines) {
    tle_record::copy_line(tle, tle_record::line1_offset, lines.line1);
    tle_record::copy_line(tle, tle_record::line2_offset, lines.line2);
}

// Raises the ValueError for an element set that did not initialise a record.
void raise_not_initialised(const LineBuffers &lines, orbit_model::ParseStatus status,
                           const orbit_model::SatelliteRecord &record) {
    char catalog_number[tle_text::catalog_number_width + 1];
    tle_text::catalog_number_text(lines.line1, catalog_number);
    char reason[64];
    switch (status) {
        case orbit_model::ParseStatus::ephemeris_type_not_zero:
            PyOS_snprintf(reason, sizeof reason, ephemeris_type_reason, record.ephemeris_type);
            break;
        case orbit_model::ParseStatus::line1_incomplete:
            PyOS_snprintf(reason, sizeof reason, "%s", line1_incomplete_reason);
            break;
        case orbit_model::ParseStatus::line2_incomplete:
            PyOS_snprintf(reason, sizeof reason, "%s", line2_incomplete_reason);
            break;
        default:
            PyOS_snprintf(reason, sizeof reason, "%s", epoch_day_reason);
            break;
    }
    PyErr_Format(PyExc_ValueError, not_initialised_message, catalog_number, reason);
}

// Writes one row of metres (per second) from the model's km (per second).
void write_row(const DoubleView2D &view, Py_ssize_t row, const double km[3]) {
    view.at(row, 0) = km[0] * metres_per_km;
    view.at(row, 1) = km[1] * metres_per_km;
    view.at(row, 2) = km[2] * metres_per_km;
}

void write_nan_row(const DoubleView2D &view, Py_ssize_t row) {
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    view.at(row, 0) = not_a_number;
    view.at(row, 1) = not_a_number;
    view.at(row, 2) = not_a_number;
}

// Propagates an initialised record to every instant, in array order. Plain
// C++ on memory the caller holds.
void propagate_instants(orbit_model::SatelliteRecord &record, const DoubleView1D &jd,
                        const DoubleView2D &positions, const DoubleView2D &velocities) {
    const double epoch_jd = record.jd_epoch_frac + record.jd_epoch;
    double position_km[3];
    double velocity_km_s[3];
    for (Py_ssize_t i = 0; i < jd.length; ++i) {
        const double minutes_since_epoch = ((jd[i] - epoch_jd) * 24.0) * 60.0;
        // Instants the model cannot place get no state rather than a stale
        // one: not finite, beyond the model's time bound, or refused by the
        // model (codes 1 to 4). A decayed satellite keeps its computed state.
        bool has_state = false;
        if (std::isfinite(minutes_since_epoch) &&
            std::fabs(minutes_since_epoch) <= orbit_model::max_propagation_minutes) {
            orbit_model::propagate_orbit(record, minutes_since_epoch, position_km, velocity_km_s);
            has_state = record.error_code == orbit_model::error_none ||
                        record.error_code == orbit_model::error_decayed;
        }
        if (has_state) {
            write_row(positions, i, position_km);
            write_row(velocities, i, velocity_km_s);
        } else {
            write_nan_row(positions, i);
            write_nan_row(velocities, i);
        }
    }
}

// The body of the driver; returns false with an exception set on failure.
bool propagate_rows(PyObject *time, PyObject *tle, const DoubleView2D &positions,
                    const DoubleView2D &velocities) {
    // Everything Python holds is read first, with the interpreter lock.
    py::OwnedRef utc(PyObject_GetAttr(time, module_state.name_utc.get()));
    if (!utc) {
        return false;
    }
    py::OwnedRef jd_object(PyObject_GetAttr(utc.get(), module_state.name_jd.get()));
    if (!jd_object) {
        return false;
    }
    py::BufferView jd_buffer;
    DoubleView1D jd;  // None counts as no instants
    if (jd_object.get() != Py_None) {
        if (!acquire_double_view(jd_object.get(), 1, jd_buffer)) {
            return false;
        }
        jd = view_1d(jd_buffer);
    }
    // The result arrays have time.size rows (as read for each of them);
    // every instant needs its row.
    if (jd.length != positions.rows || jd.length != velocities.rows) {
        const Py_ssize_t size = jd.length != positions.rows ? positions.rows : velocities.rows;
        PyErr_Format(PyExc_ValueError, length_mismatch_message, jd.length, size);
        return false;
    }
    LineBuffers lines;
    copy_lines(tle, lines);

    // The record and the rows need no Python, but the call keeps the
    // interpreter lock from entry to return: it is atomic to other Python
    // threads (propagate and propagate_catalog are the calls that let them
    // run meanwhile).
    orbit_model::SatelliteRecord record;
    const orbit_model::ParseStatus status = initialised_record(lines, record);
    if (status == orbit_model::ParseStatus::initialised) {
        propagate_instants(record, jd, positions, velocities);
    }
    if (status != orbit_model::ParseStatus::initialised) {
        raise_not_initialised(lines, status, record);
        return false;
    }
    return true;
}

}  // namespace

const int c_propagate_tle_first_line = __LINE__ + 1;
void c_propagate_TLE(PyObject *time, PyObject *tle, const DoubleView2D &positions,
                     const DoubleView2D &velocities) {
    ProfileEvents profile;
    if (!profile.report_call(module_state.c_propagate_tle_code.get(),
                             module_state.module_dict.get())) {
        py::add_traceback_entry(c_propagate_tle_traceback_name, driver_source_file, __LINE__);
        return;
    }
    if (!propagate_rows(time, tle, positions, velocities)) {
        py::add_traceback_entry(c_propagate_tle_traceback_name, driver_source_file, __LINE__);
        profile.report_return(nullptr);
        return;
    }
    const py::OwnedRef result(profile.report_return(Py_NewRef(Py_None)));
    if (!result) {
        py::add_traceback_entry(c_propagate_tle_traceback_name, driver_source_file, __LINE__);
    }
}

}  // namespace vantorel::sgp4imp
