"""Earth orientation: the pole coordinates and UT1 - UTC at instants.

The rotation from TEME to the Earth-fixed frame needs UT1 (for the sidereal
angle) and the position of the pole. Three sources are accepted wherever an
``eop`` argument is:

``None``
    No table: the pole at its conventional origin (x = y = 0) and UT1 = UTC.
    The Earth-fixed frame is then off by up to about 0.9 s of the Earth's
    rotation (some 400 m along the equator) and 10 m of polar motion. A
    warning (`EarthOrientationWarning`) says so once per process.
``"astropy"``
    astropy's IERS tables as ``astropy.utils.iers.earth_orientation_table``
    gives them (set ``astropy.utils.iers.conf.auto_download = False`` to keep
    astropy offline: it then uses the tables bundled with it).
an `EarthOrientation` (or an astropy IERS table)
    Rows of UTC MJD, pole x and y (arcseconds) and UT1 - UTC (seconds), read
    by linear interpolation as astropy reads its own tables.

Instants outside a table get its first or last row, and a warning; for
astropy's tables the pole is then astropy's 50-year mean, as astropy itself
does.
"""

from __future__ import annotations

import math
import sys
import warnings
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.frames import _earth

# The thread count that asks the C++ loops for every core the process may
# run on (they use fewer where the work is small).
EVERY_CORE = 0

RADIANS_PER_ARCSECOND = math.pi / (180.0 * 3600.0)
MJD_ZERO = 2400000.5

# astropy's pole for instants outside its tables (its 50-year mean), arcsec.
ASTROPY_DEFAULT_POLE_ARCSEC = (0.035, 0.29)

NO_TABLE_MESSAGE = (
    "no Earth orientation data given (eop=None): the pole is taken at x = y = 0 and "
    "UT1 = UTC, which puts Earth-fixed positions off by up to about 400 m; pass "
    "eop='astropy' or an EarthOrientation table"
)
NO_ASTROPY_MESSAGE = (
    "eop='astropy' reads astropy's IERS tables, and astropy is not installed: "
    "pip install astropy, or pass an EarthOrientation table"
)
OUTSIDE_TABLE_MESSAGE = (
    "{count} instant(s) lie outside the Earth orientation table (MJD {first:.1f} to "
    "{last:.1f}): the nearest row is used for UT1 - UTC and {pole} for the pole"
)


class EarthOrientationWarning(UserWarning):
    """Earth orientation is missing or taken from outside its table."""


_warned_without_table = False


@dataclass(frozen=True, eq=False)
class EarthOrientation:
    """A table of Earth orientation parameters.

    Parameters
    ----------
    mjd : array_like, shape (K,)
        UTC modified Julian dates of the rows, increasing, K >= 2.
    x_arcsec, y_arcsec : array_like, shape (K,)
        Pole coordinates, arcseconds.
    ut1_utc_s : array_like, shape (K,)
        UT1 - UTC, seconds (its steps of one second at leap seconds are
        allowed between rows).
    """

    mjd: npt.NDArray[np.float64]
    x_arcsec: npt.NDArray[np.float64]
    y_arcsec: npt.NDArray[np.float64]
    ut1_utc_s: npt.NDArray[np.float64]
    # Pole used outside the table, arcsec; None: the table's end rows.
    pole_outside_arcsec: tuple[float, float] | None = None

    def __post_init__(self) -> None:
        columns = {}
        for name in ("mjd", "x_arcsec", "y_arcsec", "ut1_utc_s"):
            # A copy: the table is read-only, the caller's arrays stay as they were.
            column = np.array(getattr(self, name), dtype=np.float64, order="C", copy=True)
            if column.ndim != 1:
                raise ValueError(f"EarthOrientation.{name} must be one-dimensional")
            if not np.isfinite(column).all():
                raise ValueError(f"EarthOrientation.{name} has values that are not finite")
            column.setflags(write=False)
            columns[name] = column
        if len({len(c) for c in columns.values()}) != 1:
            raise ValueError("EarthOrientation columns must have the same length")
        if len(columns["mjd"]) < 2:
            raise ValueError("an Earth orientation table needs at least two rows")
        if not (np.diff(columns["mjd"]) > 0).all():
            raise ValueError("EarthOrientation.mjd must increase from row to row")
        for name, column in columns.items():
            object.__setattr__(self, name, column)

    @classmethod
    def from_astropy(cls, table: Any = None) -> EarthOrientation:
        """The table of an astropy IERS table (default: astropy's current
        ``earth_orientation_table``)."""
        if table is None:
            from astropy.utils import iers

            table = iers.earth_orientation_table.get()
        return cls(
            np.asarray(table["MJD"].to_value("d")),
            np.asarray(table["PM_x"].to_value("arcsec")),
            np.asarray(table["PM_y"].to_value("arcsec")),
            np.asarray(table["UT1_UTC"].to_value("s")),
            pole_outside_arcsec=ASTROPY_DEFAULT_POLE_ARCSEC,
        )


