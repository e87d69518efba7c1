"""OMM element sets: every encoding read to the same values, the refusals
(each naming the file, the place and the keyword), XML read without DTDs or
entities, and the object protocol (equality, pickling, repr)."""

import copy
import datetime
import os
import pickle
import time

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantorel
from vantorel.propagators.analytical.sgp4 import OMM

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# The example files' sets, as written in the example TLEs (and one set with a
# nine-digit number that only an OMM can hold): name, id, (year, day of
# year), mean motion, eccentricity, inclination, node, argument of
# pericentre, mean anomaly, number, element set, revolution, B*, n-dot/2.
EXPECTED = [
    ("ISS (ZARYA)", "1998-067A", (2026, 355.51782528), 15.49916724, 0.0004923,
     51.6393, 172.8420, 106.1542, 313.4189, 25544, 996, 58776, 0.00029861, 0.00016717),
    ("NOAA 20 (JPSS-1)", "2017-073A", (2026, 355.83625412), 14.19544365, 0.0001402,
     98.7405, 292.5411, 93.6127, 266.5201, 43013, 994, 46802, 0.000073621, 0.00000112),
    ("GPS BIIF-12 (PRN 32)", "2016-007A", (2026, 355.21340278), 2.00565871, 0.0103817,
     54.8921, 238.4125, 228.1064, 130.9840, 41328, 998, 7964, 0.0, -0.00000078),
    ("GOES 16", "2016-071A", (2026, 355.60113426), 1.00273149, 0.0001091,
     0.0673, 262.1852, 287.0468, 190.3577, 41866, 997, 3690, 0.0, -0.00000254),
    ("MOLNIYA 1-91", "1998-054A", (2026, 354.89012731), 2.00613474, 0.7146512,
     64.1302, 103.5627, 282.4189, 14.3105, 25485, 995, 20441, 0.0010543, 0.00000118),
    ("CZ-3B R/B", "2024-234B", (2026, 355.14472963), 2.27204315, 0.7281260,
     27.4015, 121.7340, 179.6218, 184.9203, 62211, 999, 1612, 0.0021874, 0.00004218),
    ("LEO DEMO 9", "2026-199B", (2026, 355.25983022), 15.06398211, 0.0001427,
     53.1588, 47.2211, 88.3102, 271.8046, 271234567, 999, 2177, 0.00041372, 0.00002211),
]  # fmt: skip

FIELDS = (
    "object_name", "object_id", "mean_motion", "eccentricity", "inclination",
    "ra_of_asc_node", "arg_of_pericenter", "mean_anomaly", "norad_cat_id", "element_set_no",
    "rev_at_epoch", "bstar", "mean_motion_dot",
)  # fmt: skip


def _as_expected(omm):
    values = [getattr(omm, name) for name in FIELDS]
    return (*values[:2], omm._mean_element_set[:2], *values[2:])


@pytest.mark.parametrize("encoding", ["xml", "kvn", "json", "csv"])
def test_each_encoding_reads_to_the_example_values(encoding):
    sets = OMM.from_file(os.path.join(EXAMPLES, f"satellites_omm.{encoding}"))
    assert [_as_expected(s) for s in sets] == EXPECTED
    for s in sets:
        assert (s.ephemeris_type, s.classification_type, s.mean_motion_ddot) == (0, "U", 0.0)


def test_fields_as_on_a_tle():
    iss, *_, nine_digits = OMM.from_file(os.path.join(EXAMPLES, "satellites_omm.xml"))
    assert (iss.catalog_number, iss.name) == ("25544", "ISS (ZARYA)")
    assert (nine_digits.catalog_number, nine_digits.name) == ("271234567", "LEO DEMO 9")
    # The epoch as a Time, to the microsecond of the message.
    assert iss.epoch.datetime64[0] == np.datetime64("2026-12-21T12:25:40.104192")
    assert vantorel.OMM is OMM


# One provider writes every value as text, the other numbers as numbers.
JSON_NUMBERS = """{"OBJECT_NAME": "ISS (ZARYA)", "OBJECT_ID": "1998-067A",
 "EPOCH": "2026-12-21T12:25:40.104192", "MEAN_MOTION": 15.49916724,
 "ECCENTRICITY": 0.0004923, "INCLINATION": 51.6393, "RA_OF_ASC_NODE": 172.842,
 "ARG_OF_PERICENTER": 106.1542, "MEAN_ANOMALY": 313.4189, "EPHEMERIS_TYPE": 0,
 "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": 25544, "ELEMENT_SET_NO": 996,
 "REV_AT_EPOCH": 58776, "BSTAR": 0.00029861, "MEAN_MOTION_DOT": 0.00016717,
 "MEAN_MOTION_DDOT": 0}"""
