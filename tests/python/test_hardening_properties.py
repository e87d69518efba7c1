"""Bad input never crashes, hangs or silently corrupts a result.

Property tests (hypothesis) of TLE construction and propagate_tle with
arbitrary text, element sets of every kind and arbitrary instants, and of
propagation from TLE records whose line buffers were overwritten in memory.
"""

import ctypes
import os
import string
import tempfile

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

# Fixed examples in CI (no database, the same inputs every run); a few
# hundred examples per property keep the file within seconds.
IN_CI = os.environ.get("CI") == "true"
PROPERTY = settings(
    max_examples=300,
    deadline=None,
    derandomize=IN_CI,
    database=None if IN_CI else settings.default.database,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)

# Offsets of the two 70-byte line buffers in a TLE instance.
LINE1_OFFSET = 24
LINE2_OFFSET = 94
LINE_BUFFER = 70


def checksum(body):
    """Digits of columns 1-68 plus one for each minus sign, modulo 10."""
    return sum(int(c) if c.isdigit() else c == "-" for c in body[:68]) % 10


def with_checksum(body):
    return body[:68] + str(checksum(body))


def put(line, column, text):
    """The line with `text` from `column` (from 1) on, checksum recomputed."""
    return with_checksum(line[: column - 1] + text + line[column - 1 + len(text) :])


ISS1 = "1 31001U 31001A   25172.25000000  .00012345  00000-0  22211-3 0  1015"
ISS2 = "2 31001  51.6000  12.3456 0005432  45.6789 314.5678 15.50123456123454"
GEO1 = "1 31004           57001.00000000 -.00000150  00000-0  00000+0 0  1012"
GEO2 = "2 31004   0.0500  90.0000 0002000 270.0000  45.0000  1.00270000  1005"
MOLNIYA1 = "1 31005U 85090A   26100.50000000  .00000100  00000-0  12345-3 0  1019"
MOLNIYA2 = "2 31005  63.4000 300.0000 7200000 270.0000  20.0000  2.00600000 56781"
VALID_PAIRS = [(ISS1, ISS2), (GEO1, GEO2), (MOLNIYA1, MOLNIYA2)]


def assert_rows_finite_or_nan(r, v):
    """Each row of the pair is six finite numbers or six NaNs."""
    rows = np.hstack([r, v])
    finite = np.isfinite(rows).all(axis=1)
    no_state = np.isnan(rows).all(axis=1)
    bad = ~(finite | no_state)
    assert not bad.any(), f"rows {np.flatnonzero(bad)} mix numbers and NaN: {rows[bad]}"


def julian_dates(values):
    return Time(np.asarray(values, dtype=np.float64), format="jd")


# ---------------------------------------------------------------------------
# Strategies


def exponent_field(draw):
    sign = draw(st.sampled_from(" +-"))
    digits = draw(st.text(string.digits, min_size=5, max_size=5))
    exponent_sign = draw(st.sampled_from(" +-"))
    return f"{sign}{digits}{exponent_sign}{draw(st.sampled_from(string.digits))}"


@st.composite
def element_sets(draw):
    """Well-formed element sets of every kind: arbitrary angles, eccentricity,
    mean motion from near zero to far below the Earth's surface, drag terms,
    epochs across the two-digit year window."""
    catalog = draw(
        st.one_of(
            st.text(string.digits, min_size=5, max_size=5),
            st.builds(
                lambda letter, digits: letter + digits,
                st.sampled_from("ABCDEFGHJKLMNPQRSTUVWXYZ"),
                st.text(string.digits, min_size=4, max_size=4),
            ),
        )
    )
    classification = draw(st.sampled_from("UCS "))
    designator = draw(
        st.one_of(
            st.just(""),
            st.builds(
                lambda digits, piece: digits + piece,
                st.text(string.digits, min_size=5, max_size=5),
                st.text(string.ascii_uppercase, min_size=1, max_size=3),
            ),
        )
    )
    year = draw(st.integers(0, 99))
    days = draw(st.floats(1.0, 366.99999999))
    ndot = draw(st.floats(-0.99999999, 0.99999999))
    ndot_text = f"{ndot:+.8f}".replace("0.", ".", 1).replace("+", " ")
    ephemeris = draw(st.sampled_from("0 "))
    element = draw(st.integers(0, 9999))
    line1 = (
        f"1 {catalog}{classification} {designator:<8} {year:02d}{days:012.8f} "
        f"{ndot_text} {exponent_field(draw)} {exponent_field(draw)} {ephemeris} "
        f"{element:4d}"
    )

    def angle(upper):
        return f"{draw(st.floats(0.0, upper)):8.4f}"

    eccentricity = draw(st.integers(0, 9999999))
    mean_motion = draw(
        st.one_of(
            st.floats(0.0001, 99.99999999), st.sampled_from([1.0027, 2.0059, 14.2, 15.5, 16.4])
        )
    )
    rev = draw(st.integers(0, 99999))
    line2 = (
        f"2 {catalog} {angle(180.0)} {angle(360.0)} {eccentricity:07d} "
        f"{angle(360.0)} {angle(360.0)} {mean_motion:11.8f}{rev:5d}"
    )
    assert len(line1) == 68 and len(line2) == 68, (line1, line2)
    return with_checksum(line1), with_checksum(line2)


