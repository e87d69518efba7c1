"""Pictures of an orbit over the Earth: the ground track on a longitude /
latitude grid (with its start and end marked and ticks of elapsed time),
the height against time, and the sky of a ground station: the passes'
azimuth and elevation on a polar plot. Drawn with matplotlib (the
``plot`` extra: ``pip install 'vantorel[plot]'``) on its Agg canvas, so no
display is needed; each picture file is written whole or not at all.

No coastline is drawn: no low-resolution outline ships with the package or
its dependencies, and nothing is downloaded at run time.
"""

from __future__ import annotations

import math
import os
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.frames.stations import look_angles
from vantorel.frames.transforms import itrs_to_geodetic, teme_to_itrs
from vantorel.propagators.analytical.sgp4 import propagate
from vantorel.time import Time
from vantorel.units import METRES_PER_KM, MINUTES_PER_DAY, SECONDS_PER_DAY, SECONDS_PER_MINUTE

Float64Array = npt.NDArray[np.float64]

MISSING_MATPLOTLIB = (
    "plotting needs matplotlib, which comes with the plot extra: pip install 'vantorel[plot]'"
)
# Where the axes lie in the figure, as fractions of its width and height
# (left, bottom, width, height): fixed, so that a point of the track has a
# known pixel.
AXES_BOX = (0.08, 0.1, 0.88, 0.78)
TRACK_COLOUR = "#d62728"
GRID_COLOUR = "#b0b0b0"
START_COLOUR = "#2ca02c"
END_COLOUR = "#1f77b4"
TICK_COLOUR = "#404040"
# The sky picture's polar axes: a square box in a square figure, so that the
# horizon is a circle of known pixels.
SKY_AXES_BOX = (0.1, 0.05, 0.8, 0.8)
# Steps of the time ticks on a ground track, seconds: the first that gives
# at most MAX_TIME_TICKS ticks.
TICK_STEPS_S = (300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400)
MAX_TIME_TICKS = 12


@dataclass(frozen=True)
class Track:
    """Geodetic samples of an orbit: the instants, latitude and longitude
    (degrees), height (m); NaN where the set has no state."""

    times: Time
    seconds: Float64Array
    latitude_deg: Float64Array
    longitude_deg: Float64Array
    height_m: Float64Array


def sample_track(element_set: Any, start: Time, stop: Time, step_s: float, *, eop: Any) -> Track:
    """The track of an element set from start to stop (inclusive) every
    `step_s` seconds."""
    span_s = (
        (stop.tai.jd1[0] - start.tai.jd1[0]) + (stop.tai.jd2[0] - start.tai.jd2[0])
    ) * SECONDS_PER_DAY
    if not span_s > 0.0:
        raise ValueError("the stop of a track must come after its start")
    count = int(np.floor(span_s / step_s + 1e-9)) + 1
    seconds = np.arange(count, dtype=np.float64) * step_s
    times = start + np.round(seconds * 1e6).astype(np.int64).astype("m8[us]")
    epoch = element_set.epoch.utc
    utc = times.utc
    minutes = ((utc.jd1 - epoch.jd1[0]) + (utc.jd2 - epoch.jd2[0])) * MINUTES_PER_DAY
    r, _, _ = propagate(minutes, element_set)
    r_itrs, _ = teme_to_itrs(times, r, eop=eop)
    latitude, longitude, height = itrs_to_geodetic(r_itrs)
    return Track(times, seconds, latitude, longitude, height)


def _matplotlib() -> Any:
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError(MISSING_MATPLOTLIB) from None
    return Figure, FigureCanvasAgg


def _split_at_antimeridian(
    longitude: Float64Array, latitude: Float64Array
) -> tuple[Float64Array, Float64Array]:
    """The track with a gap (NaN) wherever it jumps across +-180 degrees."""
    jumps = np.flatnonzero(np.abs(np.diff(longitude)) > 180.0) + 1
    return (
        np.insert(longitude, jumps, np.nan),
        np.insert(latitude, jumps, np.nan),
    )


def check_picture_format(path: str | os.PathLike[str]) -> None:
    """ValueError when matplotlib writes no picture of the suffix of `path`
    (no suffix: PNG)."""
    from matplotlib.backend_bases import FigureCanvasBase

    suffix = Path(path).suffix.lstrip(".").lower() or "png"
    formats = FigureCanvasBase.get_supported_filetypes()
    if suffix not in formats:
        raise ValueError(
            f"{os.fspath(path)}: matplotlib writes no .{suffix} pictures; give a name "
            f"ending in one of {', '.join('.' + name for name in sorted(formats))}"
        )