JSON_TEXT = """[{"CCSDS_OMM_VERS": "2.0", "COMMENT": "GENERATED VIA SPACE-TRACK.ORG API",
 "CREATION_DATE": "2026-12-22T00:00:00", "ORIGINATOR": "18 SPCS",
 "OBJECT_NAME": "ISS (ZARYA)", "OBJECT_ID": "1998-067A", "CENTER_NAME": "EARTH",
 "REF_FRAME": "TEME", "TIME_SYSTEM": "UTC", "MEAN_ELEMENT_THEORY": "SGP4",
 "EPOCH": "2026-12-21T12:25:40.104192", "MEAN_MOTION": "15.49916724",
 "ECCENTRICITY": ".00049230", "INCLINATION": "51.6393", "RA_OF_ASC_NODE": "172.8420",
 "ARG_OF_PERICENTER": "106.1542", "MEAN_ANOMALY": "313.4189", "EPHEMERIS_TYPE": "0",
 "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": "25544", "ELEMENT_SET_NO": "996",
 "REV_AT_EPOCH": "58776", "BSTAR": "2.9861E-4", "MEAN_MOTION_DOT": "1.6717e-04",
 "MEAN_MOTION_DDOT": "0.0000000000000", "DECAY_DATE": null, "TLE_LINE1": "1 25544U"}]"""


def test_json_numbers_and_text_read_alike():
    (as_numbers,) = OMM.from_text(JSON_NUMBERS)
    (as_text,) = OMM.from_text(JSON_TEXT)
    assert as_numbers == as_text
    assert _as_expected(as_text) == EXPECTED[0]


XML_ONE_OMM = """<?xml version="1.0" encoding="UTF-8"?>
<omm xmlns="urn:ccsds:schema:ndmxml" id="CCSDS_OMM_VERS" version="3.0">
 <header><CREATION_DATE>2026-12-22T00:00:00</CREATION_DATE>
  <ORIGINATOR>X</ORIGINATOR></header>
 <body><segment>
  <metadata><COMMENT>names &amp; numbers</COMMENT><OBJECT_NAME>ISS (ZARYA)</OBJECT_NAME>
   <OBJECT_ID>1998-067A</OBJECT_ID><CENTER_NAME>EARTH</CENTER_NAME><REF_FRAME>TEME</REF_FRAME>
   <TIME_SYSTEM>UTC</TIME_SYSTEM><MEAN_ELEMENT_THEORY>SGP4</MEAN_ELEMENT_THEORY></metadata>
  <data><meanElements><EPOCH>2026-355T12:25:40.104192Z</EPOCH>
   <MEAN_MOTION>15.49916724</MEAN_MOTION><ECCENTRICITY>.0004923</ECCENTRICITY>
   <INCLINATION units="deg">51.6393</INCLINATION><RA_OF_ASC_NODE>172.842</RA_OF_ASC_NODE>
   <ARG_OF_PERICENTER>106.1542</ARG_OF_PERICENTER><MEAN_ANOMALY>313.4189</MEAN_ANOMALY>
   </meanElements>
   <tleParameters><NORAD_CAT_ID>25544</NORAD_CAT_ID><ELEMENT_SET_NO>996</ELEMENT_SET_NO>
   <REV_AT_EPOCH>58776</REV_AT_EPOCH><BSTAR units="1/ER">.29861E-3</BSTAR>
   <MEAN_MOTION_DOT>.00016717</MEAN_MOTION_DOT><MEAN_MOTION_DDOT>0</MEAN_MOTION_DDOT>
   </tleParameters>
   <userDefinedParameters><USER_DEFINED parameter="X">1</USER_DEFINED></userDefinedParameters>
  </data>
 </segment></body>
</omm>
"""


@pytest.mark.parametrize(
    "text",
    [XML_ONE_OMM, XML_ONE_OMM.encode("utf-8"), "\ufeff" + XML_ONE_OMM],
    ids=["text", "bytes", "byte-order-mark"],
)
def test_xml_document_of_one_omm(text):
    # A default namespace, a day-of-year epoch with a Z, optional keywords
    # left out, user-defined parameters passed over.
    (iss,) = OMM.from_text(text)
    assert _as_expected(iss) == EXPECTED[0]


