"""Pictures of the ground track and the height: written whole, the size
asked, and the track's colour where the track is."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np
import pytest
from astropy.utils import iers

from vantorel import plots
from vantorel.frames.cli import plot_main
from vantorel.propagators.analytical.sgp4 import TLE

matplotlib = pytest.importorskip("matplotlib")
colors = pytest.importorskip("matplotlib.colors")
figure = pytest.importorskip("matplotlib.figure")
image = pytest.importorskip("matplotlib.image")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
TRACK_RGB = np.array(colors.to_rgb(plots.TRACK_COLOUR))

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    # Some environments bundle astropy tables that end before the example
    # epochs; the agreement then holds on the tables' end values.
    pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning"),
]


@pytest.fixture(scope="module")
def iss_track():
    tle = SETS["25544"]
    stop = tle.epoch + np.timedelta64(3 * 93, "m")
    with iers.conf.set_temp("auto_download", False):
        return plots.sample_track(tle, tle.epoch, stop, 20.0, eop="astropy")


def pixel(width, height, x_fraction, y_fraction):
    """Row and column of a point of the axes box given as fractions of it."""
    left, bottom, box_width, box_height = plots.AXES_BOX
    column = (left + box_width * x_fraction) * width
    row = (1.0 - (bottom + box_height * y_fraction)) * height
    return int(round(row)), int(round(column))


def near_track_colour(picture, row, column, reach=2):
    patch = picture[row - reach : row + reach + 1, column - reach : column + reach + 1, :3]
    return bool((np.abs(patch - TRACK_RGB).max(axis=-1) < 0.1).any())


def test_ground_track_lies_where_the_satellite_flies(iss_track, tmp_path):
    target = tmp_path / "track.png"
    plots.plot_ground_track(iss_track, target, size_px=(1000, 520))
    picture = image.imread(target)
    assert picture.shape[:2] == (520, 1000)
    points = [
        pixel(1000, 520, (lon + 180.0) / 360.0, (lat + 90.0) / 180.0)
        for lat, lon in zip(iss_track.latitude_deg[::7], iss_track.longitude_deg[::7])
    ]
    assert all(near_track_colour(picture, row, column) for row, column in points)
    # Beyond the inclination (51.6 degrees) the space station never flies.
    for lat in (70.0, -70.0):
        for lon in np.arange(-170.0, 171.0, 20.0):
            row, column = pixel(1000, 520, (lon + 180.0) / 360.0, (lat + 90.0) / 180.0)
            assert not near_track_colour(picture, row, column)
    assert not any(p.name.startswith(".") for p in tmp_path.iterdir())


def test_altitude_picture_follows_the_height(iss_track, tmp_path):
    target = tmp_path / "height.png"
    plots.plot_altitude(iss_track, target, size_px=(900, 400))
    picture = image.imread(target)
    assert picture.shape[:2] == (400, 900)
    heights = iss_track.height_m
    low, high = heights.min(), heights.max()
    # matplotlib pads the height axis by 5 % of the range on each side.
    pad = 0.05 * (high - low)
    for seconds, height in zip(iss_track.seconds[5:-5:11], heights[5:-5:11]):
        x = seconds / iss_track.seconds[-1]
        y = (height - (low - pad)) / (high - low + 2 * pad)
        assert near_track_colour(picture, *pixel(900, 400, x, y))


def test_a_new_picture_has_the_mode_the_umask_gives(iss_track, tmp_path):
    old = os.umask(0o027)
    try:
        plots.plot_ground_track(iss_track, tmp_path / "new.png")
    finally:
        os.umask(old)
    assert (tmp_path / "new.png").stat().st_mode & 0o777 == 0o640
    kept = tmp_path / "kept.png"
    kept.write_bytes(b"")
    kept.chmod(0o604)
    plots.plot_ground_track(iss_track, kept)
    assert kept.stat().st_mode & 0o777 == 0o604


def test_a_failed_write_leaves_the_old_picture(iss_track, tmp_path, monkeypatch):
    target = tmp_path / "track.png"
    target.write_bytes(b"the old picture")

    def failing_savefig(self, file, **options):
        file.write(b"half a picture")
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(figure.Figure, "savefig", failing_savefig)
    with pytest.raises(OSError, match="No space"):
        plots.plot_ground_track(iss_track, target)
    assert target.read_bytes() == b"the old picture"
    assert [p.name for p in tmp_path.iterdir()] == ["track.png"]


def test_plot_command_writes_both_pictures(tmp_path, capsys):
    track, height = tmp_path / "t.png", tmp_path / "h.png"
    status = plot_main(
        [
            str(EXAMPLES),
            "--sat",
            "MOLNIYA 1-91",
            "--ground-track",
            str(track),
            "--altitude",
            str(height),
            "--duration",
            "1440",
            "--eop",
            "astropy",
        ]
    )
    assert status == 0, capsys.readouterr().err
    assert image.imread(track).shape[:2] == (640, 1200)
    assert image.imread(height).shape[:2] == (500, 1200)


BAD_PLOTS = {
    "no picture asked": (["--sat", "25544"], 2, "--ground-track"),
    "several sets": (["--ground-track", "x.png"], 2, "choose one with --sat"),
    "step of zero": (["--sat", "25544", "--ground-track", "x.png", "--step", "0"], 2, "seconds"),
    "empty window": (["--sat", "25544", "--altitude", "x.png", "--duration", "0"], 2, "stop"),
}


@pytest.mark.parametrize("arguments, status, message", BAD_PLOTS.values(), ids=BAD_PLOTS.keys())
def test_bad_plot_command_lines(arguments, status, message, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert plot_main([str(EXAMPLES), *arguments]) == status
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1
    assert list(tmp_path.iterdir()) == []


def test_without_matplotlib_the_message_names_the_extra(capsys, tmp_path, monkeypatch):
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    target = tmp_path / "t.png"
    status = plot_main([str(EXAMPLES), "--sat", "25544", "--ground-track", str(target)])
    # The exit status of every missing extra.
    assert status == 2
    assert "pip install 'vantorel[plot]'" in capsys.readouterr().err
    assert not target.exists()


START_RGB = np.array(colors.to_rgb(plots.START_COLOUR))
END_RGB = np.array(colors.to_rgb(plots.END_COLOUR))


def near_colour(picture, row, column, rgb, reach=4):
    patch = picture[row - reach : row + reach + 1, column - reach : column + reach + 1, :3]
    return bool((np.abs(patch - rgb).max(axis=-1) < 0.1).any())


def test_the_ground_track_marks_its_start_and_end(iss_track, tmp_path):
    target = tmp_path / "track.png"
    plots.plot_ground_track(iss_track, target, size_px=(1000, 520))
    picture = image.imread(target)

    def at(k):
        lon, lat = iss_track.longitude_deg[k], iss_track.latitude_deg[k]
        return pixel(1000, 520, (lon + 180.0) / 360.0, (lat + 90.0) / 180.0)

    assert near_colour(picture, *at(0), START_RGB)
    assert near_colour(picture, *at(-1), END_RGB)
    middle = len(iss_track.seconds) // 2
    assert not near_colour(picture, *at(middle), START_RGB)
    assert not near_colour(picture, *at(middle), END_RGB)


@pytest.mark.parametrize(
    "span_s, step_s",
    [
        (1800.0, 300.0),
        (16740.0, 1800.0),
        (86400.0, 7200.0),
        (90000.0, 10800.0),
        (7 * 86400.0, 86400.0),
    ],
)
def test_time_ticks_are_at_most_a_dozen(span_s, step_s):
    assert plots._tick_step_s(span_s) == step_s
    assert span_s / plots._tick_step_s(span_s) <= plots.MAX_TIME_TICKS


def sky_pixel(size, azimuth_deg, elevation_deg):
    """Row and column of a point of the sky: north up, east right, the
    horizon on the rim of the square polar axes."""
    left, bottom, width, _ = plots.SKY_AXES_BOX
    radius = width * size / 2.0 * (90.0 - elevation_deg) / 90.0
    centre_x, centre_y = (left + width / 2.0) * size, (1.0 - (bottom + width / 2.0)) * size
    az = np.radians(azimuth_deg)
    return int(round(centre_y - radius * np.cos(az))), int(round(centre_x + radius * np.sin(az)))


def test_the_sky_plot_draws_each_pass_where_the_station_sees_it(tmp_path):
    from vantorel.frames import passes

    tle = SETS["25544"]
    station = (48.85, 2.35, 35.0)
    found = passes(tle, station, tle.epoch, tle.epoch + np.timedelta64(12, "h"), eop="astropy")
    paths = plots.sample_sky(tle, station, found, 10.0, eop="astropy")
    target = tmp_path / "sky.png"
    plots.plot_sky(paths, target, size_px=800)
    picture = image.imread(target)
    assert picture.shape[:2] == (800, 800)
    for sky_path, one in zip(paths, found):
        assert sky_path.elevation_deg.max() == pytest.approx(one.max_elevation_deg, abs=0.5)
        assert sky_path.azimuth_deg[0] == pytest.approx(one.rise_azimuth_deg, abs=1e-6)
        for azimuth, elevation in zip(sky_path.azimuth_deg[::5], sky_path.elevation_deg[::5]):
            assert near_track_colour(picture, *sky_pixel(800, azimuth, elevation))
        assert near_colour(picture, *sky_pixel(800, one.rise_azimuth_deg, 0.0), START_RGB)
    # No pass that half-day culminates above 70 degrees: the zenith stays clear.
    assert max(one.max_elevation_deg for one in found) < 70.0
    assert not near_track_colour(picture, *sky_pixel(800, 0.0, 90.0), reach=6)


def test_plot_command_draws_the_sky(tmp_path, capsys):
    target = tmp_path / "sky.png"
    arguments = [str(EXAMPLES), "--sat", "25544", "--duration", "720", "--eop", "astropy"]
    status = plot_main([*arguments, "--sky", str(target), "--station", "48.85,2.35,35"])
    assert status == 0, capsys.readouterr().err
    assert image.imread(target).shape[:2] == (800, 800)
    # The sky needs a station, and a station needs a pass.
    assert plot_main([*arguments, "--sky", str(target)]) == 2
    assert "--sky needs --station" in capsys.readouterr().err
    assert plot_main([*arguments, "--sky", str(target), "--station=-89,0,0"]) == 1
    assert "does not pass over the station" in capsys.readouterr().err
