"""Epochs as their texts state them (a TLE's day fraction, an OMM's calendar
text, leap seconds included), one set per epoch in an ephemeris, and the
names, numbers and layouts of OMM texts that are refused in one clear line
rather than read wrong."""

from __future__ import annotations

import copy
import json
import pickle
import random
import re
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import OMM, TLE, cli, propagate
from vantorel.time.time import Time

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"

ISS_LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
ISS_LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"


def with_checksum(line: str) -> str:
    total = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
    return line[:68] + str(total % 10)


def exact_jd(time: Time) -> Fraction:
    return Fraction(float(time.jd1[0])) + Fraction(float(time.jd2[0]))


# ---------------------------------------------------------------------------
# A TLE's epoch is its text's day fraction


def test_tle_epoch_is_the_day_fraction_of_its_text():
    # January 0 of 2026, 0h: JD 2461040.5. The epoch was made from one double
    # of the day of year and was up to 2.5 ns off; now it is the text's
    # instant to the resolution of a Time's two doubles (~5e-12 s).
    generator = random.Random(18)
    worst_s = 0.0
    for _ in range(400):
        day = generator.randint(1, 365)
        digits = generator.randrange(10**8)
        line1 = with_checksum(ISS_LINE1.replace("355.51782528", f"{day:03d}.{digits:08d}"))
        epoch = TLE(line1, ISS_LINE2).epoch
        exact = Fraction(2461040) + Fraction(1, 2) + day + Fraction(digits, 10**8)
        worst_s = max(worst_s, float(abs(exact_jd(epoch) - exact)) * 86400.0)
    assert worst_s < 1e-11


@pytest.mark.parametrize("encoding", ["kvn", "xml", "json", "csv"])
def test_each_tle_and_the_omm_of_it_have_the_same_epoch(encoding):
    tles = TLE.from_file(EXAMPLES / "satellites.tle")
    omms = OMM.from_file(EXAMPLES / f"satellites_omm.{encoding}")
    for tle, omm in zip(tles, omms):
        assert omm.norad_cat_id == int(tle.catalog_number)
        assert bool((tle.epoch == omm.epoch)[0]), (tle.name, tle.epoch.jd2, omm.epoch.jd2)
        assert bool((OMM.from_tle(tle).epoch == omm.epoch)[0])


def test_the_model_epoch_of_a_tle_is_unchanged():
    # The epoch shown is exact; the model still counts from its own reading
    # of the day (the bits of every propagation stay): 0 minutes is within a
    # few nanoseconds of the Time of the epoch.
    tle = TLE(ISS_LINE1, ISS_LINE2)
    at_zero, v, _ = propagate(np.array([0.0]), tle)
    at_epoch, _, _ = propagate(tle.epoch, tle)
    assert np.linalg.norm(at_zero - at_epoch) < np.linalg.norm(v) * 5e-9


def test_a_tle_file_and_its_omm_file_give_one_segment_per_set(tmp_path, capsys):
    oem = pytest.importorskip("oem")
    status = cli.main(
        [
            str(EXAMPLES / "satellites.tle"),
            str(EXAMPLES / "satellites_omm.kvn"),
            "--format",
            "oem",
            "--duration",
            "10",
            "-o",
            str(tmp_path / "{catalog_number}.oem"),
        ]
    )
    assert (status, capsys.readouterr().err) == (0, "")
    for tle in TLE.from_file(EXAMPLES / "satellites.tle"):
        message = oem.OrbitEphemerisMessage.open(str(tmp_path / f"{tle.catalog_number}.oem"))
        [segment] = message.segments
        stamps = [state.epoch.utc.isot for state in segment.states]
        assert len(stamps) == 11 and len(set(stamps)) == 11


def test_sets_of_one_epoch_with_other_elements_warn_and_the_last_is_used(tmp_path, capsys):
    changed = with_checksum(ISS_LINE1.replace(" 29861-3", " 39861-3"))
    sets = tmp_path / "twice.tle"
    sets.write_text(f"{ISS_LINE1}\n{ISS_LINE2}\n{changed}\n{ISS_LINE2}\n")
    status = cli.main([str(sets), "--format", "oem", "--duration", "2", "-o", str(tmp_path / "o")])
    err = capsys.readouterr().err
    assert status == 0
    assert "is given twice with the epoch 2026-12-21T12:25:40.104 and different elements" in err
    text = (tmp_path / "o").read_text()
    assert text.count("META_START") == 1 and text.count("\n2026-12-21T12:2") == 3
    # The rows are the model's states at the instants the file states.
    last_given = TLE(changed, ISS_LINE2)
    r, _, _ = propagate(last_given.epoch, last_given)
    first_row = text.split("\n2026-12-21T12:25:40.104192 ")[1].split()[:3]
    assert np.allclose([float(x) for x in first_row], r[0] / 1000.0, rtol=0, atol=1e-9)


