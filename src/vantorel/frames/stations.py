"""Ground stations on the WGS-84 ellipsoid and the look angles from them."""

from __future__ import annotations

import functools
import math
from dataclasses import dataclass
from typing import Any

import erfa
import numpy as np
import numpy.typing as npt

from vantorel._conventions import take_renamed, warn_deprecated
from vantorel.frames.transforms import in_unit, instants, teme_to_itrs

Float64Array = npt.NDArray[np.float64]

WGS84 = 1  # ERFA's identifier of the WGS-84 ellipsoid


@dataclass(frozen=True)
class Station:
    """A place on the Earth: WGS-84 geodetic latitude and longitude
    (degrees) and height above the ellipsoid (m).

    Latitude must lie in [-90, 90] and all three be finite; the longitude is
    kept as given (any finite value, east positive). astropy Quantities of
    angle and length are converted to degrees and metres.
    """

    latitude_deg: float
    longitude_deg: float
    height_m: float

    def __post_init__(self) -> None:
        for name in ("latitude_deg", "longitude_deg", "height_m"):
            # An astropy Quantity in its unit (an angle, a length), never its
            # bare number.
            value = in_unit(getattr(self, name), name.rpartition("_")[2], f"Station {name}")
            try:
                number = float(value)
            except (TypeError, ValueError):
                raise TypeError(
                    f"Station {name} must be a number, not {type(value).__name__}"
                ) from None
            if not math.isfinite(number):
                raise ValueError(f"Station {name} must be finite, not {number!r}")
            object.__setattr__(self, name, number)
        if not -90.0 <= self.latitude_deg <= 90.0:
            raise ValueError(
                f"Station latitude_deg must lie between -90 and 90, not {self.latitude_deg!r}"
            )

    @classmethod
    def of(cls, station: Any) -> Station:
        """A Station, or one made from a (latitude_deg, longitude_deg,
        height_m) sequence."""
        if isinstance(station, Station):
            return station
        try:
            latitude, longitude, height = station
        except (TypeError, ValueError):
            raise TypeError(
                "station must be a Station or a (latitude_deg, longitude_deg, height_m) "
                f"triple, not {station!r}"
            ) from None
        return cls(latitude, longitude, height)

    def itrs_position(self) -> Float64Array:
        """The station's ITRS position, metres, shape (3,)."""
        return np.asarray(
            erfa.gd2gc(
                WGS84,
                math.radians(self.longitude_deg),
                math.radians(self.latitude_deg),
                self.height_m,
            )
        )

    def east_north_up(self) -> Float64Array:
        """Rows: the local east, north and up unit vectors in the ITRS."""
        lat = math.radians(self.latitude_deg)
        lon = math.radians(self.longitude_deg)
        sin_lat, cos_lat = math.sin(lat), math.cos(lat)
        sin_lon, cos_lon = math.sin(lon), math.cos(lon)
        return np.array(
            [
                [-sin_lon, cos_lon, 0.0],
                [-sin_lat * cos_lon, -sin_lat * sin_lon, cos_lat],
                [cos_lat * cos_lon, cos_lat * sin_lon, sin_lat],
            ]
        )


def topocentric(
    station: Station, r_itrs: Float64Array, v_itrs: Float64Array | None
) -> tuple[Float64Array, Float64Array | None]:
    """Station-to-satellite vectors (and their rates) in east, north, up."""
    axes = station.east_north_up()
    enu = (r_itrs - station.itrs_position()) @ axes.T
    enu_rate = None if v_itrs is None else v_itrs @ axes.T
    return enu, enu_rate


def _look_angles(
    time: Any,
    r: npt.ArrayLike,
    v: npt.ArrayLike | None = None,
    *,
    station: Any,
    eop: Any = None,
) -> tuple[Float64Array, Float64Array, Float64Array, Float64Array | None]:
    """Azimuth, elevation, range and range rate of satellites seen from a
    station (geometric: no refraction, no light time).

    Parameters
    ----------
    time : vantorel.time.Time or astropy.time.Time, N instants
    r : array_like, shape (N, 3) or (S, N, 3), metres, TEME
    v : array_like, shape of r, m/s, TEME, optional
        Needed for the range rate.
    station : Station or (latitude_deg, longitude_deg, height_m), by keyword
    eop : Earth orientation, as for `teme_to_itrs`.

    Returns
    -------
    azimuth_deg : ndarray, shape r.shape[:-1], from north through east, [0, 360)
    elevation_deg : ndarray, above the WGS-84 horizon plane, [-90, 90]
    range_m : ndarray
    range_rate_m_s : ndarray, or None without v (positive receding)

    Notes
    -----
    Earlier releases took ``look_angles(time, r_teme, station, v_teme)``:
    that order (a Station or a triple of numbers third) and the names
    ``r_teme`` and ``v_teme`` still work, with a DeprecationWarning.
    """
    station = Station.of(station)
    instants(time)  # a clear TypeError before any other work
    r_itrs, v_itrs = teme_to_itrs(time, r, v, eop=eop)
    enu, enu_rate = topocentric(station, r_itrs, v_itrs)
    east, north, up = enu[..., 0], enu[..., 1], enu[..., 2]
    azimuth = np.degrees(np.arctan2(east, north)) % 360.0
    # A tiny negative angle comes back as 360.0 from the modulo.
    azimuth = np.where(azimuth >= 360.0, 0.0, azimuth)
    elevation = np.degrees(np.arctan2(up, np.hypot(east, north)))
    distance = np.sqrt(east * east + north * north + up * up)
    range_rate = None
    if enu_rate is not None:
        range_rate = np.einsum("...i,...i->...", enu, enu_rate) / distance
    return azimuth, elevation, distance, range_rate


def _is_station(value: Any) -> bool:
    """Whether a third positional argument of look_angles is a station (the
    order of earlier releases) rather than velocities."""
    if isinstance(value, Station):
        return True
    return (
        isinstance(value, tuple | list)
        and len(value) == 3
        and all(np.ndim(item) == 0 for item in value)
    )


@functools.wraps(_look_angles)
def look_angles(*args: Any, **kwargs: Any) -> Any:
    take_renamed("look_angles", kwargs, {"r_teme": "r", "v_teme": "v"})
    if len(args) == 4 or (len(args) == 3 and _is_station(args[2])):
        if "station" in kwargs:
            raise TypeError("look_angles() got multiple values for argument 'station'")
        if len(args) == 4 and "v" in kwargs:
            raise TypeError("look_angles() got multiple values for argument 'v'")
        warn_deprecated(
            "look_angles(time, r_teme, station, v_teme): the station goes by keyword now, "
            "look_angles(time, r, v, station=...)"
        )
        kwargs["station"] = args[2]
        args = (*args[:2], *args[3:])
    if "station" not in kwargs:
        raise TypeError("look_angles() needs a station: look_angles(time, r, v, station=...)")
    return _look_angles(*args, **kwargs)


look_angles.__name__ = look_angles.__qualname__ = "look_angles"
