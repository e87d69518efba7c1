// The TLE companion type: module vantorel.propagators.analytical.sgp4.tle.
//
// A TLE holds the two text lines of one element set, checked when it is
// made and immutable afterwards. Its instance record is a binary interface
// (tle_record_layout.hpp): the propagator reads the two lines straight from
// memory. After the lines come the name (str or None, offset 168) and the
// list of weak references (176). The type's dictionary holds
// "__pyx_vtable__", an unnamed capsule with the method table pointer. The text checks live in
// tle_text.cpp; this file converts arguments, raises the errors and builds the objects.
//
// Each execution of the module keeps what it made in its own state (see
// ModuleState): executed again, after its removal from sys.modules, it makes
// a type and a state of its own, and its instances share the record with
// those of the first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "py_helpers.hpp"
#include <structmember.h>

#include "orbit_model.hpp"
#include "tle_record_layout.hpp"
#include "tle_text.hpp"

namespace {

using vantorel::py::OwnedRef;
namespace tle_record = vantorel::tle_record;
namespace tle_text = vantorel::tle_text;

// ---------------------------------------------------------------------------
// Messages, written once.

// A pair of lines given to TLE(): the line is 1 or 2.
constexpr const char *message_at_column = "line %d, column %d: %s";
constexpr const char *message_at_line = "line %d: %s";
// A text given to TLE.from_text: the line is the line of the text; the
// messages are those of a pair of lines.
// A file given to TLE.from_file: path, line of the file.
constexpr const char *message_file_at_column = "%U:%d: column %d: %s";
constexpr const char *message_file_at_line = "%U:%d: %s";

constexpr const char *reason_name_not_utf8 = "name is not valid UTF-8";
constexpr const char *message_line_type = "%s must be str or bytes, not %.200s";
constexpr const char *message_name_type = "name must be str or None, not %.200s";
constexpr const char *message_text_type = "text must be str or bytes, not %.200s";
constexpr const char *message_file_not_bytes = "reading %R gave %.200s, not bytes";
constexpr const char *message_lines_changed =
    "the lines of this TLE no longer read as an element set";
constexpr const char *message_unknown_field = "unknown TLE field";
constexpr const char *message_no_state =
    "the module of this TLE type has been cleared: its epoch can no longer be made a Time";

// ---------------------------------------------------------------------------
// The instance record and its C-level method table.

// C-level methods of TLE, for C code that holds a TLE instance. Every entry
// takes the instance as a PyObject pointer and needs the interpreter lock.
struct TleMethods {
    // Line 1 or line 2, 69 characters, NUL-terminated; valid while the
    // instance lives.
    const char *(*line1)(PyObject *self);
    const char *(*line2)(PyObject *self);
    // The name: a borrowed reference to a str, or to None.
    PyObject *(*name)(PyObject *self);
    // Copies the catalogue number (5 characters) and a NUL into `text`.
    void (*catalog_number)(PyObject *self, char text[6]);
};

struct TleObject {
    PyObject_HEAD const TleMethods *methods;
    char line1[tle_record::line_size];
    char line2[tle_record::line_size];
    PyObject *name;         // str or None, owned
    PyObject *weakreflist;  // weak references, or null
};

static_assert(tle_record::line_size == tle_text::line_length + 1,
              "a line buffer holds one line and its NUL");
static_assert(offsetof(TleObject, methods) == 16, "method table pointer at offset 16");
static_assert(offsetof(TleObject, line1) == tle_record::line1_offset, "line 1 at offset 24");
static_assert(offsetof(TleObject, line2) == tle_record::line2_offset, "line 2 at offset 94");
static_assert(offsetof(TleObject, name) == 168, "name at offset 168");
static_assert(offsetof(TleObject, weakreflist) == 176, "weak reference list at offset 176");
static_assert(sizeof(TleObject) == tle_record::instance_size, "instance record of 184 bytes");

TleObject *as_tle(PyObject *self) {
    return reinterpret_cast<TleObject *>(self);
}

// ---------------------------------------------------------------------------
// The module state

// What one execution of the module owns: its TLE type, and the names by
// which an epoch is made a Time. The time module itself is looked up at each
// call, so that an epoch is a Time of the time module imported at that
// moment.
struct ModuleState {
    PyObject *tle_type = nullptr;
    PyObject *time_module_name = nullptr;  // "vantorel.time.time"
    PyObject *time_type_name = nullptr;    // "Time"
};

extern PyModuleDef tle_module;

ModuleState *state_of_module(PyObject *module) {
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

// The state of the execution of this module whose TLE type `type` is or
// derives from, or null (no exception set) when `type` is no TLE type: as
// PyType_GetModuleByDef, without raising.
ModuleState *state_of_type(PyTypeObject *type) {
    PyObject *mro = type->tp_mro;
    if (mro == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject *base = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i));
        if (!PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE)) {
            continue;
        }
        PyObject *module = reinterpret_cast<PyHeapTypeObject *>(base)->ht_module;
        if (module != nullptr && PyModule_GetDef(module) == &tle_module) {
            return state_of_module(module);
        }
    }
    return nullptr;
}

