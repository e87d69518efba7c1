// The batch propagation driver: reads the instants of a Time and the lines of
// a TLE, takes the initialised satellite record of the element set and
// propagates it to every instant in array order, holding the interpreter
// lock throughout.
#include "batch_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lane_packs.hpp"
#include "module_state.hpp"
#include "orbit_model.hpp"
#include "profile_events.hpp"
#include "record_cache.hpp"
#include "refusal_text.hpp"
#include "tle_record_layout.hpp"
#include "tle_text.hpp"
#include "unit_conversions.hpp"

namespace vantorel::sgp4imp {

namespace {

constexpr const char *length_mismatch_message =
    "time.utc.jd holds %zd instants but time.size is %zd";

// Kilometres (per second) to metres (per second).
using units::metres_per_km;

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

// Minutes since the epoch of instant i, and whether the model can place it
// (finite, within the model's time bound).
bool minutes_at(const DoubleView1D &jd, double epoch_jd, Py_ssize_t i, double &minutes) {
    minutes = ((jd[i] - epoch_jd) * 24.0) * 60.0;
    return std::isfinite(minutes) && std::fabs(minutes) <= orbit_model::max_propagation_minutes;
}

// Writes row i: the state where the model gave one (ok or decayed), NaN
// where it did not or the instant has no place in time.
void write_state(const DoubleView2D &positions, const DoubleView2D &velocities, Py_ssize_t i,
                 bool has_state, const double position_km[3], const double velocity_km_s[3]) {
    if (has_state) {
        write_row(positions, i, position_km);
        write_row(velocities, i, velocity_km_s);
    } else {
        write_nan_row(positions, i);
        write_nan_row(velocities, i);
    }
}

// Propagates instant i alone. Instants the model cannot place get no state
// rather than a stale one: not finite, beyond the model's time bound, or
// refused by the model (codes 1 to 4). A decayed satellite keeps its
// computed state.
void propagate_one(orbit_model::SatelliteRecord &record, const DoubleView1D &jd, double epoch_jd,
                   Py_ssize_t i, const DoubleView2D &positions, const DoubleView2D &velocities) {
    double minutes;
    double p[3], v[3];
    bool has_state = false;
    if (minutes_at(jd, epoch_jd, i, minutes)) {
        orbit_model::propagate_orbit(record, minutes, p, v);
        has_state = record.error_code == orbit_model::error_none ||
                    record.error_code == orbit_model::error_decayed;
    }
    write_state(positions, velocities, i, has_state, p, v);
}

// Whether instants [first, end) lie so far apart that a resonant record's
// integrator steps (one per 720 minutes) exceed one for every eight
// instants: each lane of a pack would step as often as one record does
// alone, so one record alone does the work once.
bool sparse_for_packs(const DoubleView1D &jd, double epoch_jd, Py_ssize_t first, Py_ssize_t end) {
    constexpr double minutes_per_step = 720.0;
    double from, to;
    if (!minutes_at(jd, epoch_jd, first, from) || !minutes_at(jd, epoch_jd, end - 1, to)) {
        return true;
    }
    return std::fabs(to - from) / minutes_per_step > static_cast<double>(end - first) / 8.0;
}

// Instants of one pack call: the exact packs' lanes each take a run of up
// to rows_per_call successive instants.
constexpr int pack_lanes = 4;
constexpr Py_ssize_t rows_per_call = 64;

// Propagates an initialised record to every instant, in array order. Plain
// C++ on memory the caller holds. Runs of
// instants go through the exact packs (the bits of propagate_orbit, with
// independent work side by side); a resonant record carries its integrator
// from lane to lane, as propagating it in order would. The last instants,
// fewer than a pack's lanes, are propagated one at a time.
void propagate_instants(orbit_model::SatelliteRecord &record, const DoubleView1D &jd,
                        const DoubleView2D &positions, const DoubleView2D &velocities) {
    static_assert(pack_lanes <= orbit_model::max_pack_width, "a pack holds the lanes");
    const double epoch_jd = record.jd_epoch_frac + record.jd_epoch;
    double position_km[rows_per_call * pack_lanes * 3];
    double velocity_km_s[rows_per_call * pack_lanes * 3];
    double t[rows_per_call * pack_lanes];
    int error[rows_per_call * pack_lanes];
    orbit_model::SatelliteRecord lane_records[pack_lanes];
    orbit_model::SatelliteRecord *records[pack_lanes];
    Py_ssize_t i = 0;
    while (jd.length - i >= pack_lanes) {
        const Py_ssize_t count = std::min(rows_per_call * pack_lanes, jd.length - i);
        const Py_ssize_t rows = (count + pack_lanes - 1) / pack_lanes;
        const Py_ssize_t end = i + count;
        if (record.resonance != 0 && sparse_for_packs(jd, epoch_jd, i, end)) {
            for (; i < end; ++i) {
                propagate_one(record, jd, epoch_jd, i, positions, velocities);
            }
            continue;
        }
        Py_ssize_t lane_first[pack_lanes];
        Py_ssize_t lane_end[pack_lanes];
        for (int k = 0; k < pack_lanes; ++k) {
            lane_first[k] = std::min(end, i + k * rows);
            lane_end[k] = std::min(end, lane_first[k] + rows);
            // A lane out of instants repeats its last one (or the call's).
            const Py_ssize_t last = lane_end[k] > lane_first[k] ? lane_end[k] - 1 : end - 1;
            for (Py_ssize_t row = 0; row < rows; ++row) {
                const Py_ssize_t at = std::min(lane_first[k] + row, last);
                double minutes;
                t[row * pack_lanes + k] = minutes_at(jd, epoch_jd, at, minutes) ? minutes : 0.0;
            }
            if (record.resonance != 0) {
                // The integrator carried to the lane's first instant.
                double minutes;
                if (minutes_at(jd, epoch_jd, std::min(lane_first[k], last), minutes)) {
                    double p[3], v[3];
                    orbit_model::propagate_orbit(record, minutes, p, v);
                }
                lane_records[k] = record;
                records[k] = &lane_records[k];
            } else {
                records[k] = &record;
            }
        }
        orbit_model::propagate_pack_keeping(orbit_model::Precision::exact, records, pack_lanes, t,
                                            static_cast<int>(rows), position_km, velocity_km_s,
                                            error);
        if (record.resonance != 0) {
            record.res_time = lane_records[pack_lanes - 1].res_time;
            record.res_lambda = lane_records[pack_lanes - 1].res_lambda;
            record.res_n = lane_records[pack_lanes - 1].res_n;
        }
        for (int k = 0; k < pack_lanes; ++k) {
            for (Py_ssize_t at = lane_first[k]; at < lane_end[k]; ++at) {
                const Py_ssize_t slot = (at - lane_first[k]) * pack_lanes + k;
                double minutes;
                const bool has_state = minutes_at(jd, epoch_jd, at, minutes) &&
                                       (error[slot] == orbit_model::error_none ||
                                        error[slot] == orbit_model::error_decayed);
                write_state(positions, velocities, at, has_state, &position_km[slot * 3],
                            &velocity_km_s[slot * 3]);
            }
        }
        i = end;
    }
    for (; i < jd.length; ++i) {
        propagate_one(record, jd, epoch_jd, i, positions, velocities);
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