def test_multi_object_xml_keeps_the_order_and_count(tmp_path):
    sets = OMM.from_file(os.path.join(EXAMPLES, "satellites_omm.xml"))
    assert [s.norad_cat_id for s in sets] == [e[9] for e in EXPECTED]
    empty = tmp_path / "empty.xml"
    empty.write_text("<ndm></ndm>")
    assert OMM.from_file(empty) == []


def test_format_forced_and_unrecognised():
    kvn = open(os.path.join(EXAMPLES, "satellites_omm.kvn")).read()
    assert len(OMM.from_text(kvn, format="kvn")) == 7
    with pytest.raises(ValueError, match=r"^OMM text: not an orbit mean-elements message"):
        OMM.from_text("ISS (ZARYA)\n1 25544U 98067A ...\n")
    with pytest.raises(ValueError, match=r"format 'yaml' is not one of xml, kvn, json, csv"):
        OMM.from_text(kvn, format="yaml")
    with pytest.raises(ValueError, match=r"OMM text, line 1: not valid JSON"):
        OMM.from_text(kvn, format="json")
    with pytest.raises(ValueError, match=r"the text is UTF-16; OMM texts are read as UTF-8"):
        OMM.from_text(kvn.encode("utf-16"))


# --- Refusals -------------------------------------------------------------------

# One message per encoding; each refusal below rewrites one of its lines.
KVN = """CCSDS_OMM_VERS = 2.0
CREATION_DATE = 2026-12-22T00:00:00
ORIGINATOR = TEST
OBJECT_NAME = ISS (ZARYA)
OBJECT_ID = 1998-067A
CENTER_NAME = EARTH
REF_FRAME = TEME
TIME_SYSTEM = UTC
MEAN_ELEMENT_THEORY = SGP4
EPOCH = 2026-12-21T12:25:40.104192
MEAN_MOTION = 15.49916724 [rev/day]
ECCENTRICITY = 0.0004923
INCLINATION = 51.6393 [deg]
RA_OF_ASC_NODE = 172.8420 [deg]
ARG_OF_PERICENTER = 106.1542 [deg]
MEAN_ANOMALY = 313.4189 [deg]
EPHEMERIS_TYPE = 0
NORAD_CAT_ID = 25544
BSTAR = 0.00029861 [1/ER]
MEAN_MOTION_DOT = 0.00016717 [rev/day**2]
MEAN_MOTION_DDOT = 0 [rev/day**3]
"""
KVN_LINE = {line.split(" = ")[0]: n for n, line in enumerate(KVN.splitlines(), start=1)}


def _kvn(keyword, replacement):
    """The KVN message with the line of `keyword` replaced (None drops it)."""
    lines = [replacement if line.startswith(keyword + " =") else line for line in KVN.splitlines()]
    return "\n".join(line for line in lines if line is not None) + "\n"


def _xml(keyword, value, units=None):
    """The message as XML, with `keyword`'s element holding `value` (None
    drops the element)."""
    elements = []
    for line in KVN.splitlines()[3:]:
        name, text = line.split(" = ")
        text, _, unit = text.partition(" [")
        unit = unit.rstrip("]") or None
        if name == keyword:
            if value is None:
                continue
            text, unit = value, units
        attribute = f' units="{unit}"' if unit else ""
        elements.append(f"<{name}{attribute}>{text}</{name}>")
    body = "\n".join(elements)
    return f'<?xml version="1.0"?>\n<ndm>\n<omm>\n<header/>\n{body}\n</omm>\n</ndm>\n'


def _csv(keyword, value):
    names, values = [], []
    for line in KVN.splitlines()[3:]:
        name, text = line.split(" = ")
        if name == keyword:
            if value is None:
                continue
            text = value
        names.append(name)
        values.append(text.partition(" [")[0])
    return ",".join(names) + "\n" + ",".join(values) + "\n"