// True when `object` is a TLE: an instance of a TLE type of any execution of
// this module, or of a subclass of one.
bool is_tle(PyObject *object) {
    return state_of_type(Py_TYPE(object)) != nullptr;
}

const char *method_line1(PyObject *self) {
    return as_tle(self)->line1;
}
const char *method_line2(PyObject *self) {
    return as_tle(self)->line2;
}
PyObject *method_name(PyObject *self) {
    return as_tle(self)->name;
}
void method_catalog_number(PyObject *self, char text[6]) {
    char number[tle_text::catalog_number_width + 1];
    tle_text::catalog_number_text(as_tle(self)->line1, number);
    std::memcpy(text, number, sizeof number);
}

const TleMethods tle_methods = {method_line1, method_line2, method_name, method_catalog_number};

// ---------------------------------------------------------------------------
// Helpers

// Raises ValueError for a refused pair of lines (error.line is 1 or 2) or
// text (error.line is the line of the text).
void raise_text_error(const tle_text::TextError &error) {
    if (error.column > 0) {
        PyErr_Format(PyExc_ValueError, message_at_column, error.line, error.column,
                     error.reason.c_str());
    } else {
        PyErr_Format(PyExc_ValueError, message_at_line, error.line, error.reason.c_str());
    }
}

// Raises ValueError for a refused text of element sets: as raise_text_error
// when `path_text` is null (a text given directly), else naming the file by
// `path_text` (str).
void raise_sets_error(PyObject *path_text, const tle_text::TextError &error) {
    if (path_text == nullptr) {
        raise_text_error(error);
    } else if (error.column > 0) {
        PyErr_Format(PyExc_ValueError, message_file_at_column, path_text, error.line, error.column,
                     error.reason.c_str());
    } else {
        PyErr_Format(PyExc_ValueError, message_file_at_line, path_text, error.line,
                     error.reason.c_str());
    }
}

// The bytes of a str (as UTF-8) or bytes argument, valid while the argument
// lives. Returns false with TypeError set for any other type.
bool text_argument(PyObject *argument, const char *type_message, const char *argument_name,
                   std::string_view &text) {
    if (PyUnicode_Check(argument)) {
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(argument, &size);
        if (data == nullptr) {
            return false;
        }
        text = std::string_view(data, static_cast<std::size_t>(size));
        return true;
    }
    if (PyBytes_Check(argument)) {
        text = std::string_view(PyBytes_AS_STRING(argument),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(argument)));
        return true;
    }
    if (argument_name != nullptr) {
        PyErr_Format(PyExc_TypeError, type_message, argument_name, Py_TYPE(argument)->tp_name);
    } else {
        PyErr_Format(PyExc_TypeError, type_message, Py_TYPE(argument)->tp_name);
    }
    return false;
}

// A new TLE of `type` from two checked, 69-character lines and a name (str
// or None, borrowed).
PyObject *new_tle(PyTypeObject *type, const std::string &line1, const std::string &line2,
                  PyObject *name) {
    OwnedRef object(type->tp_alloc(type, 0));
    if (!object) {
        return nullptr;
    }
    TleObject *tle = as_tle(object.get());
    tle->methods = &tle_methods;
    std::memcpy(tle->line1, line1.data(), tle_text::line_length);
    tle->line1[tle_text::line_length] = '\0';
    std::memcpy(tle->line2, line2.data(), tle_text::line_length);
    tle->line2[tle_text::line_length] = '\0';
    Py_INCREF(name);
    tle->name = name;
    tle->weakreflist = nullptr;
    return object.release();
}

