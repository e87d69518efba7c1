"""The result of a screening: a table of close approaches, column by column."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

from vantorel.time.time import Time

__all__ = ["Conjunction", "Conjunctions"]

_VECTOR_COLUMNS = ("relative_position_rtn_m", "relative_velocity_rtn_m_s")
_AXES = ("r", "t", "n")


class Conjunction(NamedTuple):
    """One close approach: a row of ``Conjunctions``."""

    #: Index of the first object's element set (the primary, else the lower).
    first: int
    #: Index of the second object's element set.
    second: int
    #: Time of closest approach (a ``Time`` of one instant, UTC).
    tca: Time
    miss_distance_m: float
    relative_speed_m_s: float
    #: Second object less the first, along the first's radial, in-track and
    #: cross-track axes at TCA, m and m/s.
    relative_position_rtn_m: tuple[float, float, float]
    relative_velocity_rtn_m_s: tuple[float, float, float]


class Conjunctions:
    """Close approaches sorted by time of closest approach (K rows).

    Columns (NumPy arrays): ``first``, ``second`` (int64 indices into the
    element sets screened; with primaries ``first`` is the primary),
    ``tca`` (``Time``, UTC), ``miss_distance_m``, ``relative_speed_m_s``,
    ``relative_position_rtn_m`` and ``relative_velocity_rtn_m_s`` (K, 3): the
    second object less the first along the first's radial (R), in-track (T)
    and cross-track (N) axes at TCA; the velocity is the difference of the
    velocities resolved on those axes. ``refused`` lists the indices of
    sets left out (``on_refused="skip"``); ``start``, ``stop`` (``Time`` of
    one instant, UTC) and ``threshold_m`` are the window and threshold of the
    screening.
    """

    first: npt.NDArray[np.int64]
    second: npt.NDArray[np.int64]
    tca: Time
    miss_distance_m: npt.NDArray[np.float64]
    relative_speed_m_s: npt.NDArray[np.float64]
    relative_position_rtn_m: npt.NDArray[np.float64]
    relative_velocity_rtn_m_s: npt.NDArray[np.float64]
    refused: npt.NDArray[np.int64]
    start: Time | None
    stop: Time | None
    threshold_m: float

    def __init__(
        self,
        *,
        first: Any,
        second: Any,
        tca: Time,
        miss_distance_m: Any,
        relative_speed_m_s: Any,
        relative_position_rtn_m: Any,
        relative_velocity_rtn_m_s: Any,
        refused: Any = (),
        start: Time | None = None,
        stop: Time | None = None,
        threshold_m: float,
    ) -> None:
        self.first = np.asarray(first, dtype=np.int64)
        self.second = np.asarray(second, dtype=np.int64)
        self.tca = tca
        self.miss_distance_m = np.asarray(miss_distance_m, dtype=np.float64)
        self.relative_speed_m_s = np.asarray(relative_speed_m_s, dtype=np.float64)
        self.relative_position_rtn_m = np.asarray(relative_position_rtn_m, dtype=np.float64)
        self.relative_velocity_rtn_m_s = np.asarray(relative_velocity_rtn_m_s, dtype=np.float64)
        self.refused = np.asarray(refused, dtype=np.int64)
        self.start = start
        self.stop = stop
        self.threshold_m = float(threshold_m)
        count = len(self.first)
        shapes = [len(self.second), len(self.tca), len(self.miss_distance_m)]
        shapes += [len(self.relative_speed_m_s)]
        if any(n != count for n in shapes) or any(
            getattr(self, name).shape != (count, 3) for name in _VECTOR_COLUMNS
        ):
            raise ValueError("the columns of a Conjunctions table must have the same length")

    def __len__(self) -> int:
        return len(self.first)

    def __iter__(self) -> Iterator[Conjunction]:
        for k in range(len(self)):
            yield self._row(k)

    def __getitem__(self, k: int) -> Conjunction:
        if not -len(self) <= k < len(self):
            raise IndexError(f"row {k} of a table of {len(self)} conjunctions")
        return self._row(k % len(self))

    def _row(self, k: int) -> Conjunction:
        return Conjunction(
            int(self.first[k]),
            int(self.second[k]),
            self.tca[k : k + 1],
            float(self.miss_distance_m[k]),
            float(self.relative_speed_m_s[k]),
            tuple(float(x) for x in self.relative_position_rtn_m[k]),  # type: ignore[arg-type]
            tuple(float(x) for x in self.relative_velocity_rtn_m_s[k]),  # type: ignore[arg-type]
        )

    def __repr__(self) -> str:
        head = f"<Conjunctions: {len(self)} events below {self.threshold_m:g} m"
        if len(self.refused):
            head += f", {len(self.refused)} sets refused"
        if not len(self):
            return head + ">"
        lines = [head + ":"]
        times = self.tca.isot
        shown = list(range(min(len(self), 10)))
        for k in shown:
            lines.append(
                f"  {times[k]}  {self.first[k]:>6d} {self.second[k]:>6d}  "
                f"miss {self.miss_distance_m[k]:10.1f} m  speed {self.relative_speed_m_s[k]:8.1f} m/s"
            )
        if len(self) > len(shown):
            lines.append(f"  ... {len(self) - len(shown)} more")
        return "\n".join(lines) + ">"

    def _columns(self) -> dict[str, Any]:
        columns: dict[str, Any] = {
            "first": self.first,
            "second": self.second,
            "tca": self.tca.datetime64,
            "miss_distance_m": self.miss_distance_m,
            "relative_speed_m_s": self.relative_speed_m_s,
        }
        for name in _VECTOR_COLUMNS:
            values = getattr(self, name)
            stem, unit = name.split("_rtn_")
            for axis, letter in enumerate(_AXES):
                columns[f"{stem}_{letter}_{unit}"] = values[:, axis]
        return columns

    def to_pandas(self) -> Any:
        """A pandas DataFrame, one row per event; the RTN vectors as three
        columns each (``relative_position_r_m`` ...); ``tca`` as datetime64 UTC."""
        import pandas

        return pandas.DataFrame(self._columns())

    def to_arrow(self) -> Any:
        """A pyarrow Table with the columns of ``to_pandas``."""
        import pyarrow

        return pyarrow.table(self._columns())
