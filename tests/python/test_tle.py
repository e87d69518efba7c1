"""Tests of the TLE companion type (vantorel.propagators.analytical.sgp4.tle)."""

import copy
import ctypes
import importlib.util
import pathlib
import pickle
import weakref

import pytest

from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

# ---------------------------------------------------------------------------
# Element sets built field by field, each with its checksum computed here.


def checksum(body):
    """Digits of columns 1-68 plus one per minus sign, modulo 10."""
    return sum(int(c) if c.isdigit() else c == "-" for c in body[:68]) % 10


def make_line1(
    catalog="25544",
    classification="U",
    designator="98067A  ",
    epoch="24001.50000000",
    ndot=" .00016717",
    nddot=" 00000-0",
    bstar=" 30270-3",
    ephemeris="0",
    element=" 999",
):
    body = (
        f"1 {catalog}{classification} {designator} {epoch} {ndot} {nddot} "
        f"{bstar} {ephemeris} {element}"
    )
    assert len(body) == 68
    return body + str(checksum(body))


def make_line2(
    catalog="25544",
    inclination=" 51.6416",
    raan="247.4627",
    eccentricity="0006703",
    arg_perigee="130.5360",
    mean_anomaly="325.0288",
    mean_motion="15.72125391",
    rev=" 4242",
):
    body = (
        f"2 {catalog} {inclination} {raan} {eccentricity} {arg_perigee} "
        f"{mean_anomaly} {mean_motion}{rev}"
    )
    assert len(body) == 68
    return body + str(checksum(body))


def with_column(line, column, text):
    """The line with `text` written from `column` on, checksum recomputed."""
    body = line[: column - 1] + text + line[column - 1 + len(text) : 68]
    return body[:68] + str(checksum(body))


LINE1 = make_line1()
LINE2 = make_line2()
ISS = TLE(LINE1, LINE2, name="ISS (ZARYA)")

# A geostationary set: mean motion below 10 rev/day, alpha-5 catalogue
# number, blank classification and designator, exponent fields with signs.
GEO1 = make_line1(
    catalog="B0123",
    classification=" ",
    designator="        ",
    epoch="57001.00000000",
    ndot="-.00000123",
    nddot="-12345-5",
    bstar="-11606-4",
    ephemeris=" ",
    element="   7",
)
GEO2 = make_line2(
    catalog="B0123",
    inclination="  0.0000",
    raan="360.0000",
    eccentricity="0000000",
    arg_perigee="  0.0000",
    mean_anomaly="180.0000",
    mean_motion=" 1.00271234",
    rev="    1",
)


# ---------------------------------------------------------------------------
# Binary layout: the propagator reads these bytes directly.


def capsule_pointer(capsule):
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    get_pointer.restype = ctypes.c_void_p
    return get_pointer(capsule, None)


def test_instance_size():
    assert TLE.__basicsize__ == 184
    assert TLE.__itemsize__ == 0


def test_method_table_capsule_is_unnamed_and_stored_in_each_instance():
    capsule = TLE.__dict__["__pyx_vtable__"]
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.argtypes = [ctypes.py_object]
    get_name.restype = ctypes.c_char_p
    assert get_name(capsule) is None
    table = capsule_pointer(capsule)
    assert table
    for tle in (ISS, TLE(GEO1, GEO2)):
        assert ctypes.c_void_p.from_address(id(tle) + 16).value == table


def test_method_table_entries_read_the_instance():
    table = capsule_pointer(TLE.__dict__["__pyx_vtable__"])
    entries = (ctypes.c_void_p * 4).from_address(table)
    line_function = ctypes.PYFUNCTYPE(ctypes.c_char_p, ctypes.py_object)
    name_function = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)
    catalog_function = ctypes.PYFUNCTYPE(None, ctypes.py_object, ctypes.c_char_p)
    tle = TLE(GEO1, GEO2, name="GEO")
    assert line_function(entries[0])(tle) == GEO1.encode()
    assert line_function(entries[1])(tle) == GEO2.encode()
    assert name_function(entries[2])(tle) == "GEO"
    buffer = ctypes.create_string_buffer(b"x" * 7, 7)
    catalog_function(entries[3])(tle, buffer)
    assert buffer.raw == b"B0123\0x"