// The fields of a TLE's lines. They were checked when it was made; failing
// here means someone wrote into the record.
bool fields_of(PyObject *self, tle_text::TleFields &fields) {
    const TleObject *tle = as_tle(self);
    tle_text::TextError error;
    if (!tle_text::read_fields(tle->line1, tle->line2, false, fields, error)) {
        PyErr_SetString(PyExc_RuntimeError, message_lines_changed);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Construction and the object protocol

PyObject *tle_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"line1", "line2", "name", "verify_checksum", nullptr};
    PyObject *line1_argument = nullptr;
    PyObject *line2_argument = nullptr;
    PyObject *name = Py_None;
    int verify_checksum = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O$p:TLE", const_cast<char **>(keywords),
                                     &line1_argument, &line2_argument, &name, &verify_checksum)) {
        return nullptr;
    }
    if (name != Py_None && !PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, message_name_type, Py_TYPE(name)->tp_name);
        return nullptr;
    }
    std::string_view raw1;
    std::string_view raw2;
    if (!text_argument(line1_argument, message_line_type, "line1", raw1) ||
        !text_argument(line2_argument, message_line_type, "line2", raw2)) {
        return nullptr;
    }
    std::string line1;
    std::string line2;
    tle_text::TleFields fields;
    tle_text::TextError error;
    if (!tle_text::check_pair(raw1, raw2, verify_checksum != 0, line1, line2, fields, error)) {
        raise_text_error(error);
        return nullptr;
    }
    return new_tle(type, line1, line2, name);
}

