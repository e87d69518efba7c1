// The instance record of TLE as a binary interface, stated once for the two
// sides that share it: the TLE type, which lays its instances out so, and
// the propagator, which reads the two lines straight from memory (and so
// can read any type of the same layout).
//
//   offset   0  object header (reference count, type)
//           16  pointer to the type's table of C-level methods (never null)
//           24  line 1: 69 characters and a NUL
//           94  line 2: 69 characters and a NUL
//          168  further members, up to
//          184  the end of the record
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstring>

namespace vantorel::tle_record {

// Bytes of each line buffer: a line of at most 69 characters and its NUL.
inline constexpr std::size_t line_size = 70;

// Offsets of the two line buffers from the start of the instance.
inline constexpr std::size_t line1_offset = sizeof(PyObject) + sizeof(void *);
inline constexpr std::size_t line2_offset = line1_offset + line_size;

// Size of the instance record (the type's basic size).
inline constexpr std::size_t instance_size = 184;

// Copies the line buffer at `offset` (line1_offset or line2_offset) of an
// instance of this layout into `line`, terminated within its size so that a
// reader stops within it even when the buffer holds no terminator.
inline void copy_line(PyObject *tle, std::size_t offset, char (&line)[line_size]) {
    std::memcpy(line, reinterpret_cast<const char *>(tle) + offset, line_size);
    line[line_size - 1] = '\0';
}

}  // namespace vantorel::tle_record