# Characters a damaged feed puts into a line: the TLE alphabet, letters that
# read as numbers ("inf", "nan", "e"), control characters, non-ASCII.
DAMAGE = st.sampled_from(list(" 0123456789.+-eEinfaINFAUCS_\t\r\n\x00\x7f\u00e9\u2212"))


def damage(draw, line, most_edits):
    """The line with up to `most_edits` characters replaced, inserted or
    deleted, or digits changed to other digits (which keeps most sets
    readable), its checksum recomputed or not."""
    for _ in range(draw(st.integers(0, most_edits))):
        position = draw(st.integers(0, len(line)))
        edit = draw(st.sampled_from(["replace", "insert", "delete", "digit", "digit"]))
        character = draw(DAMAGE)
        if edit == "digit":
            digits = [i for i, c in enumerate(line[:68]) if c.isdigit()]
            if digits:
                position = digits[position % len(digits)]
                line = line[:position] + draw(st.sampled_from(string.digits)) + line[position + 1 :]
        elif edit == "replace":
            line = line[:position] + character + line[position + 1 :]
        elif edit == "insert":
            line = line[:position] + character + line[position:]
        else:
            line = line[:position] + line[position + 1 :]
    if len(line) >= 69 and draw(st.booleans()):
        line = with_checksum(line)
    return line


@st.composite
def damaged_lines(draw):
    line = draw(st.sampled_from([line for pair in VALID_PAIRS for line in pair]))
    return damage(draw, line, 4)


@st.composite
def damaged_pairs(draw):
    """Both lines of one valid set, each left alone or lightly damaged."""
    line1, line2 = draw(st.sampled_from(VALID_PAIRS))
    return damage(draw, line1, 2), damage(draw, line2, 2)


LINE_TEXT = st.one_of(st.text(max_size=80), damaged_lines(), st.binary(max_size=80))
LINE_PAIRS = st.one_of(damaged_pairs(), st.tuples(LINE_TEXT, LINE_TEXT))


@st.composite
def element_set_texts(draw):
    """Texts of element sets with names, blank lines and damage."""
    parts = []
    for _ in range(draw(st.integers(0, 5))):
        if draw(st.booleans()):
            parts.append(draw(st.sampled_from(["ISS", "0 GOES 16", "1", "2", "", " ", "\r"])))
        parts.extend(draw(damaged_pairs()))
    return draw(st.sampled_from(["\n", "\r\n"])).join(parts)


# Julian dates of any kind: NaN, infinities, 1e300, huge negative, subnormal.
ANY_JD = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([float("nan"), float("inf"), -float("inf"), 1e300, -1e300, -1e18, 5e-324, 0.0]),
)


# ---------------------------------------------------------------------------
# TLE text: constructs or raises ValueError


@PROPERTY
@given(
    lines=LINE_PAIRS, name=st.one_of(st.none(), st.text(max_size=30)), verify_checksum=st.booleans()
)
def test_any_text_constructs_a_tle_or_raises_value_error(lines, name, verify_checksum):
    line1, line2 = lines
    try:
        tle = TLE(line1, line2, name=name, verify_checksum=verify_checksum)
    except ValueError:
        event("refused")
        return
    event("accepted")
    # What was accepted propagates (or, for an ephemeris type other than
    # 0, is refused with the ValueError naming the element set).
    epoch = tle.epoch.utc.jd[0]
    try:
        r, v = propagate_tle(julian_dates([epoch, epoch + 1.0, float("nan")]), tle)
    except ValueError as error:
        assert tle.ephemeris_type != 0
        assert tle.catalog_number in str(error)
        return
    assert tle.ephemeris_type == 0
    assert_rows_finite_or_nan(r, v)


@PROPERTY
@given(text=st.one_of(st.text(max_size=400), element_set_texts()))
def test_any_text_reads_as_element_sets_or_raises_value_error(text):
    try:
        sets = TLE.from_text(text)
    except ValueError:
        event("refused")
        return
    event(f"{min(len(sets), 2)}{'+' * (len(sets) > 1)} element sets read")
    assert all(isinstance(tle, TLE) for tle in sets)