void tle_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    TleObject *tle = as_tle(self);
    if (tle->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    Py_CLEAR(tle->name);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *tle_repr(PyObject *self) {
    const TleObject *tle = as_tle(self);
    OwnedRef line1(PyUnicode_FromString(tle->line1));
    OwnedRef line2(PyUnicode_FromString(tle->line2));
    if (!line1 || !line2) {
        return nullptr;
    }
    const char *checksum_argument =
        tle_text::checksums_match(tle->line1, tle->line2) ? "" : ", verify_checksum=False";
    if (tle->name == Py_None) {
        return PyUnicode_FromFormat("TLE(%R, %R%s)", line1.get(), line2.get(), checksum_argument);
    }
    return PyUnicode_FromFormat("TLE(%R, %R, name=%R%s)", line1.get(), line2.get(), tle->name,
                                checksum_argument);
}

// Equal when both are TLEs (of any subclass) with the same two lines.
PyObject *tle_richcompare(PyObject *self, PyObject *other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !is_tle(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const TleObject *a = as_tle(self);
    const TleObject *b = as_tle(other);
    const bool equal = std::strcmp(a->line1, b->line1) == 0 && std::strcmp(a->line2, b->line2) == 0;
    return PyBool_FromLong((op == Py_EQ) == equal);
}

// The hash of the tuple (line1, line2), to agree with equality.
Py_hash_t tle_hash(PyObject *self) {
    const TleObject *tle = as_tle(self);
    OwnedRef lines(Py_BuildValue("(ss)", tle->line1, tle->line2));
    if (!lines) {
        return -1;
    }
    return PyObject_Hash(lines.get());
}

PyDoc_STRVAR(tle_reduce_doc,
             "__reduce__($self, /)\n--\n\n"
             "Pickle support: the object is rebuilt from its two lines and its name\n"
             "(the lines were checked when it was made, so their checksums are not\n"
             "compared again), with the state __getstate__() gives (the __dict__ of\n"
             "a subclass instance).");

PyObject *tle_reduce(PyObject *self, PyObject *) {
    const TleObject *tle = as_tle(self);
    OwnedRef copyreg(PyImport_ImportModule("copyreg"));
    if (!copyreg) {
        return nullptr;
    }
    OwnedRef new_object(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!new_object) {
        return nullptr;
    }
    OwnedRef keywords(Py_BuildValue("{s:O,s:O}", "name", tle->name, "verify_checksum", Py_False));
    if (!keywords) {
        return nullptr;
    }
    // None for a TLE; what a subclass instance holds besides (its __dict__,
    // its slots), or what its own __getstate__ gives.
    OwnedRef state(PyObject_CallMethod(self, "__getstate__", nullptr));
    if (!state) {
        return nullptr;
    }
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
    if (state.get() == Py_None) {
        return Py_BuildValue("(O(O(ss)O))", new_object.get(), type, tle->line1, tle->line2,
                             keywords.get());
    }
    return Py_BuildValue("(O(O(ss)O)O)", new_object.get(), type, tle->line1, tle->line2,
                         keywords.get(), state.get());
}

// ---------------------------------------------------------------------------
// Readers of many element sets

// A list of TLE of `type` from a text. `path_text` (str) names the file the
// text came from, or is null for a text given directly.
PyObject *tles_from_text(PyTypeObject *type, std::string_view text, bool verify_checksum,
                         PyObject *path_text) {
    std::vector<tle_text::ElementSetText> sets;
    tle_text::TextError error;
    if (!tle_text::read_element_sets(text, verify_checksum, sets, error)) {
        raise_sets_error(path_text, error);
        return nullptr;
    }
    OwnedRef list(PyList_New(static_cast<Py_ssize_t>(sets.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const tle_text::ElementSetText &set = sets[i];
        OwnedRef name = OwnedRef::borrow(Py_None);
        if (set.has_name) {
            name.reset(PyUnicode_DecodeUTF8(set.name.data(),
                                            static_cast<Py_ssize_t>(set.name.size()), "strict"));
            if (!name) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
                    return nullptr;
                }
                PyErr_Clear();
                tle_text::TextError name_error;
                name_error.line = set.name_line;
                name_error.reason = reason_name_not_utf8;
                raise_sets_error(path_text, name_error);
                return nullptr;
            }
        }
        PyObject *tle = new_tle(type, set.line1, set.line2, name.get());
        if (tle == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tle);
    }
    return list.release();
}

PyDoc_STRVAR(tle_from_text_doc,
             "from_text($cls, text, /, *, verify_checksum=True)\n--\n\n"
             "Read every element set of a text and return them as a list of TLE.\n\n"
             "text: str, or bytes of ASCII text (names may be UTF-8). It holds\n"
             "two-line sets, or three-line sets whose first line is the name of the\n"
             "object, with or without a leading \"0 \" (\"0 \" alone: no name).\n"
             "Lines end in LF or CR LF and blank lines are skipped. A line starting\n"
             "with \"1 \" or \"2 \" is a TLE line; any other line is a name, which\n"
             "must not hold a carriage return. A UTF-8 byte-order mark at the start\n"
             "is dropped; UTF-16 and UTF-32 texts are refused.\n"
             "verify_checksum: as for TLE().\n\n"
             "Raises ValueError naming the line of the text, e.g.\n"
             "\"line 5, column 69: checksum is 7, expected 3\".");

PyObject *tle_from_text(PyObject *cls, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"", "verify_checksum", nullptr};
    PyObject *text_object = nullptr;
    int verify_checksum = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:from_text", const_cast<char **>(keywords),
                                     &text_object, &verify_checksum)) {
        return nullptr;
    }
    std::string_view text;
    if (!text_argument(text_object, message_text_type, nullptr, text)) {
        return nullptr;
    }
    return tles_from_text(reinterpret_cast<PyTypeObject *>(cls), text, verify_checksum != 0,
                          nullptr);
}

// Closes `file`, keeping an exception that is already set.
void close_file(PyObject *file) {
    vantorel::py::SavedException pending;
    OwnedRef result(PyObject_CallMethod(file, "close", nullptr));
    if (pending) {
        pending.restore();
    }
}

PyDoc_STRVAR(tle_from_file_doc,
             "from_file($cls, path, /, *, verify_checksum=True)\n--\n\n"
             "Read every element set of a file and return them as a list of TLE.\n\n"
             "path: str, bytes or os.PathLike. The file is read as bytes; its format\n"
             "is that of TLE.from_text.\n"
             "verify_checksum: as for TLE().\n\n"
             "Raises OSError when the file cannot be read, and ValueError naming the\n"
             "file and its line, e.g. \"tles.txt:5: column 69: checksum is 7,\n"
             "expected 3\".");

