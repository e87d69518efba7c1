// The batch propagation driver: reads the instants of a Time and the lines of
// a TLE, takes the initialised satellite record of the element set and
// propagates it to every instant in array order, holding the interpreter
// lock throughout.
#include "batch_driver.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "catalogue.hpp"
#include "lanes_block.hpp"
#include "module_state.hpp"
#include "orbit_model.hpp"
#include "profile_events.hpp"
#include "record_cache.hpp"
#include "refusal_text.hpp"
#include "tle_record_layout.hpp"
#include "tle_text.hpp"

namespace vantorel::sgp4imp {

namespace {

using catalogue::LineBuffers;
static_assert(catalogue::line_buffer_size == tle_record::line_size,
              "the cache keeps the line buffers of a TLE instance");

constexpr const char *length_mismatch_message =
    "time.utc.jd holds %zd instants but time.size is %zd";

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
    char reason[orbit_model::refusal_reason_size];
    orbit_model::refusal_reason(status, record.ephemeris_type, reason);
    PyErr_Format(PyExc_ValueError, orbit_model::refusal_message_format, catalog_number, reason);
}

// Instants handed to the catalogue's set driver at once: their dates are
// gathered from the (strided) input, and their statuses, which
// propagate_tle does not return, land in a buffer of this size.
constexpr Py_ssize_t instants_per_chunk = 256;

// Whether a result view is a C-ordered array of rows of three doubles, which
// the rows can be written into in place.
bool rows_in_place(const DoubleView2D &view) {
    return view.column_stride == static_cast<Py_ssize_t>(sizeof(double)) &&
           view.row_stride == static_cast<Py_ssize_t>(3 * sizeof(double));
}

// Propagates an initialised set to every instant, in array order, through
// the catalogue's driver of one set (exact packs, the bits of
// propagate_orbit; a resonant record's integrator carried in order): rows
// of metres (per second), NaN where the model gives no state (an instant
// not finite, beyond the model's time bound, or refused by the model); a
// decayed satellite keeps its computed state. Plain C++ on memory the
// caller holds.
void propagate_instants(catalogue::InitialisedSet &set, const DoubleView1D &jd,
                        const DoubleView2D &positions, const DoubleView2D &velocities) {
    const bool in_place = rows_in_place(positions) && rows_in_place(velocities);
    double jd_chunk[instants_per_chunk];
    std::uint8_t status[instants_per_chunk];
    // Rows in other layouts go through these and are copied out.
    std::vector<double> position_rows;
    std::vector<double> velocity_rows;
    if (!in_place) {
        position_rows.resize(3 * std::min(jd.length, instants_per_chunk));
        velocity_rows.resize(position_rows.size());
    }
    catalogue::Instants instants;
    instants.values = jd_chunk;
    instants.julian_dates = true;  // of one double each
    for (Py_ssize_t first = 0; first < jd.length; first += instants_per_chunk) {
        const Py_ssize_t count = std::min(instants_per_chunk, jd.length - first);
        for (Py_ssize_t i = 0; i < count; ++i) {
            jd_chunk[i] = jd[first + i];
        }
        instants.count = static_cast<std::size_t>(count);
        catalogue::Results results;
        results.status = status;
        results.instants = static_cast<std::size_t>(count);
        if (in_place) {
            results.positions = &positions.at(first, 0);
            results.velocities = &velocities.at(first, 0);
        } else {
            results.positions = position_rows.data();
            results.velocities = velocity_rows.data();
        }
        // Nothing but the set's epoch is read through `set`: its record is
        // the working record, carried from chunk to chunk.
        catalogue::propagate_set_lanes(orbit_model::Precision::exact, set, set.record, 0,
                                       static_cast<std::size_t>(count), instants, results);
        if (!in_place) {
            for (Py_ssize_t i = 0; i < count; ++i) {
                for (int axis = 0; axis < 3; ++axis) {
                    positions.at(first + i, axis) = position_rows[3 * i + axis];
                    velocities.at(first + i, axis) = velocity_rows[3 * i + axis];
                }
            }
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
    catalogue::InitialisedSet set;
    const orbit_model::ParseStatus status = catalogue::initialised_record(lines, set.record);
    if (status != orbit_model::ParseStatus::initialised) {
        raise_not_initialised(lines, status, set.record);
        return false;
    }
    set.epoch_jd = set.record.jd_epoch_frac + set.record.jd_epoch;
    set.initialised = true;
    set.parse_status = status;
    // The pack buffers may grow (std::bad_alloc becomes MemoryError).
    return py::call_guarded(false, [&] {
        propagate_instants(set, jd, positions, velocities);
        return true;
    });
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
