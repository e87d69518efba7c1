"""The C++ readers of OMM catalogues in JSON, CSV, KVN and XML (module omm_text) against
the Python readers they stand in for: what they take reads to the very same
fields (compared by repr, so the sign of a zero counts), and what they hand
back (None) is read, or refused with the same message, by the Python reader."""

import json
import os
import random

import pytest

from vantorel.propagators.analytical.sgp4 import OMM, omm_readers, omm_text
from vantorel.propagators.analytical.sgp4.omm_fields import leap_second_days

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

ISS = {
    "OBJECT_NAME": "ISS (ZARYA)",
    "OBJECT_ID": "1998-067A",
    "EPOCH": "2026-12-21T12:25:40.104192",
    "MEAN_MOTION": 15.49916724,
    "ECCENTRICITY": 0.0004923,
    "INCLINATION": 51.6393,
    "RA_OF_ASC_NODE": 172.842,
    "ARG_OF_PERICENTER": 106.1542,
    "MEAN_ANOMALY": 313.4189,
    "EPHEMERIS_TYPE": 0,
    "CLASSIFICATION_TYPE": "U",
    "NORAD_CAT_ID": 25544,
    "ELEMENT_SET_NO": 996,
    "REV_AT_EPOCH": 58776,
    "BSTAR": 0.00029861,
    "MEAN_MOTION_DOT": 0.00016717,
    "MEAN_MOTION_DDOT": 0,
}


def fast(text, format):
    return omm_text.read(text, format, OMM, leap_second_days())


def python_reader(text, format):
    """The Python reader's OMMs, or its error message."""
    try:
        values = omm_readers.read_text(text, format=format, source="OMM text")
    except ValueError as error:
        return str(error)
    return [OMM._from_values(v) for v in values]


def fields(omms):
    return [repr((omm._values, omm._epoch_text)) for omm in omms]


def json_of(**changes):
    item = {**ISS, **changes}
    return json.dumps([{k: v for k, v in item.items() if v is not ...}])


def json_raw(key, literal):
    """The ISS set with one value written as the given JSON text."""
    text = json.dumps(ISS)
    start = text.index(f'"{key}": ') + len(key) + 4
    end = start + len(json.dumps(ISS[key]))
    return text[:start] + literal + text[end:]


def csv_of(header, *rows):
    return "\r\n".join([header, *rows]) + "\n"


KVN_UNITS = {"MEAN_MOTION": "rev/day", "INCLINATION": "deg", "RA_OF_ASC_NODE": "deg",
             "ARG_OF_PERICENTER": "deg", "MEAN_ANOMALY": "deg", "BSTAR": "1/ER",
             "MEAN_MOTION_DOT": "rev/day**2", "MEAN_MOTION_DDOT": "rev/day**3"}  # fmt: skip
KVN_METADATA = (
    "CENTER_NAME = EARTH\nREF_FRAME = TEME\nTIME_SYSTEM = UTC\nMEAN_ELEMENT_THEORY = SGP4\n"
)


def kvn_of(extra="", **changes):
    """The ISS set as one KVN message; a change's value is the line's text
    after the "=" (None leaves the line out)."""
    lines = ["CCSDS_OMM_VERS = 2.0", "COMMENT made up"]
    for key, value in ISS.items():
        unit = f" [{KVN_UNITS[key]}]" if key in KVN_UNITS else ""
        text = changes.get(key, f"{value}{unit}")
        if text is not None:
            lines.append(f"{key} = {text}")
    return "\n".join(lines) + "\n" + KVN_METADATA + extra


XML_UNITS = {**KVN_UNITS, "BSTAR": "1/ER"}


def xml_of(extra="", root="ndm", prefix="", **changes):
    """The ISS set as one <omm> in a document; a change's value is the
    element's whole text (None leaves it out)."""
    elements = []
    metadata = {"CENTER_NAME": "EARTH", "REF_FRAME": "TEME", "TIME_SYSTEM": "UTC",
                "MEAN_ELEMENT_THEORY": "SGP4"}  # fmt: skip
    for key, value in {**ISS, **metadata}.items():
        units = f' units="{XML_UNITS[key]}"' if key in XML_UNITS else ""
        element = changes.get(key, f"<{prefix}{key}{units}>{value}</{prefix}{key}>")
        if element is not None:
            elements.append(element)
    omm = f"<{prefix}omm><body><segment>{''.join(elements)}{extra}</segment></body></{prefix}omm>"
    return omm if root == "omm" else f"<?xml version='1.0'?>\n<ndm>\n{omm}\n</ndm>\n"