PyObject *tle_from_file(PyObject *cls, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"", "verify_checksum", nullptr};
    PyObject *path = nullptr;
    int verify_checksum = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:from_file", const_cast<char **>(keywords),
                                     &path, &verify_checksum)) {
        return nullptr;
    }
    OwnedRef file_path(PyOS_FSPath(path));
    if (!file_path) {
        return nullptr;
    }
    OwnedRef path_text;
    if (PyBytes_Check(file_path.get())) {
        path_text.reset(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(file_path.get()),
                                                         PyBytes_GET_SIZE(file_path.get())));
    } else {
        path_text = OwnedRef::borrow(file_path.get());
    }
    if (!path_text) {
        return nullptr;
    }

    OwnedRef io(PyImport_ImportModule("io"));
    if (!io) {
        return nullptr;
    }
    OwnedRef file(PyObject_CallMethod(io.get(), "open", "Os", file_path.get(), "rb"));
    if (!file) {
        return nullptr;
    }
    OwnedRef data(PyObject_CallMethod(file.get(), "read", nullptr));
    close_file(file.get());
    if (!data || PyErr_Occurred()) {
        return nullptr;
    }
    if (!PyBytes_Check(data.get())) {
        PyErr_Format(PyExc_TypeError, message_file_not_bytes, file_path.get(),
                     Py_TYPE(data.get())->tp_name);
        return nullptr;
    }
    const std::string_view text(PyBytes_AS_STRING(data.get()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
    return tles_from_text(reinterpret_cast<PyTypeObject *>(cls), text, verify_checksum != 0,
                          path_text.get());
}

// ---------------------------------------------------------------------------
// Properties

PyObject *get_line1(PyObject *self, void *) {
    return PyUnicode_FromString(as_tle(self)->line1);
}
PyObject *get_line2(PyObject *self, void *) {
    return PyUnicode_FromString(as_tle(self)->line2);
}
PyObject *get_name(PyObject *self, void *) {
    return Py_NewRef(as_tle(self)->name);
}

// The fields read by get_field; the closure of each property is one of these.
enum Field : int {
    field_catalog_number,
    field_classification,
    field_intl_designator,
    field_inclination,
    field_raan,
    field_eccentricity,
    field_arg_perigee,
    field_mean_anomaly,
    field_mean_motion,
    field_bstar,
    field_ndot,
    field_nddot,
    field_element_number,
    field_rev_number,
    field_ephemeris_type,
    field_norad_cat_id,
    field_object_id,
};

// The number a catalogue number of five characters stands for: the leading
// character counts the ten-thousands, a digit as itself and an alpha-5
// letter from 10 (A) to 33 (Z), I and O left out; the four digits follow.
//
// Given:     text    five characters, checked: a digit or a letter other
//                    than I and O, then four digits
// Returned:          0 to 339999
long catalog_number_value(const std::string &text) {
    const char lead = text[0];
    long ten_thousands = lead - '0';
    if (lead >= 'A' && lead <= 'Z') {
        ten_thousands = 10 + (lead - 'A') - (lead > 'I' ? 1 : 0) - (lead > 'O' ? 1 : 0);
    }
    long rest = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        rest = rest * 10 + (text[i] - '0');
    }
    return ten_thousands * 10000 + rest;
}

// The international designator as an OBJECT_ID: '98067A' is '1998-067A',
// two-digit launch years 57-99 being 1957-1999 and 00-56 2000-2056 (as for
// the epoch). None for a blank designator.
//
// Given:     designator  as read: empty, or five digits and 1-3 letters
PyObject *object_id_of_designator(const std::string &designator) {
    if (designator.empty()) {
        Py_RETURN_NONE;
    }
    const int two_digit_year = (designator[0] - '0') * 10 + (designator[1] - '0');
    const int year = two_digit_year >= 57 ? 1900 + two_digit_year : 2000 + two_digit_year;
    const std::string launch_and_piece = designator.substr(2);
    return PyUnicode_FromFormat("%d-%s", year, launch_and_piece.c_str());
}