def _save(figure: Any, canvas_type: Any, path: str | os.PathLike[str]) -> None:
    """Writes the figure to `path` through a temporary file beside it: the
    file a symbolic link points to (the link stays), and a FIFO or device
    as a stream."""
    check_picture_format(path)
    target = Path(path)
    suffix = target.suffix or ".png"
    canvas_type(figure)
    if target.is_symlink():
        target = Path(os.path.realpath(target))
    if target.exists() and not (target.is_file() or target.is_dir()):
        with open(target, "wb") as stream:
            figure.savefig(stream, format=suffix.lstrip(".").lower())
        return
    descriptor, temporary = tempfile.mkstemp(
        prefix=f".{target.name}.", suffix=suffix, dir=target.parent if str(target.parent) else "."
    )
    try:
        with os.fdopen(descriptor, "wb") as file:
            figure.savefig(file, format=suffix.lstrip(".").lower())
        # The temporary file is private (0600); the picture gets the mode
        # of the file it replaces, or the one the umask gives a new file.
        os.chmod(temporary, _mode_for(target))
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _mode_for(target: Path) -> int:
    try:
        return os.stat(target).st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def _tick_step_s(span_s: float) -> float:
    for step in TICK_STEPS_S:
        if span_s / step <= MAX_TIME_TICKS:
            return float(step)
    return float(TICK_STEPS_S[-1]) * math.ceil(span_s / TICK_STEPS_S[-1] / MAX_TIME_TICKS)


def _elapsed_text(seconds: float) -> str:
    minutes = int(round(seconds / SECONDS_PER_MINUTE))
    return f"+{minutes // 60}:{minutes % 60:02d}"


def plot_ground_track(
    track: Track,
    path: str | os.PathLike[str],
    *,
    title: str = "",
    size_px: tuple[int, int] = (1200, 640),
    dpi: int = 100,
) -> None:
    """Draws the ground track on a plain longitude / latitude grid and
    writes it to `path` (PNG, or another format matplotlib knows by the
    suffix), `size_px` pixels wide and high."""
    figure_type, canvas_type = _matplotlib()
    figure = figure_type(figsize=(size_px[0] / dpi, size_px[1] / dpi), dpi=dpi)
    axes = figure.add_axes(AXES_BOX)
    longitude, latitude = _split_at_antimeridian(track.longitude_deg, track.latitude_deg)
    # The track over its marks, so that its colour shows all along it.
    axes.plot(longitude, latitude, color=TRACK_COLOUR, linewidth=1.5, zorder=4)
    known = np.flatnonzero(np.isfinite(track.latitude_deg) & np.isfinite(track.longitude_deg))
    if known.size:
        first, last = known[0], known[-1]
        axes.plot(
            track.longitude_deg[first],
            track.latitude_deg[first],
            "o",
            color=START_COLOUR,
            markersize=9,
            zorder=3,
            label=f"start {track.times[first : first + 1].utc.isot[0]}",
        )
        axes.plot(
            track.longitude_deg[last],
            track.latitude_deg[last],
            "s",
            color=END_COLOUR,
            markersize=9,
            zorder=3,
            label=f"end {track.times[last : last + 1].utc.isot[0]}",
        )
        # Ticks of the time elapsed from the start.
        step = _tick_step_s(float(track.seconds[-1]))
        marks = np.arange(step, track.seconds[-1], step)
        indices = np.searchsorted(track.seconds, marks)
        indices = [i for i in indices if i < track.seconds.size and i in set(known.tolist())]
        for i in indices:
            axes.plot(
                track.longitude_deg[i],
                track.latitude_deg[i],
                "o",
                color=TICK_COLOUR,
                markersize=3,
                zorder=3,
            )
            axes.annotate(
                _elapsed_text(float(track.seconds[i])),
                (track.longitude_deg[i], track.latitude_deg[i]),
                xytext=(4, 4),
                textcoords="offset points",
                fontsize=7,
                color=TICK_COLOUR,
                zorder=2,
            )
        axes.legend(loc="lower left", fontsize=8)
    axes.set_xlim(-180.0, 180.0)
    axes.set_ylim(-90.0, 90.0)
    axes.set_xticks(np.arange(-180, 181, 30))
    axes.set_yticks(np.arange(-90, 91, 30))
    axes.grid(True, color=GRID_COLOUR, linewidth=0.5)
    axes.set_xlabel("longitude (degrees east)")
    axes.set_ylabel("geodetic latitude (degrees)")
    axes.set_title(title)
    _save(figure, canvas_type, path)