# ---------------------------------------------------------------------------
# OMM epochs on days that end with a leap second

LEAP_DAY_OMM = {
    "OBJECT_NAME": "LEAP",
    "OBJECT_ID": "1998-067A",
    "MEAN_MOTION": 15.49916724,
    "ECCENTRICITY": 0.0004923,
    "INCLINATION": 51.6393,
    "RA_OF_ASC_NODE": 172.842,
    "ARG_OF_PERICENTER": 106.1542,
    "MEAN_ANOMALY": 313.4189,
    "NORAD_CAT_ID": 25544,
    "BSTAR": 0.00029861,
    "MEAN_MOTION_DOT": 0.00016717,
    "MEAN_MOTION_DDOT": 0.0,
}


@pytest.mark.parametrize(
    ("epoch", "seconds_after_midnight"),
    [
        ("2016-12-31T23:59:60.5", -0.5),  # within the leap second
        ("2016-12-31T12:00:00", -43201.0),  # earlier on the day that has it
        ("2017-01-01T00:00:00.25", 0.25),
        ("2016-12-30T23:59:59", -86402.0),  # the day before: an ordinary day
    ],
)
def test_an_omm_epoch_and_the_model_epoch_are_one_instant(epoch, seconds_after_midnight):
    omm = OMM.from_text(json.dumps({**LEAP_DAY_OMM, "EPOCH": epoch}))[0]
    # The Time of the epoch is the text's instant (SI seconds to 2017-01-01)...
    elapsed = (omm.epoch - Time("2017-01-01T00:00:00"))[0] / np.timedelta64(1, "ns")
    assert elapsed == seconds_after_midnight * 1e9
    # ...and the model counts its minutes from it: the state at the epoch's
    # Time is the state at 0 minutes (they were 1 s, 7.7 km, apart).
    at_zero, v, _ = propagate(np.array([0.0]), omm)
    at_epoch, _, _ = propagate(omm.epoch, omm)
    assert np.linalg.norm(at_zero - at_epoch) < np.linalg.norm(v) * 1e-6


@pytest.mark.parametrize(
    "epoch", ["2016-12-30T23:59:60", "2026-06-30T23:59:60.5", "2026-355T23:59:60"]
)
def test_a_leap_second_on_a_day_without_one_is_refused(epoch):
    with pytest.raises(ValueError, match="UTC added no leap second at the end of"):
        OMM.from_text(json.dumps({**LEAP_DAY_OMM, "EPOCH": epoch}))
    with pytest.raises(ValueError, match="epoch: .* no leap second"):
        OMM(**{k.lower(): v for k, v in LEAP_DAY_OMM.items()}, epoch=epoch)


# ---------------------------------------------------------------------------
# Names and designators: one line of text

SET_JSON = json.dumps({**LEAP_DAY_OMM, "EPOCH": "2026-12-21T12:25:40.104192"})


@pytest.mark.parametrize(
    ("keyword", "value", "character"),
    [
        ("OBJECT_NAME", "ISS\nREF_FRAME = ITRF", "U+000A"),
        ("OBJECT_NAME", "IS\rS", "U+000D"),
        ("OBJECT_ID", "1998\u2028-067A", "U+2028"),
        ("OBJECT_NAME", "IS\x85S", "U+0085"),
        ("OBJECT_NAME", "ISS\x1b[2J", "U+001B"),
    ],
)
def test_control_characters_in_names_are_refused(keyword, value, character):
    document = {**json.loads(SET_JSON), keyword: value}
    with pytest.raises(ValueError, match=rf"object 1: {keyword} .* {re.escape(character)}; a name"):
        OMM.from_text(json.dumps(document))
    arguments = {k.lower(): v for k, v in document.items()}
    with pytest.raises(ValueError, match=rf"{keyword.lower()}: .* {re.escape(character)}"):
        OMM(**arguments)


@pytest.mark.parametrize("reference", ["&#10;", "&#13;", "&#x2028;"])
def test_a_newline_written_as_an_xml_reference_is_refused(reference):
    xml = (EXAMPLES / "satellites_omm.xml").read_text()
    xml = xml.replace(
        "<OBJECT_NAME>ISS (ZARYA)</OBJECT_NAME>",
        f"<OBJECT_NAME>ISS{reference}REF_FRAME = ITRF</OBJECT_NAME>",
    )
    with pytest.raises(ValueError, match=r"satellites|line \d+: OBJECT_NAME .* control character"):
        OMM.from_text(xml)