PyObject *get_field(PyObject *self, void *closure) {
    tle_text::TleFields fields;
    if (!fields_of(self, fields)) {
        return nullptr;
    }
    switch (static_cast<Field>(reinterpret_cast<std::intptr_t>(closure))) {
        case field_catalog_number:
            return PyUnicode_FromStringAndSize(
                fields.catalog_number.data(),
                static_cast<Py_ssize_t>(fields.catalog_number.size()));
        case field_classification:
            return PyUnicode_FromStringAndSize(&fields.classification, 1);
        case field_intl_designator:
            return PyUnicode_FromStringAndSize(
                fields.intl_designator.data(),
                static_cast<Py_ssize_t>(fields.intl_designator.size()));
        case field_inclination:
            return PyFloat_FromDouble(fields.inclination_deg);
        case field_raan:
            return PyFloat_FromDouble(fields.raan_deg);
        case field_eccentricity:
            return PyFloat_FromDouble(fields.eccentricity);
        case field_arg_perigee:
            return PyFloat_FromDouble(fields.arg_perigee_deg);
        case field_mean_anomaly:
            return PyFloat_FromDouble(fields.mean_anomaly_deg);
        case field_mean_motion:
            return PyFloat_FromDouble(fields.mean_motion_rev_per_day);
        case field_bstar:
            return PyFloat_FromDouble(fields.bstar);
        case field_ndot:
            return PyFloat_FromDouble(fields.ndot);
        case field_nddot:
            return PyFloat_FromDouble(fields.nddot);
        case field_element_number:
            return PyLong_FromLong(fields.element_number);
        case field_rev_number:
            return PyLong_FromLong(fields.rev_number);
        case field_ephemeris_type:
            return PyLong_FromLong(fields.ephemeris_type);
        case field_norad_cat_id:
            return PyLong_FromLong(catalog_number_value(fields.catalog_number));
        case field_object_id:
            return object_id_of_designator(fields.intl_designator);
    }
    return vantorel::py::fail(PyExc_SystemError, message_unknown_field);
}

// The epoch as a Time of size 1 in UTC: the Julian date of 0h of the whole
// day (as the orbit model dates it) and the fraction of the day the text's
// digits state, as the two parts of the Time, so that it is the instant the
// text states to the Time's resolution. The model itself counts time from
// the day of year as one double, within a few nanoseconds of it.
PyObject *get_epoch(PyObject *self, void *) {
    tle_text::TleFields fields;
    if (!fields_of(self, fields)) {
        return nullptr;
    }
    double day_whole = 0.0;
    double day_fraction = 0.0;
    orbit_model::epoch_julian_date(fields.epoch_year, static_cast<double>(fields.epoch_whole_day),
                                   day_whole, day_fraction);
    // 0h of a day: the two parts add up exactly.
    const double jd_whole = day_whole + day_fraction;
    const double jd_fraction = fields.epoch_day_fraction;

    // Imported at call time: the time module is a sibling that need not be
    // loaded to read element sets.
    // (The state is empty once the interpreter has cleared the module on
    // its way out while instances live on.)
    const ModuleState *state = state_of_type(Py_TYPE(self));
    if (state == nullptr || state->time_module_name == nullptr) {
        return vantorel::py::fail(PyExc_RuntimeError, message_no_state);
    }
    OwnedRef time_module(PyImport_Import(state->time_module_name));
    if (!time_module) {
        return nullptr;
    }
    OwnedRef time_type(PyObject_GetAttr(time_module.get(), state->time_type_name));
    if (!time_type) {
        return nullptr;
    }
    OwnedRef arguments(Py_BuildValue("(dd)", jd_whole, jd_fraction));
    OwnedRef keywords(Py_BuildValue("{s:s,s:s}", "format", "jd", "scale", "utc"));
    if (!arguments || !keywords) {
        return nullptr;
    }
    return PyObject_Call(time_type.get(), arguments.get(), keywords.get());
}

void *field_closure(Field field) {
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(field));
}