CSV_HEADER = ",".join(ISS)
CSV_ISS = ",".join(str(v) for v in ISS.values())


# Texts the fast readers take: each must read to the Python reader's fields.
TAKEN = [
    ("example file", open(os.path.join(EXAMPLES, "satellites_omm.json")).read(), "json"),
    ("example file", open(os.path.join(EXAMPLES, "satellites_omm.csv")).read(), "csv"),
    ("one object, not a list", json.dumps(ISS), "json"),
    ("empty list", " [ ] ", "json"),
    ("numbers as text", json_of(**{k: str(v) for k, v in ISS.items()}), "json"),
    ("integer -0 is +0.0", json_raw("BSTAR", "-0"), "json"),
    ("text -0 is -0.0", json_of(BSTAR="-0"), "json"),
    ("-0.0 stays", json_raw("BSTAR", "-0.0"), "json"),
    ("exponents", json_raw("BSTAR", "2.9861E-4"), "json"),
    (
        "text forms of numbers",
        json_of(BSTAR=" +.5e-3 ", MEAN_MOTION_DOT="1.", INCLINATION="0"),
        "json",
    ),
    ("whole numbers as text", json_of(NORAD_CAT_ID="+000025544", EPHEMERIS_TYPE="-0"), "json"),
    ("nine digits", json_of(NORAD_CAT_ID=999_999_999, REV_AT_EPOCH=999_999_999), "json"),
    ("the ranges' ends", json_of(INCLINATION=180, MEAN_ANOMALY=360.0, ECCENTRICITY=0), "json"),
    ("day of year, t and z", json_of(EPOCH="2026-355t12:25:40.104192Z"), "json"),
    ("no fraction, a bare point", json_of(EPOCH="2024-02-29T00:00:00."), "json"),
    ("eight decimals", json_of(EPOCH="2026-12-21T23:59:59.99999999"), "json"),
    ("leap second", json_of(EPOCH="2016-12-31T23:59:60.5"), "json"),
    ("a day with a leap second", json_of(EPOCH="2016-12-31T12:00:00"), "json"),
    (
        "first and last years",
        json_of(EPOCH="1901-01-01T00:00:00") + json_of(EPOCH="2099-365T00:00:00"),
        None,
    ),
    (
        "escapes and Unicode in names",
        json_of(OBJECT_NAME="CZ-3B R\\/B \u00e9\u4e2d\U0001f6f0", OBJECT_ID="  1998-067A\t"),
        "json",
    ),
    ("empty names are None", json_of(OBJECT_NAME="", OBJECT_ID="   "), "json"),
    (
        "null is not given",
        json_of(OBJECT_NAME=None, ELEMENT_SET_NO=None, CLASSIFICATION_TYPE=None),
        "json",
    ),
    (
        "optional keys left out",
        json_of(OBJECT_NAME=..., EPHEMERIS_TYPE=..., REV_AT_EPOCH=...),
        "json",
    ),
    (
        "metadata, any case",
        json_of(
            CENTER_NAME="earth",
            REF_FRAME=" TEME",
            TIME_SYSTEM="utc",
            MEAN_ELEMENT_THEORY="Sgp4",
            CLASSIFICATION_TYPE="s",
        ),
        "json",
    ),
    (
        "other keys of any flat value",
        json_of(COMMENT=None, DECAYED=False, FLAG=True, GM=398600.4418, PERIOD="92.9"),
        "json",
    ),
    (
        "CSV quoting, CRLF, blank lines",
        csv_of(
            'OBJECT_NAME,"OBJECT_ID",' + CSV_HEADER.split(",", 2)[2],
            '"ISS ""ZARYA"", A",1998-067A,' + CSV_ISS.split(",", 2)[2],
            "",
            ",,,",
        ),
        "csv",
    ),
    ("example file", open(os.path.join(EXAMPLES, "satellites_omm.kvn")).read(), "kvn"),
    (
        "KVN two messages, CR LF, blocks",
        (kvn_of() + kvn_of(NORAD_CAT_ID="271234567")).replace(
            "COMMENT made up", "COMMENT x\r\n USER_DEFINED_START \r\nX = 1 [m]\r\nUSER_DEFINED_STOP"
        ),
        "kvn",
    ),
    (
        "KVN units any case, no units, spaces",
        kvn_of(
            BSTAR="-1.5e-4[1/er]",
            MEAN_MOTION="15.5  [ REV/DAY ] ",
            INCLINATION="51.6",
            OBJECT_NAME="  ISS [ZARYA]  ",
            OBJECT_ID="",
        ),
        "kvn",
    ),
    (
        "KVN metadata units ignored, GM",
        kvn_of("GM = 398600.4418 [km**3/s**2]\nREF_FRAME_EPOCH = x\n").replace(
            "REF_FRAME = TEME", "REF_FRAME = teme [x]"
        ),
        "kvn",
    ),
    ("KVN lowercase keyword is another keyword", kvn_of("bstar = 9\n"), "kvn"),
    ("KVN empty text", "", "kvn"),
    ("example file", open(os.path.join(EXAMPLES, "satellites_omm.xml")).read(), "xml"),
    (
        "example file as bytes",
        open(os.path.join(EXAMPLES, "satellites_omm.xml"), "rb").read(),
        "xml",
    ),
    (
        "XML root <omm>, prefixes, comments, CDATA",
        xml_of(
            "<!-- c --><?pi x?><COMMENT>x</COMMENT>",
            root="omm",
            prefix="n:",
            OBJECT_NAME="<n:OBJECT_NAME><![CDATA[ISS <Z>]]> &amp; &#xe9;</n:OBJECT_NAME>",
        ),
        "xml",
    ),
    (
        "XML units any case, none, GM",
        xml_of(
            '<GM units="KM**3/S**2">398600.4418</GM><X units="m">1</X>',
            BSTAR="<BSTAR units=' 1/er '>-1.5e-4</BSTAR>",
            INCLINATION="<INCLINATION>51.6</INCLINATION>",
        ),
        "xml",
    ),
    (
        "XML keyword inside other elements, element named as one with children",
        xml_of(
            "<MEAN_MOTION_DOT_X><BSTAR_NOT/></MEAN_MOTION_DOT_X>",
            BSTAR="<a><b><BSTAR>0.0003</BSTAR></b></a>",
        ),
        "xml",
    ),
    (
        "XML two messages, ndm comment and id",
        xml_of().replace(
            "<ndm>", "<ndm><COMMENT>c</COMMENT><MESSAGE_ID>1</MESSAGE_ID>" + xml_of(root="omm")
        ),
        "xml",
    ),
    (
        "XML Latin-1 bytes",
        xml_of(OBJECT_NAME="<OBJECT_NAME>\u00c9CLAIR</OBJECT_NAME>")
        .replace("version='1.0'", "version='1.0' encoding='ISO-8859-1'")
        .encode("latin-1"),
        "xml",
    ),
    (
        "CSV empty cells not given",
        csv_of(
            CSV_HEADER + ",EXTRA", CSV_ISS.replace("ISS (ZARYA)", "").replace(",996,", ", ,") + ","
        ),
        "csv",
    ),
]


