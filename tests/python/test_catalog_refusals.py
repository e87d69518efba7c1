"""Why propagate_catalog could not initialise a set: the reason and the
message of each kind of refusal (propagate_tle's own message for the same
set), in index order whatever the threads, and from the kept initialisation
as from a fresh one."""

import ctypes

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    TLE,
    Refusal,
    RefusedSet,
    Status,
    propagate_catalog,
    propagate_tle,
)

GOOD = (
    "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991",
    "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534",
)

# Offsets of the two 70-byte line buffers in a TLE instance.
LINE1_OFFSET, LINE2_OFFSET = 24, 94


def _tle(line1, line2):
    """A TLE holding these lines, written over the buffers of a valid set
    where TLE refuses the text (a record in memory can still hold it)."""
    try:
        return TLE(line1, line2)
    except ValueError:
        tle = TLE(*GOOD)
        for offset, line in ((LINE1_OFFSET, line1), (LINE2_OFFSET, line2)):
            ctypes.memmove(id(tle) + offset, line.encode().ljust(70, b"\0"), 70)
        assert (tle.line1, tle.line2) == (line1, line2)
        return tle


LINE2 = "2 99105  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    11"
REFUSALS = {
    "ephemeris type 2": (
        "1 99105U 26001A   26355.50000000  .00000000  00000-0  00000-0 2  9991",
        LINE2,
        Refusal.EPHEMERIS_TYPE,
        "Element set 99105 cannot be propagated: its ephemeris type is 2, not 0",
    ),
    "line 1 short": (
        "1 99105U 26001A   26355.50000000  .00000000  00000-0",
        LINE2,
        Refusal.LINE1_INCOMPLETE,
        "Element set 99105 cannot be propagated: line 1 stops before its last field",
    ),
    "line 2 short": (
        "1 99105U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9991",
        "2 99105  51.6000 100.0000 0001000  90.00",
        Refusal.LINE2_INCOMPLETE,
        "Element set 99105 cannot be propagated: line 2 stops before its last field",
    ),
    "epoch day beyond any int": (
        "1 99106U 26001A   26999999999999  .00000000  00000-0  00000-0 0  9990",
        "2 99106  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    12",
        Refusal.EPOCH_DAY,
        "Element set 99106 cannot be propagated: its epoch day is out of range",
    ),
    # The catalogue number as the line writes it, blanks left out.
    "short catalogue number": (
        "1   105U 26001A   26355.50000000  .00000000  00000-0  00000-0 3  9991",
        "2   105  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    11",
        Refusal.EPHEMERIS_TYPE,
        "Element set 105 cannot be propagated: its ephemeris type is 3, not 0",
    ),
}


@pytest.mark.parametrize("line1, line2, reason, message", REFUSALS.values(), ids=REFUSALS)
def test_each_refusal_gives_its_reason_and_propagate_tles_message(line1, line2, reason, message):
    bad = _tle(line1, line2)
    good = TLE(*GOOD)
    with pytest.raises(ValueError) as raised:
        propagate_tle(good.epoch, bad)
    assert str(raised.value) == message
    # Twice: the second run takes the set's initialisation kept from the first.
    for _ in range(2):
        refused = []
        _, _, status = propagate_catalog(np.zeros(3), [good, bad, good], refused=refused)
        assert refused == [(1, reason, message)]
        assert isinstance(refused[0], RefusedSet) and type(refused[0].reason) is Refusal
        assert (status[1] == Status.NOT_INITIALISED).all()
        assert (status[[0, 2]] == Status.OK).all()


@pytest.mark.parametrize("threads", [1, 4])
def test_refusals_of_a_catalogue_are_listed_in_index_order(threads):
    # Bad sets at the edges of the engine's blocks of initialisation, among
    # many good ones, of every kind.
    kinds = list(REFUSALS.values())
    bad_at = {0: kinds[0], 63: kinds[1], 64: kinds[2], 200: kinds[3], 299: kinds[0]}
    good = TLE(*GOOD)
    sets = [_tle(*bad_at[k][:2]) if k in bad_at else good for k in range(300)]
    refused = ["kept"]
    _, _, status = propagate_catalog(
        np.linspace(0.0, 60.0, 40), sets, threads=threads, refused=refused
    )
    assert refused[0] == "kept"  # appended to, not replaced
    assert refused[1:] == [(k, bad_at[k][2], bad_at[k][3]) for k in sorted(bad_at)]
    not_initialised = np.flatnonzero((status == Status.NOT_INITIALISED).all(axis=1))
    assert not_initialised.tolist() == sorted(bad_at)


def test_no_instants_initialises_the_sets_only():
    refused = []
    r, v, status = propagate_catalog(
        np.zeros(0), [TLE(*GOOD), _tle(*REFUSALS["line 2 short"][:2])], refused=refused
    )
    assert r.shape == (2, 0, 3) and status.shape == (2, 0)
    assert [(index, reason) for index, reason, _ in refused] == [(1, Refusal.LINE2_INCOMPLETE)]


@pytest.mark.parametrize("refused", [(), "x", {}])
def test_refused_must_be_a_list(refused):
    with pytest.raises(TypeError, match="refused must be a list or None"):
        propagate_catalog(np.zeros(1), [TLE(*GOOD)], refused=refused)