def test_lines_are_stored_nul_terminated_at_their_offsets():
    short = LINE1[:68]
    tle = TLE(short + "\n", LINE2 + "  ", verify_checksum=False)
    assert ctypes.string_at(id(tle) + 24, 70) == short.encode() + b" \0"
    assert ctypes.string_at(id(tle) + 94, 70) == LINE2.encode() + b"\0"


# ---------------------------------------------------------------------------
# Fields


def test_fields_in_the_tle_units():
    assert ISS.line1 == LINE1 and ISS.line2 == LINE2
    assert ISS.name == "ISS (ZARYA)"
    assert (ISS.catalog_number, ISS.classification, ISS.intl_designator) == ("25544", "U", "98067A")
    assert ISS.inclination_deg == 51.6416
    assert ISS.raan_deg == 247.4627
    assert ISS.eccentricity == 0.0006703
    assert ISS.arg_perigee_deg == 130.5360
    assert ISS.mean_anomaly_deg == 325.0288
    assert ISS.mean_motion_rev_per_day == 15.72125391
    assert ISS.ndot == 0.00016717
    assert ISS.nddot == 0.0
    assert ISS.bstar == pytest.approx(3.027e-4, rel=1e-15)
    assert (ISS.ephemeris_type, ISS.element_number, ISS.rev_number) == (0, 999, 4242)


def test_fields_of_blanks_signs_and_alpha5():
    geo = TLE(GEO1, GEO2)
    assert geo.name is None
    assert (geo.catalog_number, geo.classification, geo.intl_designator) == ("B0123", "U", "")
    assert geo.ndot == -0.00000123
    assert geo.nddot == pytest.approx(-0.12345e-5, rel=1e-15)
    assert geo.bstar == pytest.approx(-0.11606e-4, rel=1e-15)
    assert geo.mean_motion_rev_per_day == 1.00271234
    assert (geo.inclination_deg, geo.raan_deg, geo.eccentricity) == (0.0, 360.0, 0.0)
    assert (geo.ephemeris_type, geo.element_number, geo.rev_number) == (0, 7, 1)


# ---------------------------------------------------------------------------
# Validation

GOOD_CASES = {
    "bytes": (LINE1.encode(), LINE2.encode(), "line1", LINE1),
    "crlf and trailing white space": (LINE1 + " \r\n", LINE2 + "\t\n", "line2", LINE2),
    "inclination 180": (LINE1, make_line2(inclination="180.0000"), "inclination_deg", 180.0),
    "angles at 360": (
        LINE1,
        make_line2(arg_perigee="360.0000", mean_anomaly="360.0000"),
        "mean_anomaly_deg",
        360.0,
    ),
    "epoch day 1": (make_line1(epoch="23001.00000000"), LINE2, "element_number", 999),
    "epoch day below 367": (make_line1(epoch="24366.99999999"), LINE2, "element_number", 999),
    "classified": (make_line1(classification="S"), LINE2, "classification", "S"),
    "designator with three letters": (
        make_line1(designator="98067ABC"),
        LINE2,
        "intl_designator",
        "98067ABC",
    ),
    "exponent signs written as +": (
        make_line1(nddot="+12345+1", bstar="+30270+0"),
        LINE2,
        "nddot",
        pytest.approx(1.2345, rel=1e-15),
    ),
    "blank exponent sign": (
        make_line1(bstar=" 30270 2"),
        LINE2,
        "bstar",
        pytest.approx(30.27, rel=1e-15),
    ),
}