PyGetSetDef tle_getset[] = {
    {"line1", vantorel::py::guarded<get_line1>, nullptr, PyDoc_STR("Line 1, 69 characters (str)."),
     nullptr},
    {"line2", vantorel::py::guarded<get_line2>, nullptr, PyDoc_STR("Line 2, 69 characters (str)."),
     nullptr},
    {"name", vantorel::py::guarded<get_name>, nullptr,
     PyDoc_STR("Name of the object (str), or None."), nullptr},
    {"catalog_number", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Satellite catalogue number as written (str): five digits, or a letter and four "
               "digits (alpha-5 form)."),
     field_closure(field_catalog_number)},
    {"intl_designator", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("International designator as written (str), e.g. '98067A'; '' when blank."),
     field_closure(field_intl_designator)},

    // The names of the OMM's keywords, in snake case: the same quantities in
    // the same units and types as on an OMM.
    {"object_name", vantorel::py::guarded<get_name>, nullptr,
     PyDoc_STR("Name of the object (str), or None; also named name."), nullptr},
    {"object_id", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("International designator as an OBJECT_ID (str), e.g. '1998-067A' for "
               "'98067A'; None when blank."),
     field_closure(field_object_id)},
    {"norad_cat_id", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Catalogue number (int): 'A0001' (alpha-5) is 100001."),
     field_closure(field_norad_cat_id)},
    {"classification_type", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Classification: 'U' (unclassified; also for a blank), 'C' or 'S'."),
     field_closure(field_classification)},
    {"epoch", vantorel::py::guarded<get_epoch>, nullptr,
     PyDoc_STR("Epoch of the element set: a vantorel.time.time.Time of size 1, scale 'utc'.\n\n"
               "Two-digit years 57-99 are 1957-1999 and 00-56 are 2000-2056."),
     nullptr},
    {"mean_motion", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Kozai mean motion, revolutions per day (float)."),
     field_closure(field_mean_motion)},
    {"eccentricity", vantorel::py::guarded<get_field>, nullptr, PyDoc_STR("Eccentricity (float)."),
     field_closure(field_eccentricity)},
    {"inclination", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Inclination, degrees (float)."), field_closure(field_inclination)},
    {"ra_of_asc_node", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Right ascension of the ascending node, degrees (float)."),
     field_closure(field_raan)},
    {"arg_of_pericenter", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Argument of pericentre (perigee), degrees (float)."),
     field_closure(field_arg_perigee)},
    {"mean_anomaly", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Mean anomaly, degrees (float)."), field_closure(field_mean_anomaly)},
    {"ephemeris_type", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Ephemeris type (int); a blank reads as 0."), field_closure(field_ephemeris_type)},
    {"element_set_no", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Element set number (int), without the checksum digit."),
     field_closure(field_element_number)},
    {"rev_at_epoch", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Revolution number at epoch (int), without the checksum digit."),
     field_closure(field_rev_number)},
    {"bstar", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("B* drag term, per Earth radius, with its exponent applied (float)."),
     field_closure(field_bstar)},
    {"mean_motion_dot", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("First derivative of the mean motion divided by 2, revolutions per day^2, as "
               "written (float)."),
     field_closure(field_ndot)},
    {"mean_motion_ddot", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("Second derivative of the mean motion divided by 6, revolutions per day^3, with "
               "its exponent applied (float)."),
     field_closure(field_nddot)},

    // The TLE's first names of the same quantities, kept.
    {"classification", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The classification_type, under its first name."),
     field_closure(field_classification)},
    {"inclination_deg", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The inclination, under its first name."), field_closure(field_inclination)},
    {"raan_deg", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The ra_of_asc_node, under its first name."), field_closure(field_raan)},
    {"arg_perigee_deg", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The arg_of_pericenter, under its first name."), field_closure(field_arg_perigee)},
    {"mean_anomaly_deg", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The mean_anomaly, under its first name."), field_closure(field_mean_anomaly)},
    {"mean_motion_rev_per_day", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The mean_motion, under its first name."), field_closure(field_mean_motion)},
    {"ndot", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The mean_motion_dot, under its first name."), field_closure(field_ndot)},
    {"nddot", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The mean_motion_ddot, under its first name."), field_closure(field_nddot)},
    {"element_number", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The element_set_no, under its first name."), field_closure(field_element_number)},
    {"rev_number", vantorel::py::guarded<get_field>, nullptr,
     PyDoc_STR("The rev_at_epoch, under its first name."), field_closure(field_rev_number)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef tle_method_defs[] = {
    {"from_text",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(vantorel::py::guarded<tle_from_text>)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS, tle_from_text_doc},
    {"from_file",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(vantorel::py::guarded<tle_from_file>)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS, tle_from_file_doc},
    {"__reduce__", vantorel::py::guarded<tle_reduce>, METH_NOARGS, tle_reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef tle_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(TleObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyDoc_STRVAR(tle_doc,
             "TLE(line1, line2, name=None, *, verify_checksum=True)\n--\n\n"
             "One two-line element set: the two text lines, checked and immutable.\n\n"
             "line1, line2: str, or bytes of ASCII text. Trailing white space (and\n"
             "CR, LF) is stripped and a line shorter than 69 characters is padded\n"
             "with blanks (editors lose trailing blanks); a longer one is refused.\n"
             "name: str or None, the name of the object.\n"
             "verify_checksum: when false, the checksum digits in column 69 are not\n"
             "compared with the lines' checksums; every other check still applies.\n\n"
             "The checks: line numbers 1 and 2 in column 1, printable ASCII only,\n"
             "blanks between the fields, every field readable and in its range\n"
             "(inclination 0-180 degrees, the other angles 0-360 degrees,\n"
             "eccentricity as seven digits, mean motion above 0, epoch day from 1 to\n"
             "below 367), the checksums, and the same catalogue number on both\n"
             "lines. A refused line raises ValueError naming the line and column,\n"
             "e.g. \"line 2, column 69: checksum is 7, expected 3\".\n\n"
             "Two TLEs are equal when their lines are; the name is not compared.\n"
             "TLE.from_text and TLE.from_file read many element sets at once.");

PyType_Slot tle_slots[] = {
    {Py_tp_doc, const_cast<char *>(tle_doc)},
    {Py_tp_new, reinterpret_cast<void *>(vantorel::py::guarded<tle_new>)},
    {Py_tp_dealloc, reinterpret_cast<void *>(vantorel::py::guarded<tle_dealloc>)},
    {Py_tp_repr, reinterpret_cast<void *>(vantorel::py::guarded<tle_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void *>(vantorel::py::guarded<tle_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void *>(vantorel::py::guarded<tle_hash>)},
    {Py_tp_getset, tle_getset},
    {Py_tp_methods, tle_method_defs},
    {Py_tp_members, tle_members},
    {0, nullptr},
};

PyType_Spec tle_spec = {
    "vantorel.propagators.analytical.sgp4.tle.TLE",
    static_cast<int>(sizeof(TleObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
    tle_slots,
};

// ---------------------------------------------------------------------------
// The module

int tle_module_exec(PyObject *module) {
    vantorel::py::prepare_exception_state();
    // The state block comes zeroed; give it its C++ form.
    ModuleState *state = new (state_of_module(module)) ModuleState();
    state->time_module_name = PyUnicode_InternFromString("vantorel.time.time");
    state->time_type_name = PyUnicode_InternFromString("Time");
    if (state->time_module_name == nullptr || state->time_type_name == nullptr) {
        return -1;
    }
    OwnedRef type(PyType_FromModuleAndSpec(module, &tle_spec, nullptr));
    if (!type) {
        return -1;
    }
    // The method table, for C code that reads TLE instances; the type is
    // immutable, so the entry goes into its dictionary directly.
    OwnedRef table(PyCapsule_New(const_cast<TleMethods *>(&tle_methods), nullptr, nullptr));
    if (!table) {
        return -1;
    }
    PyTypeObject *tle_type = reinterpret_cast<PyTypeObject *>(type.get());
    if (PyDict_SetItemString(tle_type->tp_dict, "__pyx_vtable__", table.get()) != 0) {
        return -1;
    }
    PyType_Modified(tle_type);
    if (PyModule_AddObjectRef(module, "TLE", type.get()) != 0) {
        return -1;
    }
    state->tle_type = type.release();
    return 0;
}

int tle_module_traverse(PyObject *module, visitproc visit, void *arg) {
    const ModuleState *state = state_of_module(module);
    if (state == nullptr) {
        return 0;
    }
    Py_VISIT(state->tle_type);
    return 0;
}

int tle_module_clear(PyObject *module) {
    ModuleState *state = state_of_module(module);
    if (state != nullptr) {
        Py_CLEAR(state->tle_type);
        Py_CLEAR(state->time_module_name);
        Py_CLEAR(state->time_type_name);
    }
    return 0;
}

void tle_module_free(void *module) {
    tle_module_clear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot tle_module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(vantorel::py::guarded<tle_module_exec>)},
    {0, nullptr},
};

PyDoc_STRVAR(tle_module_doc, "The TLE type: one two-line element set, checked and immutable.");

PyModuleDef tle_module = {
    PyModuleDef_HEAD_INIT,
    "vantorel.propagators.analytical.sgp4.tle",
    tle_module_doc,
    static_cast<Py_ssize_t>(sizeof(ModuleState)),
    nullptr,
    tle_module_slots,
    vantorel::py::guarded<tle_module_traverse>,
    vantorel::py::guarded<tle_module_clear>,
    vantorel::py::guarded<tle_module_free>,
};

}  // namespace

PyMODINIT_FUNC PyInit_tle(void) {
    return PyModuleDef_Init(&tle_module);
}