@PROPERTY
@given(
    content=st.one_of(
        st.binary(max_size=400),
        element_set_texts().map(lambda text: text.encode("utf-8")),
        st.builds(
            lambda name, text: name + b"\n" + text.encode("utf-8"),
            st.binary(max_size=20),
            element_set_texts(),
        ),
    )
)
def test_any_file_reads_as_element_sets_or_raises_value_error(content):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "sets.tle")
        with open(path, "wb") as file:
            file.write(content)
        try:
            sets = TLE.from_file(path)
        except ValueError:
            return
    assert all(isinstance(tle, TLE) for tle in sets)


# ---------------------------------------------------------------------------
# Every TLE that constructs propagates over arbitrary instants


@PROPERTY
@given(
    pair=element_sets(),
    instants=st.lists(ANY_JD, max_size=12),
    offsets_min=st.lists(st.floats(-2.0e9, 2.0e9), max_size=6),
)
def test_every_element_set_propagates_over_any_instants(pair, instants, offsets_min):
    tle = TLE(*pair)
    epoch = tle.epoch.utc.jd[0]
    jd = instants + [epoch + minutes / 1440.0 for minutes in offsets_min]
    r, v = propagate_tle(julian_dates(jd), tle)
    assert r.shape == v.shape == (len(jd), 3)
    assert_rows_finite_or_nan(r, v)
    # Instants that cannot be placed get no state: not finite, or beyond
    # the model's bound of 1e9 minutes from the epoch.
    with np.errstate(invalid="ignore", over="ignore"):
        beyond = ~(np.abs((np.array(jd) - epoch) * 1440.0) <= 1.001e9)
    assert np.isnan(np.hstack([r, v])[beyond]).all()


# ---------------------------------------------------------------------------
# Each accepted way of writing a value reads the same in the propagator
#
# The propagator's reader scans the text with field widths, so a field that
# the TLE checks accept in another layout than the usual one must still end
# where the usual one ends. Each case writes one value two ways and states
# what the other way gets: read alike, or refused by the TLE checks (an
# angle without its decimal point, which the scan would run on past).

ALIKE = "read alike"
NO_POINT = "refused: no decimal point"

REWRITES = [
    # (which line, first column, usual text, other text, outcome)
    pytest.param(2, 9, " 51.0000", "      51", NO_POINT, id="inclination-no-point"),
    pytest.param(2, 9, " 51.0000", "+51.0000", ALIKE, id="inclination-plus-sign"),
    pytest.param(2, 18, " 12.0000", "      12", NO_POINT, id="raan-no-point"),
    pytest.param(2, 18, " 12.0000", "     12.", ALIKE, id="raan-trailing-point"),
    pytest.param(2, 18, " 12.3456", "+12.3456", ALIKE, id="raan-plus-sign"),
    pytest.param(2, 35, " 45.0000", "      45", NO_POINT, id="argument-of-perigee-no-point"),
    pytest.param(2, 44, "314.0000", "     314", NO_POINT, id="mean-anomaly-no-point"),
    pytest.param(1, 21, "172.00000000", "         172", ALIKE, id="epoch-day-no-point"),
    pytest.param(1, 34, " .00012345", "0.00012345", ALIKE, id="ndot-leading-zero"),
    pytest.param(1, 34, " .00012345", "+.00012345", ALIKE, id="ndot-plus-sign"),
    pytest.param(2, 53, "15.50123450", " 15.5012345", ALIKE, id="mean-motion-from-column-54"),
    pytest.param(2, 53, " 9.50123456", "9.501234560", ALIKE, id="mean-motion-from-column-53"),
]


@pytest.mark.parametrize("line, column, usual, other, outcome", REWRITES)
def test_accepted_layouts_of_a_field_propagate_alike(line, column, usual, other, outcome):
    lines = [ISS1, ISS2]
    usual_lines = list(lines)
    usual_lines[line - 1] = put(lines[line - 1], column, usual)
    other_lines = list(lines)
    other_lines[line - 1] = put(lines[line - 1], column, other)
    reference = TLE(*usual_lines)
    if outcome == NO_POINT:
        with pytest.raises(
            ValueError, match=rf"^line 2, column {column}: .* has no decimal point$"
        ):
            TLE(*other_lines)
        return
    rewritten = TLE(*other_lines)
    epoch = reference.epoch.utc.jd[0]
    time = julian_dates(epoch + np.array([0.0, 0.25, 1.0, -3.0]))
    r_usual, v_usual = propagate_tle(time, reference)
    r_other, v_other = propagate_tle(time, rewritten)
    assert np.isfinite(r_usual).all()
    np.testing.assert_array_equal(r_other, r_usual)
    np.testing.assert_array_equal(v_other, v_usual)


# ---------------------------------------------------------------------------
# TLE records overwritten in memory


def overwrite_lines(tle, line1_bytes, line2_bytes):
    ctypes.memmove(id(tle) + LINE1_OFFSET, line1_bytes, LINE_BUFFER)
    ctypes.memmove(id(tle) + LINE2_OFFSET, line2_bytes, LINE_BUFFER)