@pytest.mark.parametrize(
    "line1, line2, attribute, expected", GOOD_CASES.values(), ids=GOOD_CASES.keys()
)
def test_accepted_lines(line1, line2, attribute, expected):
    tle = TLE(line1, line2)
    assert getattr(tle, attribute) == expected


BAD_CASES = {
    "line number": ("2" + LINE1[1:], LINE2, "line 1, column 1: line number is '2', expected '1'"),
    "line number of line 2": (
        LINE1,
        "1" + LINE2[1:],
        "line 2, column 1: line number is '1', expected '2'",
    ),
    "tab": (
        LINE1[:9] + "\t" + LINE1[10:],
        LINE2,
        "line 1, column 10: character 0x09 is not printable ASCII",
    ),
    "non-ASCII text": (
        LINE1[:14] + "\u00c9" + LINE1[15:],
        LINE2,
        "line 1, column 15: non-ASCII character",
    ),
    "non-ASCII bytes": (
        LINE1.encode()[:14] + b"\xff" + LINE1.encode()[15:],
        LINE2,
        "line 1, column 15: non-ASCII character",
    ),
    "too long": (LINE1, LINE2 + "0", "line 2, column 70: line is longer than 69 characters"),
    "separator not blank": (
        LINE1,
        with_column(LINE2, 17, "X"),
        "line 2, column 17: expected a blank, found 'X'",
    ),
    "catalogue number": (
        make_line1(catalog="I2345"),
        make_line2(catalog="I2345"),
        "line 1, column 3: catalogue number 'I2345' is neither five digits nor a letter "
        "and four digits",
    ),
    "catalogue number with blanks": (
        make_line1(catalog="   54"),
        make_line2(catalog="   54"),
        "line 1, column 3: catalogue number '   54' is neither five digits nor a letter "
        "and four digits",
    ),
    "catalogue numbers differ": (
        LINE1,
        make_line2(catalog="25545"),
        "line 2, column 3: catalogue number '25545' does not match '25544' of the first line",
    ),
    "classification": (
        make_line1(classification="X"),
        LINE2,
        "line 1, column 8: classification 'X' is not U, C or S",
    ),
    "designator": (
        make_line1(designator="98O67A  "),
        LINE2,
        "line 1, column 10: international designator '98O67A  ' is not a five-digit launch "
        "year and number followed by one to three letters",
    ),
    "epoch year": (
        make_line1(epoch=" 4001.50000000"),
        LINE2,
        "line 1, column 19: epoch year ' 4' is not two digits",
    ),
    "epoch day 0": (
        make_line1(epoch="24000.50000000"),
        LINE2,
        "line 1, column 21: epoch day 000.50000000 is not in [1, 367)",
    ),
    "epoch day 367": (
        make_line1(epoch="24367.00000000"),
        LINE2,
        "line 1, column 21: epoch day 367.00000000 is not in [1, 367)",
    ),
    "epoch day with an exponent": (
        make_line1(epoch="24001.5000e+0 "),
        LINE2,
        "line 1, column 21: epoch day '001.5000e+0 ' is not a number",
    ),
    "first derivative": (
        make_line1(ndot=" .0001x717"),
        LINE2,
        "line 1, column 34: first derivative of the mean motion ' .0001x717' is not a number",
    ),
    "second derivative": (
        make_line1(nddot=" 0000 -0"),
        LINE2,
        "line 1, column 45: second derivative of the mean motion ' 0000 -0' is not a sign, "
        "five digits, an exponent sign and an exponent digit",
    ),
    "drag term": (
        make_line1(bstar=" 30270*3"),
        LINE2,
        "line 1, column 54: B* drag term ' 30270*3' is not a sign, five digits, an exponent "
        "sign and an exponent digit",
    ),
    "ephemeris type": (
        make_line1(ephemeris="X"),
        LINE2,
        "line 1, column 63: ephemeris type 'X' is not a digit",
    ),
    "element set number": (
        make_line1(element="    "),
        LINE2,
        "line 1, column 65: element set number '    ' is not a number",
    ),
    "inclination above 180": (
        LINE1,
        make_line2(inclination="180.0001"),
        "line 2, column 9: inclination 180.0001 is not in [0, 180] degrees",
    ),
    "negative inclination": (
        LINE1,
        make_line2(inclination="-51.6416"),
        "line 2, column 9: inclination -51.6416 is not in [0, 180] degrees",
    ),
    "node above 360": (
        LINE1,
        make_line2(raan="360.0001"),
        "line 2, column 18: right ascension of the ascending node 360.0001 is not in "
        "[0, 360] degrees",
    ),
    "node without a decimal point": (
        LINE1,
        make_line2(raan="     247"),
        "line 2, column 18: right ascension of the ascending node '247' has no decimal point",
    ),
    "mean anomaly without a decimal point": (
        LINE1,
        make_line2(mean_anomaly="     325"),
        "line 2, column 44: mean anomaly '325' has no decimal point",
    ),
    "eccentricity": (
        LINE1,
        make_line2(eccentricity="00067 3"),
        "line 2, column 27: eccentricity '00067 3' is not seven digits",
    ),
    "argument of perigee": (
        LINE1,
        make_line2(arg_perigee="1305.360"),
        "line 2, column 35: argument of perigee 1305.360 is not in [0, 360] degrees",
    ),
    "mean anomaly": (
        LINE1,
        make_line2(mean_anomaly="325.02.8"),
        "line 2, column 44: mean anomaly '325.02.8' is not a number",
    ),
    "mean motion zero": (
        LINE1,
        make_line2(mean_motion=" 0.00000000"),
        "line 2, column 53: mean motion 0.00000000 is not positive",
    ),
    "mean motion starting late": (
        LINE1,
        make_line2(mean_motion="  1.0027123"),
        "line 2, column 53: mean motion '  1.0027123' does not start in column 53 or 54",
    ),
    "revolution number": (
        LINE1,
        make_line2(rev="  4 2"),
        "line 2, column 64: revolution number '  4 2' is not a number",
    ),
    "checksum not a digit": (
        LINE1[:68] + "X",
        LINE2,
        "line 1, column 69: checksum 'X' is not a digit",
    ),
    "checksum missing": (LINE1[:68], LINE2, "line 1, column 69: checksum ' ' is not a digit"),
    "checksum wrong": (
        LINE1,
        LINE2[:68] + str((checksum(LINE2) + 3) % 10),
        f"line 2, column 69: checksum is {(checksum(LINE2) + 3) % 10}, expected {checksum(LINE2)}",
    ),
}