REFUSALS = [
    # keyword, replacement value, expected reason
    ("MEAN_MOTION", None, r"MEAN_MOTION is missing"),
    ("MEAN_MOTION", "15.4991x", r"MEAN_MOTION '15.4991x' is not a number"),
    ("BSTAR", "nan", r"BSTAR 'nan' is not a number"),
    ("MEAN_MOTION", "-1.0", r"MEAN_MOTION -1.0 is not positive"),
    ("ECCENTRICITY", "1.0", r"ECCENTRICITY 1.0 is not in \[0, 1\)"),
    ("INCLINATION", "180.5", r"INCLINATION 180.5 is not in \[0, 180\] degrees"),
    ("RA_OF_ASC_NODE", "-0.1", r"RA_OF_ASC_NODE -0.1 is not in \[0, 360\] degrees"),
    ("MEAN_ANOMALY", "360.01", r"MEAN_ANOMALY 360.01 is not in \[0, 360\] degrees"),
    ("EPHEMERIS_TYPE", "2", r"EPHEMERIS_TYPE 2 is not SGP4; only ephemeris type 0 is supported"),
    ("NORAD_CAT_ID", "1000000000", r"NORAD_CAT_ID 1000000000 is not in \[0, 999999999\]"),
    ("NORAD_CAT_ID", "25544.5", r"NORAD_CAT_ID '25544.5' is not a whole number"),
    ("NORAD_CAT_ID", "２５５４４", r"NORAD_CAT_ID '２５５４４' is not a whole number"),
    ("MEAN_MOTION", "١٥.٥", r"MEAN_MOTION '١٥.٥' is not a number"),
    ("EPOCH", "2026-02-30T00:00:00", r"EPOCH '2026-02-30T00:00:00' is not a calendar date"),
    ("EPOCH", "21 Dec 2026", r"EPOCH '21 Dec 2026' is not an ISO 8601 epoch"),
    ("EPOCH", "2100-01-01T00:00:00", r"EPOCH year 2100 is outside 1901-2099"),
    ("MEAN_ELEMENT_THEORY", "SGP4-XP",
     r"MEAN_ELEMENT_THEORY 'SGP4-XP' is not SGP4: SGP4-XP is a different theory.*does not "
     r"implement"),
    ("MEAN_ELEMENT_THEORY", "DSST", r"MEAN_ELEMENT_THEORY 'DSST' is not SGP4"),
    ("REF_FRAME", "GCRF", r"REF_FRAME 'GCRF' is not TEME"),
    ("TIME_SYSTEM", "TAI", r"TIME_SYSTEM 'TAI' is not UTC"),
    ("CENTER_NAME", "MOON", r"CENTER_NAME 'MOON' is not EARTH"),
]  # fmt: skip


@pytest.mark.parametrize(("keyword", "value", "reason"), REFUSALS)
def test_kvn_refusal_names_file_line_and_keyword(tmp_path, keyword, value, reason):
    path = tmp_path / "set.kvn"
    path.write_text(
        _kvn(keyword, None if value is None else f"{keyword} = {value}"), encoding="utf-8"
    )
    place = r"message at line 1" if value is None else f"line {KVN_LINE[keyword]}"
    with pytest.raises(ValueError, match=rf"^{path}, {place}: {reason}"):
        OMM.from_file(path)


@pytest.mark.parametrize(("keyword", "value", "reason"), REFUSALS)
def test_xml_refusal_names_file_line_and_element(tmp_path, keyword, value, reason):
    path = tmp_path / "set.xml"
    text = _xml(keyword, value)
    path.write_text(text, encoding="utf-8")
    if value is None:
        place = r"<omm> 1 at line 3"
    else:
        line = next(n for n, t in enumerate(text.splitlines(), 1) if t.startswith(f"<{keyword}"))
        place = f"line {line}"
    with pytest.raises(ValueError, match=rf"^{path}, {place}: {reason}"):
        OMM.from_file(path)


@pytest.mark.parametrize(("keyword", "value", "reason"), REFUSALS)
def test_csv_and_json_refusals_name_the_row_or_object(tmp_path, keyword, value, reason):
    path = tmp_path / "sets.csv"
    text = _csv("OBJECT_NAME", "ISS") + _csv(keyword, value).splitlines()[1] + "\n"
    if value is None:  # the column is left out, or the cell empty
        names = _csv("OBJECT_NAME", "ISS").splitlines()[0].split(",")
        cells = _csv("OBJECT_NAME", "ISS").splitlines()[1].split(",")
        cells[names.index(keyword)] = ""
        text = _csv("OBJECT_NAME", "ISS") + ",".join(cells) + "\n"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match=rf"^{path}, line 3: {reason}"):
        OMM.from_file(path)