def line_bytes(line, last):
    """A 70-byte buffer: the line in 69 bytes and `last` in place of its
    terminator."""
    return line.encode("latin-1")[:69].ljust(69, b" ") + last


def test_unterminated_line2_is_read_only_to_its_69th_character():
    # Line 2 without a revolution number: its last conversion finds nothing
    # within the 69 characters, so the scan stops early and the set is
    # refused. A byte where the terminator belongs must not complete it.
    tle = TLE(ISS1, ISS2)
    time = julian_dates([tle.epoch.utc.jd[0]])
    no_revolution = ISS2[:63] + " " * 6
    overwrite_lines(tle, line_bytes(ISS1, b"\0"), line_bytes(no_revolution, b"\0"))
    with pytest.raises(ValueError, match="31001"):
        propagate_tle(time, tle)
    overwrite_lines(tle, line_bytes(ISS1, b"7"), line_bytes(no_revolution, b"7"))
    with pytest.raises(ValueError, match="31001"):
        propagate_tle(time, tle)


EPOCH_DAY_PROBE = r"""
import ctypes, numpy as np
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time
tle = TLE({line1!r}, {line2!r})
time = Time(np.array([tle.epoch.utc.jd[0], 2451545.0]), format="jd")
ctypes.memmove(id(tle) + {offset}, {line1_bytes!r}, 70)
try:
    r, v = propagate_tle(time, tle)
    print("nan rows" if np.isnan(r).all() and np.isnan(v).all() else "state")
except ValueError:
    print("refused")
"""


@pytest.mark.parametrize("epoch_day", ["999999999999", "-99999999999", "inf", "nan", "1e300"])
def test_epoch_day_beyond_any_date_gives_no_state(run_python, epoch_day):
    # An epoch day that names no date (overwritten in memory; the TLE checks
    # refuse such text) must neither reach undefined behaviour in the date
    # conversion nor yield a state. The child interpreter carries the
    # sanitizers when tools/sanitize runs the tests.
    line1 = ISS1[:20] + epoch_day.ljust(12) + ISS1[32:]
    source = EPOCH_DAY_PROBE.format(
        line1=ISS1, line2=ISS2, offset=LINE1_OFFSET, line1_bytes=line_bytes(line1, b"\0")
    )
    result = run_python(source)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.split()[-2:] in (["nan", "rows"], ["refused"]), result.stdout


# The property runs in a child interpreter: a crash there is reported as a
# failed test with its output rather than ending the test session.
OVERWRITE_PROPERTY = r"""
import ctypes, os, string
import numpy as np
from hypothesis import HealthCheck, given, settings, strategies as st
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

VALID = {valid!r}
IN_CI = os.environ.get("CI") == "true"

def damaged(line, edits, fill):
    data = bytearray(line.encode().ljust(69) + fill)
    for position, value in edits:
        data[position % 70] = value
    return bytes(data)

NON_NUL = st.integers(1, 255)
BUFFERS = st.one_of(
    st.builds(lambda body, last: body + bytes([last]), st.binary(min_size=69, max_size=69),
              NON_NUL),
    st.builds(lambda line, edits, last: damaged(line, edits, bytes([last])),
              st.sampled_from([l for pair in VALID for l in pair]),
              st.lists(st.tuples(st.integers(0, 69), st.integers(0, 255)), max_size=6),
              NON_NUL))

@settings(max_examples=1000, deadline=None, derandomize=IN_CI, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(pair=st.sampled_from(VALID), line1=BUFFERS, line2=BUFFERS)
def overwritten_records_are_refused_or_propagate(pair, line1, line2):
    tle = TLE(*pair)
    epoch = tle.epoch.utc.jd[0]
    ctypes.memmove(id(tle) + {line1_offset}, line1, 70)
    ctypes.memmove(id(tle) + {line2_offset}, line2, 70)
    stored = ctypes.string_at(id(tle) + {line1_offset}, 140)
    time = Time(np.array([epoch, epoch + 0.5, np.nan, np.inf, 1e300]), format="jd")
    try:
        r, v = propagate_tle(time, tle)
        assert r.shape == v.shape == (5, 3)
    except ValueError:
        pass
    # The propagator reads the lines and never writes them.
    assert ctypes.string_at(id(tle) + {line1_offset}, 140) == stored

overwritten_records_are_refused_or_propagate()
print("checked")
"""


def test_overwritten_line_buffers_are_refused_or_propagate(run_python):
    source = OVERWRITE_PROPERTY.format(
        valid=VALID_PAIRS, line1_offset=LINE1_OFFSET, line2_offset=LINE2_OFFSET
    )
    result = run_python(source)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.strip().endswith("checked")