@pytest.mark.parametrize("label, text, format", TAKEN, ids=[case[0] for case in TAKEN])
def test_what_the_fast_readers_take_reads_as_the_python_readers(label, text, format):
    if format is None:  # two texts, each read on its own
        for part in text.replace("][", "]\n[").split("\n"):
            test_what_the_fast_readers_take_reads_as_the_python_readers(label, part, "json")
        return
    taken = fast(text, format)
    expected = python_reader(text, format)
    assert taken is not None, expected
    assert fields(taken) == fields(expected)
    assert fields(OMM.from_text(text, format=format)) == fields(expected)


# Texts the fast readers hand back: the Python reader reads or refuses them.
HANDED_BACK = [
    ("nine decimals", json_of(EPOCH="2026-12-21T12:25:40.123456789"), "json"),
    ("leap second on a day without one", json_of(EPOCH="2026-12-31T23:59:60"), "json"),
    ("not a date", json_of(EPOCH="2026-02-29T00:00:00"), "json"),
    ("year out of range", json_of(EPOCH="1900-12-31T00:00:00"), "json"),
    ("inclination out of range", json_of(INCLINATION=190.0), "json"),
    ("eccentricity 1", json_of(ECCENTRICITY=1), "json"),
    ("zero mean motion", json_of(MEAN_MOTION=0), "json"),
    ("ten digits", json_of(NORAD_CAT_ID=1_000_000_000), "json"),
    ("integral float for an integer", json_raw("NORAD_CAT_ID", "25544.0"), "json"),
    ("text not a number", json_of(BSTAR="n/a"), "json"),
    ("NaN", json_raw("BSTAR", "NaN"), "json"),
    ("beyond the doubles", json_raw("BSTAR", "1e400"), "json"),
    ("400-digit integer", json_raw("BSTAR", "9" * 400), "json"),
    ("key twice", json_of()[:-2] + ', "BSTAR": null}]', "json"),
    ("other key twice", json_of(X=1)[:-2] + ', "X": 2}]', "json"),
    ("nested value", json_of(EXTRA=[1, {"a": 2}]), "json"),
    ("deep nesting", "[" * 100_000, "json"),
    ("not an object", "[1]", "json"),
    ("trailing text", json_of() + " x", "json"),
    ("a mandatory key missing", json_of(BSTAR=...), "json"),
    ("newline in a name", json_of(OBJECT_NAME="ISS\nREF_FRAME = ITRF"), "json"),
    ("C1 control in a name", json_of(OBJECT_NAME="ISS\u0085"), "json"),
    ("line separator in a name", json_of(OBJECT_ID="1998\u2028067A"), "json"),
    ("no-break space around a name", json_of(OBJECT_NAME="\u00a0ISS\u00a0"), "json"),
    ("lone surrogate escape", json_of()[:-3] + ', "X": "\\ud800"}]', "json"),
    ("number for text", json_of(OBJECT_NAME=7), "json"),
    ("true for a number", json_of(BSTAR=True), "json"),
    ("other theory", json_of(MEAN_ELEMENT_THEORY="SGP4-XP"), "json"),
    ("ephemeris type 2", json_of(EPHEMERIS_TYPE=2), "json"),
    ("classification X", json_of(CLASSIFICATION_TYPE="X"), "json"),
    ("KVN unit on a unitless keyword", kvn_of(ECCENTRICITY="0.0004923 [none]"), "kvn"),
    ("KVN another unit", kvn_of(INCLINATION="51.6393 [rad]"), "kvn"),
    ("KVN GM's unit", kvn_of("GM = 398600.4418 [m**3/s**2]\n"), "kvn"),
    ("KVN keyword twice", kvn_of("BSTAR = 0\n"), "kvn"),
    ("KVN metadata missing", kvn_of().replace("REF_FRAME = TEME\n", ""), "kvn"),
    ("KVN name missing", kvn_of(OBJECT_NAME=None), "kvn"),
    ("KVN keyword before the first line", "ORIGINATOR = X\n" + kvn_of(), "kvn"),
    ("KVN not keyword = value", kvn_of("A LINE\n"), "kvn"),
    ("KVN unit on an epoch", kvn_of(EPOCH="2026-12-21T12:25:40 [UTC]"), "kvn"),
    ("KVN no-break space before a unit", kvn_of(BSTAR="0.00029861\u00a0[1/ER]"), "kvn"),
    ("KVN vertical tab", kvn_of("\vX = 1\n"), "kvn"),
    ("XML document type", "<!DOCTYPE ndm>" + xml_of(root="omm"), "xml"),
    (
        "XML billion laughs",
        '<?xml version="1.0"?><!DOCTYPE omm [<!ENTITY a "aaaa">'
        '<!ENTITY b "&a;&a;&a;&a;">]>'
        + xml_of(root="omm", OBJECT_NAME="<OBJECT_NAME>&b;</OBJECT_NAME>"),
        "xml",
    ),
    ("XML undeclared entity", xml_of(OBJECT_NAME="<OBJECT_NAME>&x;</OBJECT_NAME>"), "xml"),
    (
        "XML newline character reference in a name",
        xml_of(OBJECT_NAME="<OBJECT_NAME>ISS&#10;X</OBJECT_NAME>"),
        "xml",
    ),
    (
        "XML another layout",
        xml_of().replace("<ndm>", "<ndm><wrapper>").replace("</ndm>", "</wrapper></ndm>"),
        "xml",
    ),
    ("XML another message", xml_of().replace("<ndm>", "<ndm><oem/>"), "xml"),
    ("XML another root", xml_of(root="omm").replace("omm>", "opm>"), "xml"),
    ("XML empty <omm>", "<omm/>", "xml"),
    ("XML keyword twice", xml_of("<BSTAR>0</BSTAR>"), "xml"),
    ("XML GM twice", xml_of("<GM>1</GM><GM>1</GM>"), "xml"),
    ("XML another unit", xml_of(INCLINATION='<INCLINATION units="rad">0.9</INCLINATION>'), "xml"),
    (
        "XML unit on a unitless keyword",
        xml_of(NORAD_CAT_ID='<NORAD_CAT_ID units="1">1</NORAD_CAT_ID>'),
        "xml",
    ),
    ("XML metadata missing", xml_of(TIME_SYSTEM=None), "xml"),
    ("XML not well-formed", xml_of()[:-10], "xml"),
    (
        "XML unknown encoding",
        xml_of().replace("version='1.0'", "version='1.0' encoding='x-none'").encode(),
        "xml",
    ),
    ("CSV header twice", csv_of(CSV_HEADER + ",BSTAR", CSV_ISS + ",0"), "csv"),
    ("CSV cells short", csv_of(CSV_HEADER, CSV_ISS.rsplit(",", 1)[0]), "csv"),
    (
        "CSV quoted cell over two lines",
        csv_of(CSV_HEADER, '"ISS\n(ZARYA)"' + CSV_ISS[len("ISS (ZARYA)") :]),
        "csv",
    ),
    ("CSV quote inside a cell", csv_of(CSV_HEADER, 'IS"S' + CSV_ISS[3:]), "csv"),
    (
        "CSV text after a quoted cell",
        csv_of(CSV_HEADER, '"ISS"x' + CSV_ISS[len("ISS (ZARYA)") :]),
        "csv",
    ),
    ("CSV lone carriage return", CSV_HEADER + "\r" + CSV_ISS, "csv"),
    ("CSV form feed", csv_of(CSV_HEADER, CSV_ISS + "\f"), "csv"),
    ("CSV NUL", csv_of(CSV_HEADER, CSV_ISS.replace("U", "U\0")), "csv"),
    ("CSV refused value", csv_of(CSV_HEADER, CSV_ISS.replace("51.6393", "190.0")), "csv"),
]