@dataclass(frozen=True)
class Orientation:
    """Earth orientation at N instants: UT1 - UTC (s, when asked for) and
    the pole (rad), the pole None when it is taken at its origin; `ut1_jd2`
    the UTC jd2 plus UT1 - UTC (the UT1 Julian date of a day without a leap
    second), None when UT1 = UTC."""

    ut1_utc_s: npt.NDArray[np.float64] | None
    pole_x_rad: npt.NDArray[np.float64] | None
    pole_y_rad: npt.NDArray[np.float64] | None
    ut1_jd2: npt.NDArray[np.float64] | None


_astropy_cache: tuple[Any, EarthOrientation] | None = None


def _astropy_table() -> EarthOrientation:
    global _astropy_cache
    try:
        from astropy.utils import iers
    except ImportError:
        raise ImportError(NO_ASTROPY_MESSAGE) from None

    table = iers.earth_orientation_table.get()
    if _astropy_cache is None or _astropy_cache[0] is not table:
        _astropy_cache = (table, EarthOrientation.from_astropy(table))
    return _astropy_cache[1]


def as_table(eop: Any) -> EarthOrientation | None:
    """The table an ``eop`` argument stands for (None for none)."""
    if eop is None:
        return None
    if isinstance(eop, EarthOrientation):
        return eop
    if isinstance(eop, str):
        if eop == "astropy":
            return _astropy_table()
        raise ValueError(f"eop must be None, 'astropy' or an EarthOrientation table, not {eop!r}")
    if hasattr(eop, "colnames") and {"MJD", "PM_x", "PM_y", "UT1_UTC"} <= set(eop.colnames):
        return EarthOrientation.from_astropy(eop)
    raise TypeError(
        f"eop must be None, 'astropy' or an EarthOrientation table, not {type(eop).__name__}"
    )


def checked_eop(eop: Any) -> Any:
    """An ``eop`` argument, checked as `as_table` checks it but without
    reading astropy's tables: for entry points that may not need them."""
    if not (isinstance(eop, str) and eop == "astropy"):
        as_table(eop)
    return eop


def resolved_table(eop: Any) -> EarthOrientation | None:
    """The table of an ``eop`` argument (see `as_table`); for None, a warning
    (once per process) that there is none."""
    global _warned_without_table
    table = as_table(eop)
    if table is None and not _warned_without_table:
        _warned_without_table = True
        _warn(NO_TABLE_MESSAGE)
    return table


def orientation_at(
    eop: Any,
    utc_jd1: npt.NDArray[np.float64],
    utc_jd2: npt.NDArray[np.float64],
    span: tuple[float, float] | None,
    *,
    with_ut1_utc: bool = True,
) -> Orientation:
    """Earth orientation at UTC instants (two-part Julian dates, the first
    and last finite of them `span`) from an ``eop`` argument; UT1 - UTC
    itself only `with_ut1_utc`."""
    table = resolved_table(eop)
    count = len(utc_jd1)
    if table is None:
        return Orientation(np.zeros(count) if with_ut1_utc else None, None, None, None)
    x = np.empty(count)
    y = np.empty(count)
    dut = np.empty(count) if with_ut1_utc else None
    ut1_jd2 = np.empty(count)
    jd1 = np.ascontiguousarray(utc_jd1, dtype=np.float64)
    jd2 = np.ascontiguousarray(utc_jd2, dtype=np.float64)
    outside = _earth.interpolate_earth_orientation(
        table.mjd,
        table.x_arcsec,
        table.y_arcsec,
        table.ut1_utc_s,
        RADIANS_PER_ARCSECOND,
        jd1,
        jd2,
        x,
        y,
        dut,
        ut1_jd2,
        table.pole_outside_arcsec,
        EVERY_CORE,
    )
    if span is not None and outside:
        warn_outside(table, outside)
    return Orientation(dut, x, y, ut1_jd2)


def warn_outside(table: EarthOrientation, count: int) -> None:
    """Warns of `count` instants outside the table (whose pole there the
    interpolation has given them)."""
    if table.pole_outside_arcsec is not None:
        pole = "the table's mean pole ({:g}, {:g}) arcsec".format(*table.pole_outside_arcsec)
    else:
        pole = "the nearest row"
    message = OUTSIDE_TABLE_MESSAGE.format(
        count=count, first=table.mjd[0], last=table.mjd[-1], pole=pole
    )
    _warn(message)


def _warn(message: str) -> None:
    """Warns with the caller of the frames package as the place."""
    frame: Any = sys._getframe(1)
    level = 2
    package = __name__.rpartition(".")[0]
    while frame is not None and frame.f_globals.get("__name__", "").startswith(package):
        frame, level = frame.f_back, level + 1
    warnings.warn(message, EarthOrientationWarning, stacklevel=level)