@pytest.mark.parametrize(
    ("text", "reason"),
    [
        ("[1, 2]", r", object 1: int is not a JSON object"),
        ('[{"EPOCH": "2026-12-21T12:25:40", "EPOCH": "2026-12-22T00:00:00"}]',
         r": the key EPOCH is given twice"),
        (JSON_NUMBERS.replace('"BSTAR": 0.00029861', '"BSTAR": true'),
         r", object 1: BSTAR True \(bool\) is not a number"),
        (JSON_NUMBERS.replace('"NORAD_CAT_ID": 25544', '"NORAD_CAT_ID": 25544.5'),
         r", object 1: NORAD_CAT_ID 25544.5 \(float\) is not a whole number"),
        (f"[{JSON_NUMBERS}, {JSON_NUMBERS.replace('25544', '-5')}]",
         r", object 2: NORAD_CAT_ID -5 is not in \[0, 999999999\]"),
    ],
)  # fmt: skip
def test_json_refusals(text, reason):
    with pytest.raises(ValueError, match=rf"^OMM text{reason}"):
        OMM.from_text(text, format="json")


@pytest.mark.parametrize(
    ("text", "reason"),
    [
        (_kvn("INCLINATION", "INCLINATION = 51.6393 [rad]"),
         rf"line {KVN_LINE['INCLINATION']}: INCLINATION unit \[rad\] is not the standard's \[deg\]"),
        (_kvn("BSTAR", "BSTAR = 0.00029861 [m**2/kg]"),
         rf"line {KVN_LINE['BSTAR']}: BSTAR unit \[m\*\*2/kg\] is not the standard's \[1/ER\]"),
        (_kvn("ECCENTRICITY", "ECCENTRICITY = 0.0004923 [deg]"),
         rf"line {KVN_LINE['ECCENTRICITY']}: ECCENTRICITY takes no unit, found \[deg\]"),
        (KVN + "BSTAR = 0.0001\n", r"line 22: BSTAR is given twice in the message at line 1"),
        ("OBJECT_NAME = ISS\n" + KVN, r"line 1: OBJECT_NAME comes before CCSDS_OMM_VERS"),
        (KVN.replace("EPOCH =", "EPOCH :"),
         rf"line {KVN_LINE['EPOCH']}: 'EPOCH : 2026-12-21T12:25:40.104192' is not KEYWORD = value"),
        (_xml("MEAN_MOTION", "15.49916724", "rad/min"),
         r"line \d+: MEAN_MOTION unit \[rad/min\] is not the standard's \[rev/day\]"),
        (_xml("OBJECT_ID", None), r"<omm> 1 at line 3: OBJECT_ID is missing"),
        (_xml("BSTAR", "0.1").replace("</omm>", "<BSTAR>0.2</BSTAR></omm>"),
         r"line \d+: BSTAR is given twice in the <omm> at line 3"),
        ("<ndm><opm></opm></ndm>", r"line 1: <opm> is not an orbit mean-elements message"),
        ("<oem></oem>", r"line 1: the root element <oem> is not <ndm> or <omm>"),
        ("<ndm><omm>", r"line 1: not well-formed XML: no element found"),
        (b'<?xml version="1.0" encoding="UTF-9"?><ndm/>',
         r"the document's unknown encoding: UTF-9"),
    ],
)  # fmt: skip
def test_unit_duplicate_and_structure_refusals(text, reason):
    with pytest.raises(ValueError, match=rf"^OMM text[,:] {reason}"):
        OMM.from_text(text)


def test_json_and_csv_may_leave_the_metadata_out():
    # Catalogue providers' JSON and CSV carry no CENTER_NAME etc.; XML and
    # KVN must (see the missing OBJECT_ID above).
    (iss,) = OMM.from_text(_csv("MEAN_ELEMENT_THEORY", None))
    assert iss.norad_cat_id == 25544


# --- XML safety -----------------------------------------------------------------

BILLION_LAUGHS = """<?xml version="1.0"?>
<!DOCTYPE ndm [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<ndm><omm><header/><OBJECT_NAME>&lol9;</OBJECT_NAME></omm></ndm>
"""


@pytest.mark.parametrize(
    "text",
    [
        BILLION_LAUGHS,
        '<?xml version="1.0"?>\n<!DOCTYPE ndm [<!ENTITY x SYSTEM "file:///etc/passwd">]>\n'
        "<ndm><omm><OBJECT_NAME>&x;</OBJECT_NAME></omm></ndm>",
        '<?xml version="1.0"?>\n<!DOCTYPE ndm SYSTEM "http://example.invalid/ndm.dtd">\n<ndm/>',
    ],
    ids=["billion-laughs", "external-entity", "external-dtd"],
)
def test_xml_with_a_document_type_is_refused_before_any_expansion(text):
    started = time.perf_counter()
    with pytest.raises(ValueError, match=r"^OMM text, line 2: a document type declaration"):
        OMM.from_text(text)
    assert time.perf_counter() - started < 1.0