@pytest.mark.parametrize("line1, line2, message", BAD_CASES.values(), ids=BAD_CASES.keys())
def test_refused_lines(line1, line2, message):
    with pytest.raises(ValueError) as raised:
        TLE(line1, line2)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "arguments, keywords",
    [
        ((LINE1, 2), {}),
        ((LINE1, LINE2), {"name": b"ISS"}),
        ((LINE1, LINE2, None, True), {}),
    ],
)
def test_argument_types(arguments, keywords):
    with pytest.raises(TypeError):
        TLE(*arguments, **keywords)


def test_short_line_is_padded_with_blanks():
    # A line 1 without its checksum digit, as older element sets come.
    tle = TLE(LINE1[:68], LINE2, verify_checksum=False)
    assert tle.line1 == LINE1[:68] + " "
    assert tle.element_number == 999


def test_checksum_skip_skips_only_the_checksum():
    wrong = LINE2[:68] + str((checksum(LINE2) + 1) % 10)
    tle = TLE(LINE1, wrong, verify_checksum=False)
    assert tle.line2 == wrong
    # The repr says how to build it again.
    assert "verify_checksum=False" in repr(tle)
    assert eval(repr(tle)) == tle
    with pytest.raises(ValueError, match="catalogue number '25545' does not match"):
        TLE(LINE1, make_line2(catalog="25545")[:68] + "0", verify_checksum=False)