def test_a_tle_name_cannot_carry_lines_into_an_oem_header(tmp_path, capsys):
    # The constructor takes any name; the ephemeris writes it on one line.
    oem = pytest.importorskip("oem")
    sets = tmp_path / "sets.tle"
    sets.write_text(f"{ISS_LINE1}\n{ISS_LINE2}\n")
    tle = TLE(ISS_LINE1, ISS_LINE2, name="ISS\nREF_FRAME = ITRF\n2026-12-21T12:25:40 1 2 3 4 5 6")
    from vantorel.propagators.analytical.sgp4.cli import command_line

    original = command_line.inputs.read_element_set_files
    command_line.inputs.read_element_set_files = lambda paths: [tle]
    try:
        status = cli.main(
            [str(sets), "--format", "oem", "--duration", "1", "-o", str(tmp_path / "o")]
        )
    finally:
        command_line.inputs.read_element_set_files = original
    assert (status, capsys.readouterr().err) == (0, "")
    text = (tmp_path / "o").read_text()
    assert (
        "OBJECT_NAME = ISS\\u000aREF_FRAME = ITRF\\u000a2026-12-21T12:25:40 1 2 3 4 5 6\n" in text
    )
    [segment] = oem.OrbitEphemerisMessage.open(str(tmp_path / "o")).segments
    assert segment.metadata["REF_FRAME"] == "TEME" and len(list(segment.states)) == 2


# ---------------------------------------------------------------------------
# Numbers and structures no message holds: one ValueError line


def _huge(digits: int) -> str:
    return "1" + "0" * (digits - 1)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (SET_JSON.replace("0.00029861", _huge(400)), r"BSTAR 1000000000...\(400 digits\) is not"),
        (SET_JSON.replace("25544", _huge(400)), r"NORAD_CAT_ID 1000000000...\(400 digits\) is not"),
        (SET_JSON.replace("25544", _huge(5000)), "not an OMM text: Exceeds the limit"),
        ("[" * 100_000 + "]" * 100_000, "nested too deeply"),
        ('{"a": ' * 100_000 + "1" + "}" * 100_000, "nested too deeply"),
    ],
)
def test_hostile_json_is_a_one_line_value_error(text, message):
    with pytest.raises(ValueError, match=message) as raised:
        OMM.from_text(text, format="json")
    assert "\n" not in str(raised.value) and len(str(raised.value)) < 300


def test_hostile_json_is_a_one_line_error_from_the_tool(tmp_path, capsys):
    path = tmp_path / "deep.json"
    path.write_text("[" * 100_000 + "]" * 100_000)
    assert cli.main([str(path)]) == 1
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == (
        f"vantorel-sgp4: error: {path}: not an OMM text: its arrays or objects are nested too "
        "deeply\n"
    )


# ---------------------------------------------------------------------------
# XML layouts and the TLE of an OMM


@pytest.mark.parametrize(
    ("wrap", "message"),
    [
        (("<ndm><wrapper>", "</wrapper></ndm>"), "<wrapper> inside <ndm> is not an <omm>"),
        (("<ndm><body><segment>", "</segment></body></ndm>"), "<body> inside <ndm>"),
    ],
)
def test_an_unknown_xml_layout_is_refused_not_read_as_no_sets(wrap, message):
    xml = (EXAMPLES / "satellites_omm.xml").read_text()
    first = xml[xml.index("<omm") : xml.index("</omm>") + len("</omm>")]
    with pytest.raises(ValueError, match=message):
        OMM.from_text(wrap[0] + first + wrap[1])
    # The known layouts still read: a root <omm>, and an <ndm> of them with
    # its comments.
    assert len(OMM.from_text(first)) == 1
    assert len(OMM.from_text(f"<ndm><COMMENT>c</COMMENT>{first}{first}</ndm>")) == 2


@pytest.mark.parametrize(
    ("nddot", "bstar"),
    [
        (" 00000-0", " 00000-0"),
        (" 00000+0", " 00000+0"),
        (" 00000-0", " 29861-3"),
        (" 12345-5", " 00000-0"),
    ],
)
def test_zero_exponent_fields_go_round_as_their_text(nddot, bstar):
    tle = TLE(with_checksum(ISS_LINE1[:44] + nddot + " " + bstar + ISS_LINE1[61:]), ISS_LINE2)
    omm = OMM.from_tle(tle)
    assert omm.to_tle().line1 == tle.line1
    assert pickle.loads(pickle.dumps(omm)).to_tle().line1 == tle.line1
    assert copy.copy(omm).to_tle().line1 == tle.line1