@pytest.mark.parametrize("label, text, format", HANDED_BACK, ids=[case[0] for case in HANDED_BACK])
def test_what_the_fast_readers_hand_back_reads_as_the_python_readers(label, text, format):
    assert fast(text, format) is None
    expected = python_reader(text, format)
    try:
        result = OMM.from_text(text, format=format)
    except ValueError as error:
        result = str(error)
    if isinstance(expected, str):
        assert result == expected
    else:
        assert fields(result) == fields(expected)


@pytest.mark.parametrize("format", ["json", "csv", "kvn", "xml"])
def test_mutated_texts_read_as_the_python_readers(format):
    # One- and two-character changes of a two-set text; whatever the fast
    # reader takes, the Python reader takes with the same fields.
    base = {
        "json": json.dumps([ISS, {**ISS, "NORAD_CAT_ID": "271234567", "BSTAR": "-1.5e-4"}]),
        "csv": csv_of(CSV_HEADER, CSV_ISS, CSV_ISS.replace("25544", '"271234567"')),
        "kvn": kvn_of() + kvn_of(NORAD_CAT_ID="271234567", BSTAR="-1.5e-4 [1/ER]"),
        "xml": xml_of().replace("<ndm>", "<ndm>" + xml_of(root="omm", prefix="x:")),
    }[format]
    alphabet = '0123456789.+-eE:TZ ",{}[]=_<>/&;#!\\\n\r\tnu\u00a0\u0085'
    generator = random.Random(20270102)
    taken = 0
    for _ in range(600):
        text = list(base)
        for _ in range(generator.randint(1, 2)):
            at = generator.randrange(len(text))
            action = generator.randrange(3)
            if action == 0:
                text[at] = generator.choice(alphabet)
            elif action == 1:
                text.insert(at, generator.choice(alphabet))
            else:
                del text[at]
        text = "".join(text)
        result = fast(text, format)
        if result is not None:
            taken += 1
            expected = python_reader(text, format)
            assert not isinstance(expected, str), (text, expected)
            assert fields(result) == fields(expected), text
    assert taken > 20  # the mutations reach the accepting paths too


def test_fast_readers_make_the_callers_class():
    class Named(OMM):
        __slots__ = ()

    sets = Named.from_text(json_of())
    assert type(sets[0]) is Named and sets[0] == OMM.from_text(json_of())[0]