# ---------------------------------------------------------------------------
# The object protocol


def test_repr_evaluates_to_an_equal_tle_with_its_name():
    assert repr(ISS) == f"TLE({LINE1!r}, {LINE2!r}, name='ISS (ZARYA)')"
    assert eval(repr(ISS)).name == "ISS (ZARYA)"
    assert repr(TLE(GEO1, GEO2)) == f"TLE({GEO1!r}, {GEO2!r})"


def test_equality_and_hash_on_the_two_lines():
    renamed = TLE(LINE1.encode(), LINE2 + "\n", name="another name")
    assert renamed == ISS and not (renamed != ISS)
    assert hash(renamed) == hash(ISS)
    assert len({ISS, renamed, TLE(GEO1, GEO2)}) == 2
    other = TLE(LINE1, make_line2(rev=" 4243"))
    assert other != ISS
    assert ISS != (LINE1, LINE2)
    with pytest.raises(TypeError):
        ISS < other


class AnnotatedTLE(TLE):
    """A subclass whose instances carry attributes of their own."""


class SlottedTLE(TLE):
    __slots__ = ("source",)


def test_equality_and_hash_hold_across_subclasses():
    derived = AnnotatedTLE(LINE1, LINE2)
    assert derived == ISS and ISS == derived and not (derived != ISS)
    assert hash(derived) == hash(ISS)
    assert SlottedTLE(LINE1, LINE2) == derived
    assert len({ISS, derived}) == 1
    assert AnnotatedTLE(GEO1, GEO2) != ISS


def annotated():
    tle = AnnotatedTLE(LINE1, LINE2, name="ISS (ZARYA)")
    tle.source = "space-track"
    tle.retrieved = 2026
    return tle


def slotted():
    tle = SlottedTLE(GEO1, GEO2)
    tle.source = "local archive"
    return tle