def plot_altitude(
    track: Track,
    path: str | os.PathLike[str],
    *,
    title: str = "",
    size_px: tuple[int, int] = (1200, 500),
    dpi: int = 100,
) -> None:
    """Draws the height above the WGS-84 ellipsoid (km) against hours from
    the start of the track and writes it to `path`."""
    figure_type, canvas_type = _matplotlib()
    figure = figure_type(figsize=(size_px[0] / dpi, size_px[1] / dpi), dpi=dpi)
    axes = figure.add_axes(AXES_BOX)
    axes.plot(
        track.seconds / 3600.0, track.height_m / METRES_PER_KM, color=TRACK_COLOUR, linewidth=1.5
    )
    axes.set_xlim(0.0, track.seconds[-1] / 3600.0)
    axes.grid(True, color=GRID_COLOUR, linewidth=0.5)
    axes.set_xlabel(f"hours from {track.times[:1].utc.isot[0]} UTC")
    axes.set_ylabel("height above WGS-84 (km)")
    axes.set_title(title)
    _save(figure, canvas_type, path)


@dataclass(frozen=True)
class SkyPath:
    """One pass across a station's sky: its label, and the azimuths and
    elevations (degrees) of its samples."""

    label: str
    azimuth_deg: Float64Array
    elevation_deg: Float64Array


def sample_sky(
    element_set: Any, station: Any, passes: list[Any], step_s: float, *, eop: Any
) -> list[SkyPath]:
    """The paths of `passes` (vantorel.frames.Pass) of an element set
    across the sky of `station`, each sampled every `step_s` seconds from
    its rise to its set (both included)."""
    paths = []
    epoch = element_set.epoch.utc
    for found in passes:
        rise, set_ = found.rise_time.tai, found.set_time.tai
        span_s = ((set_.jd1[0] - rise.jd1[0]) + (set_.jd2[0] - rise.jd2[0])) * SECONDS_PER_DAY
        count = max(2, int(np.ceil(span_s / step_s)) + 1)
        seconds = np.linspace(0.0, span_s, count)
        times = found.rise_time + np.round(seconds * 1e6).astype(np.int64).astype("m8[us]")
        utc = times.utc
        minutes = ((utc.jd1 - epoch.jd1[0]) + (utc.jd2 - epoch.jd2[0])) * MINUTES_PER_DAY
        r, _, _ = propagate(minutes, element_set)
        azimuth, elevation, _, _ = look_angles(times, r, station=station, eop=eop)
        paths.append(SkyPath(found.rise_time.utc.isot[0][:19], azimuth, elevation))
    return paths


def plot_sky(
    paths: list[SkyPath],
    path: str | os.PathLike[str],
    *,
    title: str = "",
    size_px: int = 800,
    dpi: int = 100,
) -> None:
    """Draws passes across a station's sky on a polar plot and writes it to
    `path`: north up, east to the right (azimuth clockwise, as a map), the
    horizon on the rim and the zenith at the centre (radius 90 - elevation);
    each pass's rise is marked and labelled with its UTC time, its set marked
    with a square."""
    figure_type, canvas_type = _matplotlib()
    figure = figure_type(figsize=(size_px / dpi, size_px / dpi), dpi=dpi)
    axes = figure.add_axes(SKY_AXES_BOX, projection="polar")
    axes.set_theta_zero_location("N")
    axes.set_theta_direction(-1)
    for sky_path in paths:
        above = sky_path.elevation_deg >= 0.0
        theta = np.radians(sky_path.azimuth_deg)
        radius = np.where(above, 90.0 - sky_path.elevation_deg, np.nan)
        axes.plot(theta, radius, color=TRACK_COLOUR, linewidth=1.5, zorder=4)
        known = np.flatnonzero(np.isfinite(radius))
        if known.size:
            first, last = known[0], known[-1]
            axes.plot(theta[first], radius[first], "o", color=START_COLOUR, markersize=6, zorder=3)
            axes.plot(theta[last], radius[last], "s", color=END_COLOUR, markersize=6, zorder=3)
            axes.annotate(
                sky_path.label,
                (theta[first], radius[first]),
                xytext=(4, 4),
                textcoords="offset points",
                fontsize=7,
                color=TICK_COLOUR,
                zorder=2,
            )
    axes.set_ylim(0.0, 90.0)
    axes.set_yticks([0, 30, 60, 90])
    axes.set_yticklabels(["90°", "60°", "30°", "0°"])
    axes.set_xticks(np.radians([0, 90, 180, 270]))
    axes.set_xticklabels(["N", "E", "S", "W"])
    axes.grid(True, color=GRID_COLOUR, linewidth=0.5)
    axes.set_title(title, pad=20)
    _save(figure, canvas_type, path)
