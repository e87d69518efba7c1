"""vantorel-sgp4: ephemerides, passes, plots, close approaches and fits of
Earth satellites from element sets (TLE text or OMM files).

    vantorel-sgp4 FILE... [--sat NAME_OR_CATALOG]... [--start ISO]
                  [--stop ISO | --duration MINUTES] [--step SECONDS]
                  [--format csv|oem|parquet|zarr] [--frame teme|itrs|gcrs|geodetic]
                  [--eop none|astropy] [--precision exact|fast] [--threads N]
                  [--scheduler ADDRESS|local:N] [-o OUT]
    vantorel-sgp4 passes ...     passes over a ground station (table or csv)
    vantorel-sgp4 plot ...       ground track, height and sky pictures (PNG)
    vantorel-sgp4 screen ...     close approaches between objects
    vantorel-sgp4 fit ...        element sets fitted to an OEM ephemeris

The default command propagates every element set of the files (TLE text, or
an orbit mean-elements message in XML, KVN, JSON or CSV; or those chosen with
--sat) over a grid of instants, from each set's epoch (or --start) for one
day (or --duration, or up to --stop) every 60 s (or --step).  States are in
TEME, the SGP4/SDP4 model's own frame, by default; --frame itrs (Earth-fixed)
and gcrs (geocentric inertial) convert them, and geodetic gives WGS-84
latitude, longitude and height; --eop astropy takes the Earth orientation
from astropy's IERS tables (without it the pole is at its origin and
UT1 = UTC, with a warning).

CSV (the default) has one row per satellite and instant, in metres and
metres per second; an instant without a state has ``nan`` values.  OEM is a
CCSDS Orbit Ephemeris Message in keyword-value form, one message (file) per
object and one segment per element set, in kilometres and kilometres per
second (TEME, ITRF or GCRF; not geodetic); instants without a state are left
out of the segment and counted in a warning on standard error.  Parquet has
the CSV's columns with times as UTC timestamps (vantorel[parquet]).  Zarr is
a folder of (sets, instants) arrays written through Dask (vantorel[dask] and
vantorel[zarr]); with --scheduler, Parquet and Zarr are written by the
workers of a Dask scheduler or of a local cluster into the -o folder.

The output is made block by block and written to a temporary file beside
the target, renamed into place only when the run succeeds.  Errors are
reported as one line on standard error; the exit status is 2 for a bad
command line (options, times, step) and 1 for bad data (unreadable or
invalid element-set files, no set matching --sat, output not writable, no
state to write).

The pieces: `command_line` (the entry point: the ephemeris by default, or
a subcommand), `ephemeris_command` (the ephemeris: its options and the
run), `options` (what every command parses alike), `inputs` (the
element-set files and --sat), `time_grid` (the instants), `plan` (which set
over which instants into which file), `propagation` (states block by block),
`progress` (the progress bar), `errors` (messages and exit statuses),
`cluster_output` (runs on a Dask scheduler, and Zarr), and one module per
subcommand (`passes_command`, `plot_command`, `screen_command`,
`fit_command`; `station_options` holds what passes and plot share).  The
writers are the library's, in `vantorel.io`: one module per format
(`csv_writer`, `oem_writer`, `parquet_writer`, and `catalog_folders` for a
cluster's Parquet and Zarr), the columns they share (`ephemeris_columns`)
and `output_files`, through which every file is written whole or not at
all.
"""

from .command_line import build_parser, main

__all__ = ["build_parser", "main"]