COPIERS = {
    **{
        f"pickle protocol {p}": (lambda t, p=p: pickle.loads(pickle.dumps(t, protocol=p)))
        for p in range(pickle.HIGHEST_PROTOCOL + 1)
    },
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("make", [annotated, slotted], ids=["__dict__", "__slots__"])
@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
def test_copies_of_subclass_instances_keep_their_attributes(make, copier):
    original = make()
    copied = copier(original)
    assert type(copied) is type(original) and copied is not original
    assert (copied.line1, copied.line2, copied.name) == (
        original.line1,
        original.line2,
        original.name,
    )
    assert copied.source == original.source
    if hasattr(original, "__dict__"):
        assert copied.__dict__ == original.__dict__


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip(protocol):
    unchecked = TLE(LINE1[:68] + "0", LINE2, name="unchecked", verify_checksum=False)
    for tle in (ISS, TLE(GEO1, GEO2), unchecked):
        copied = pickle.loads(pickle.dumps(tle, protocol=protocol))
        assert type(copied) is TLE
        assert (copied.line1, copied.line2, copied.name) == (tle.line1, tle.line2, tle.name)


def test_copies_are_equal():
    assert copy.copy(ISS) == ISS and copy.deepcopy(ISS).name == ISS.name


def test_weak_references():
    tle = TLE(GEO1, GEO2)
    reference = weakref.ref(tle)
    assert reference() is tle
    del tle
    assert reference() is None


@pytest.mark.parametrize(
    "attribute",
    ["line1", "line2", "name", "catalog_number", "epoch", "bstar", "mean_motion_rev_per_day"],
)
def test_attributes_are_read_only(attribute):
    with pytest.raises(AttributeError):
        setattr(ISS, attribute, "x")
    with pytest.raises(AttributeError):
        delattr(ISS, attribute)


def test_no_new_attributes_and_immutable_type():
    with pytest.raises(AttributeError):
        ISS.comment = "x"
    with pytest.raises(TypeError):
        TLE.line1 = None
    assert ISS.line1 == LINE1


def test_subclasses_keep_the_record_and_its_checks():
    class NamedTLE(TLE):
        pass

    derived = NamedTLE(LINE1, LINE2, name="ISS (ZARYA)")
    assert (derived.line1, derived.line2, derived.catalog_number) == (LINE1, LINE2, "25544")
    assert ctypes.string_at(id(derived) + 24) == LINE1.encode()
    with pytest.raises(ValueError):
        NamedTLE(LINE1, LINE2[:-1] + "0")


# ---------------------------------------------------------------------------
# Epoch


def julian_date_of(year, month, day, day_fraction):
    """Julian date of a Gregorian calendar date, from the day count."""
    import datetime

    days = (datetime.date(year, month, day) - datetime.date(2000, 1, 1)).days
    return 2451544.5 + days + day_fraction


EPOCHS = [
    ("24001.50000000", 2460311.0),  # 2024-01-01 12h
    ("24060.25000000", julian_date_of(2024, 2, 29, 0.25)),  # leap day
    ("23060.75000000", julian_date_of(2023, 3, 1, 0.75)),
    ("56366.50000000", julian_date_of(2056, 12, 31, 0.5)),  # last year of the window
    ("57001.00000000", julian_date_of(1957, 1, 1, 0.0)),  # first year of the window
]


@pytest.mark.parametrize("epoch, expected_jd", EPOCHS)
def test_epoch_is_a_utc_time_of_size_one(epoch, expected_jd):
    tle = TLE(make_line1(epoch=epoch), LINE2)
    time = tle.epoch
    assert isinstance(time, Time)
    assert time.size == 1 and time.scale == "utc"
    assert float(time.jd1[0]) + float(time.jd2[0]) == expected_jd


# ---------------------------------------------------------------------------
# Readers of many element sets


def test_from_text_reads_two_and_three_line_sets():
    text = "\r\n".join(
        [
            "",
            LINE1,
            LINE2,
            "",
            "0 ISS (ZARYA)",
            LINE1,
            LINE2,
            "GEO SAT  ",
            "",
            GEO1,
            GEO2,
            "",
            "",
        ]
    )
    tles = TLE.from_text(text)
    assert tles == [ISS, ISS, TLE(GEO1, GEO2)]
    assert [tle.name for tle in tles] == [None, "ISS (ZARYA)", "GEO SAT"]
    assert TLE.from_text(text.encode()) == tles
    assert TLE.from_text("") == []


READER_FAULTS = {
    "bad checksum on the fifth line": (
        ["ISS", LINE1, LINE2, GEO1, GEO2[:68] + str((checksum(GEO2) + 1) % 10)],
        f"line 5, column 69: checksum is {(checksum(GEO2) + 1) % 10}, expected {checksum(GEO2)}",
    ),
    "line 1 fault": (
        [LINE1, LINE2, "", make_line1(classification="X"), LINE2],
        "line 4, column 8: classification 'X' is not U, C or S",
    ),
    "line 2 missing": (
        [LINE1, LINE2, LINE1, "NEXT", LINE1, LINE2],
        "line 4: expected line 2 of the element set that begins on line 3",
    ),
    "two names": (
        ["NAME", "OTHER NAME", LINE1, LINE2],
        "line 2: expected line 1 of an element set after the name on line 1",
    ),
    "line 2 alone": ([LINE1, LINE2, LINE2], "line 3: line 2 of an element set without its line 1"),
    "text ends after line 1": (
        [LINE1, LINE2, "", LINE1, ""],
        "line 4: line 1 is not followed by line 2 of its element set",
    ),
    "text ends after a name": (
        [LINE1, LINE2, "LAST"],
        "line 3: name line is not followed by line 1 of an element set",
    ),
    "carriage return inside a name": (
        ["ISS", LINE1, LINE2, "OLD\rNAME", GEO1, GEO2],
        "line 4, column 4: name holds a carriage return",
    ),
    "lines ending in CR alone": (
        [f"ISS\r{LINE1}\r{LINE2}"],
        "line 1, column 4: name holds a carriage return",
    ),
}


BYTE_ORDER_MARK = "\ufeff"

READ_TEXTS = {
    # (text as bytes, expected names)
    "UTF-8 mark before a name": (
        (BYTE_ORDER_MARK + f"ISS (ZARYA)\n{LINE1}\n{LINE2}\n").encode(),
        ["ISS (ZARYA)"],
    ),
    "UTF-8 mark before line 1": ((BYTE_ORDER_MARK + f"{LINE1}\n{LINE2}\n").encode(), [None]),
    "UTF-8 mark, CR LF lines": (
        (BYTE_ORDER_MARK + f"0 ISS\r\n{LINE1}\r\n{LINE2}\r\n").encode(),
        ["ISS"],
    ),
    '"0 " alone': (f"0 \n{LINE1}\n{LINE2}\n0 ISS\n{LINE1}\n{LINE2}\n".encode(), [None, "ISS"]),
    '"0" alone': (f"0\n{LINE1}\n{LINE2}\n".encode(), [None]),
    '"0 " alone with CR LF': (f"0 \r\n{LINE1}\r\n{LINE2}\r\n".encode(), [None]),
    "a name of zeros": (f"0 0\n{LINE1}\n{LINE2}\n00\n{LINE1}\n{LINE2}\n".encode(), ["0", "00"]),
}


@pytest.mark.parametrize("text, names", READ_TEXTS.values(), ids=READ_TEXTS.keys())
def test_from_text_and_from_file_read_the_texts_people_have(tmp_path, text, names):
    path = tmp_path / "sets.tle"
    path.write_bytes(text)
    for tles in (TLE.from_text(text), TLE.from_text(text.decode("utf-8")), TLE.from_file(path)):
        assert [tle.name for tle in tles] == names
        assert all(tle == ISS for tle in tles)


WIDE_TEXTS = {
    "UTF-16 with its mark": ("utf-16", "UTF-16 (little-endian)"),
    "UTF-16 little-endian": ("utf-16-le", "UTF-16 (little-endian)"),
    "UTF-16 big-endian": ("utf-16-be", "UTF-16 (big-endian)"),
    "UTF-32 with its mark": ("utf-32", "UTF-32"),
}


@pytest.mark.parametrize("codec, encoding", WIDE_TEXTS.values(), ids=WIDE_TEXTS.keys())
@pytest.mark.parametrize("first", ["ISS (ZARYA)", LINE1], ids=["name first", "line 1 first"])
def test_wide_encodings_are_refused_by_name(tmp_path, codec, encoding, first):
    text = f"{first}\n{LINE1}\n{LINE2}\n" if first != LINE1 else f"{LINE1}\n{LINE2}\n"
    path = tmp_path / "sets.tle"
    path.write_bytes(text.encode(codec))
    with pytest.raises(ValueError) as raised:
        TLE.from_file(path)
    assert str(raised.value) == f"{path}:1: the text is {encoding}, not ASCII or UTF-8"


@pytest.mark.parametrize("lines, message", READER_FAULTS.values(), ids=READER_FAULTS.keys())
def test_from_text_names_the_line_of_a_fault(lines, message):
    with pytest.raises(ValueError) as raised:
        TLE.from_text("\n".join(lines))
    assert str(raised.value) == message


def test_from_file_reads_a_file(tmp_path):
    path = tmp_path / "sets.tle"
    path.write_bytes(f"0 ISS (ZARYA)\r\n{LINE1}\r\n{LINE2}\r\n{GEO1}\r\n{GEO2}\r\n".encode())
    for argument in (path, str(path)):
        tles = TLE.from_file(argument)
        assert tles == [ISS, TLE(GEO1, GEO2)]
        assert [tle.name for tle in tles] == ["ISS (ZARYA)", None]


def test_from_file_names_the_file_and_line_of_a_bad_line(tmp_path):
    path = tmp_path / "sets.tle"
    bad_line2 = with_column(GEO2, 9, "190.0000")
    path.write_text("\n".join(["ISS", LINE1, LINE2, "", "GEO", GEO1, bad_line2, LINE1, LINE2]))
    with pytest.raises(ValueError) as raised:
        TLE.from_file(path)
    assert str(raised.value) == (
        f"{path}:7: column 9: inclination 190.0000 is not in [0, 180] degrees"
    )


def test_from_file_names_a_name_that_is_not_utf8(tmp_path):
    path = tmp_path / "sets.tle"
    path.write_bytes(
        b"ISS\n"
        + LINE1.encode()
        + b"\n"
        + LINE2.encode()
        + b"\nSAT \xe9\n"
        + GEO1.encode()
        + b"\n"
        + GEO2.encode()
        + b"\n"
    )
    with pytest.raises(ValueError) as raised:
        TLE.from_file(path)
    assert str(raised.value) == f"{path}:4: name is not valid UTF-8"


def test_from_file_errors_of_the_file_propagate(tmp_path):
    with pytest.raises(FileNotFoundError):
        TLE.from_file(tmp_path / "missing.tle")
    with pytest.raises(IsADirectoryError):
        TLE.from_file(tmp_path)
    with pytest.raises(TypeError):
        TLE.from_file(3)


def test_readers_can_skip_checksums(tmp_path):
    wrong = LINE2[:68] + str((checksum(LINE2) + 1) % 10)
    path = tmp_path / "sets.tle"
    path.write_text(f"{LINE1}\n{wrong}\n")
    assert TLE.from_file(pathlib.Path(path), verify_checksum=False)[0].line2 == wrong
    with pytest.raises(ValueError, match="^line 2, column 69: checksum is"):
        TLE.from_text(f"{LINE1}\n{wrong}\n")


# ---------------------------------------------------------------------------
# The module executed again: a type and a state of its own

REEXECUTED = r"""
import gc, importlib.util, json, sys, weakref
from vantorel.time.time import Time

# The extension module alone, executed twice from its file, without the
# package (whose propagator keeps the TLE type it first meets for good).
PATH = {path!r}
LINES = {lines!r}

def execute():
    spec = importlib.util.spec_from_file_location("tle", PATH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

first_module = execute()
first = first_module.TLE(*LINES, name="first")
second_module = execute()
second = second_module.TLE(*LINES, name="second")

outcome = {{
    "new type": second_module.TLE is not first_module.TLE,
    # Instances of either execution's type are TLEs to both.
    "equal": [first == second, second == first, hash(first) == hash(second)],
    "epochs": [type(t.epoch) is Time and bool((t.epoch == first.epoch).all())
               for t in (first, second)],
}}

# Only its module and instances hold the first type (its state is visited
# by the collector): once they are gone it is collected, and the second
# lives on.
first_type = weakref.ref(first_module.TLE)
del first_module, first
gc.collect()
outcome["first type collected"] = first_type() is None
outcome["second works"] = [second.norad_cat_id, second.epoch.size, second.name]
print(json.dumps(outcome))
"""


def test_each_execution_of_the_module_has_a_type_and_state_of_its_own(run_python):
    path = importlib.util.find_spec("vantorel.propagators.analytical.sgp4.tle").origin
    outcome = run_python(REEXECUTED.format(path=path, lines=(LINE1, LINE2))).json()
    assert outcome == {
        "new type": True,
        "equal": [True, True, True],
        "epochs": [True, True],
        "first type collected": True,
        "second works": [25544, 1, "second"],
    }