def test_an_undeclared_entity_is_an_error_not_a_lookup():
    with pytest.raises(ValueError, match=r"not well-formed XML: undefined entity"):
        OMM.from_text("<ndm><omm><OBJECT_NAME>&lol;</OBJECT_NAME></omm></ndm>")


# --- The object -----------------------------------------------------------------

ISS_ARGUMENTS = dict(
    epoch="2026-12-21T12:25:40.104192", mean_motion=15.49916724, eccentricity=0.0004923,
    inclination=51.6393, ra_of_asc_node=172.842, arg_of_pericenter=106.1542,
    mean_anomaly=313.4189, norad_cat_id=25544, bstar=0.00029861, mean_motion_dot=0.00016717,
    object_name="ISS (ZARYA)", object_id="1998-067A", element_set_no=996, rev_at_epoch=58776,
)  # fmt: skip


def test_constructor_reads_as_a_message_does():
    (from_text,) = OMM.from_text(JSON_NUMBERS)
    assert OMM(**ISS_ARGUMENTS) == from_text
    # An epoch as a datetime, or as a TLE states it.
    for epoch in (datetime.datetime(2026, 12, 21, 12, 25, 40, 104192), (2026, 355.51782528)):
        assert OMM(**{**ISS_ARGUMENTS, "epoch": epoch}) == from_text


@pytest.mark.parametrize(
    ("argument", "value", "message"),
    [
        ("eccentricity", 1.5, r"^eccentricity: 1.5 is not in \[0, 1\)"),
        ("epoch", (2026, 367.0), r"^epoch: day 367.0 is not in \[1, 367\)"),
        ("epoch", 2026.5, r"^epoch: 2026.5 \(float\) is not an epoch"),
        ("classification_type", "X", r"^classification_type: 'X' is not U, C or S"),
    ],
)
def test_constructor_refusals_name_the_argument(argument, value, message):
    with pytest.raises(ValueError, match=message):
        OMM(**{**ISS_ARGUMENTS, argument: value})


class TaggedOMM(OMM):
    pass


def test_equality_hash_pickle_copy_and_repr():
    omm = OMM(**ISS_ARGUMENTS)
    other = OMM(**{**ISS_ARGUMENTS, "rev_at_epoch": 58777})
    assert omm != other and omm != "ISS"
    assert len({omm, OMM(**ISS_ARGUMENTS), other}) == 2
    for clone in (pickle.loads(pickle.dumps(omm)), copy.deepcopy(omm), eval(repr(omm))):
        assert clone == omm and hash(clone) == hash(omm)
    assert repr(omm).startswith("OMM(object_name='ISS (ZARYA)', object_id='1998-067A', epoch=")
    tagged = TaggedOMM(**ISS_ARGUMENTS)
    tagged.source = "space-track"
    restored = pickle.loads(pickle.dumps(tagged))
    assert type(restored) is TaggedOMM and restored.source == "space-track"
    assert restored == omm


def test_fields_cannot_be_changed():
    omm = OMM(**ISS_ARGUMENTS)
    for name in ("mean_motion", "_values", "epoch"):
        with pytest.raises(AttributeError):
            setattr(omm, name, 1.0)
    with pytest.raises(AttributeError):
        omm.anything = 1


# --- Any text -------------------------------------------------------------------

EXAMPLE_BYTES = [
    open(os.path.join(EXAMPLES, f"satellites_omm.{encoding}"), "rb").read()[:3000]
    for encoding in ("xml", "kvn", "json", "csv")
]


@settings(max_examples=400, deadline=None)
@given(
    example=st.sampled_from(EXAMPLE_BYTES),
    edits=st.lists(
        st.tuples(
            # Anywhere, and often among the first bytes (the declaration).
            st.one_of(st.floats(0, 1, exclude_max=True), st.floats(0, 0.02)),
            st.binary(max_size=3),
            st.integers(0, 3),
        ),
        min_size=1,
        max_size=4,
    ),
)
def test_any_text_reads_or_is_refused_with_a_value_error(example, edits):
    # An example cut short and edited in a few places (bytes replaced,
    # dropped or put in), as bytes and as text: a list, or a ValueError.
    text = bytearray(example[: len(example) // 2 + len(edits) * 700])
    for where, inserted, dropped in edits:
        at = int(where * len(text))
        text[at : at + dropped] = inserted
    for data in (bytes(text), bytes(text).decode("latin-1")):
        try:
            assert isinstance(OMM.from_text(data), list)
        except ValueError:
            pass
