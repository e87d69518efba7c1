"""Time's table of TAI-UTC held against ERFA's, the IAU's own, from 1960 to
the end of 2026: every day at midnight and noon, and on each side of every
step, so that a step missing, misplaced or of the wrong size in either table
fails here.
"""

import warnings

import erfa
import numpy as np
import pytest

from vantorel.time.time import Time

FIRST_DAY_JD = 2436934.5  # 1960-01-01T00:00 UTC
LAST_DAY_JD = 2461405.5  # 2026-12-31T00:00 UTC


def tai_minus_utc_s(utc_jd1: np.ndarray, utc_jd2: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """TAI-UTC in seconds at UTC two-part dates: (Time's, ERFA's)."""
    utc = Time(utc_jd1, utc_jd2, format="jd", scale="utc")
    tai = utc.tai
    ours = ((tai.jd1 - utc.jd1) + (tai.jd2 - utc.jd2)) * 86400.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        erfa_jd1, erfa_jd2 = erfa.utctai(utc_jd1, utc_jd2)
    theirs = ((erfa_jd1 - utc_jd1) + (erfa_jd2 - utc_jd2)) * 86400.0
    return ours, theirs


def test_every_midnight_and_noon_agrees_with_erfa():
    days = np.arange(FIRST_DAY_JD, LAST_DAY_JD + 1.0, 1.0)
    for offset in (0.0, 0.5):
        ours, theirs = tai_minus_utc_s(days, np.full_like(days, offset))
        worst = np.argmax(np.abs(ours - theirs))
        assert abs(ours[worst] - theirs[worst]) < 1e-9, Time(days[worst], offset, format="jd").isot


@pytest.mark.parametrize("side_s", [-1.0, 1.0])
def test_each_step_lies_where_erfa_puts_it(side_s):
    # The days on which ERFA's TAI-UTC jumps: the whole seconds from 1972
    # and the tenths of the 1960s, found from its own table (the 1960s drift
    # is a few milliseconds a day).
    days = np.arange(FIRST_DAY_JD, LAST_DAY_JD + 1.0, 1.0)
    _, theirs = tai_minus_utc_s(days, np.zeros_like(days))
    changes = np.flatnonzero(np.abs(np.diff(theirs)) > 0.01) + 1
    assert changes.size >= 28  # the 1972 offset, 27 leap seconds, the 1960s steps
    step_days = days[changes]
    ours, theirs = tai_minus_utc_s(step_days, np.full_like(step_days, side_s / 86400.0))
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9)
