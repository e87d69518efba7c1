"""vantorel-sgp4: ephemerides of Earth satellites from two-line element sets.

    vantorel-sgp4 TLE_FILE... [--sat NAME_OR_CATALOG]... [--start ISO]
                  [--stop ISO | --duration MINUTES] [--step SECONDS]
                  [--format csv|oem] [-o OUT]
    vantorel-sgp4 passes ...     passes over a ground station
    vantorel-sgp4 plot ...       ground track and altitude
    vantorel-sgp4 screen ...     close approaches between objects
    vantorel-sgp4 fit ...        element sets fitted to an OEM ephemeris

Every element set of the files (or those chosen with --sat) is propagated
over a grid of instants, from each set's epoch (or --start) for one day (or
--duration, or up to --stop) every 60 s (or --step).  Positions and
velocities are in the TEME frame, the frame of the SGP4/SDP4 model's output.

CSV (the default) has one row per satellite and instant, in metres and
metres per second; an instant without a state has ``nan`` values.  OEM is a
CCSDS Orbit Ephemeris Message in keyword-value form, one message (file) per
object and one segment per element set, in kilometres and kilometres per
second; instants without a state are left out of the segment and counted in
a warning on standard error.

The output is made block by block and written to a temporary file beside
the target, renamed into place only when the run succeeds.  Errors are
reported as one line on standard error; the exit status is 2 for a bad
command line (options, times, step) and 1 for bad data (unreadable or
invalid element-set files, no set matching --sat, output not writable, no
state to write).

The pieces: `command_line` (options, the run, subcommands), `inputs` (the
element-set files and --sat), `time_grid` (the instants), `plan` (which set
over which instants into which file), `propagation` (states block by block),
`output` (files written whole or not at all), `fit_command` (the fit subcommand), one module per format
(`csv_writer`, `oem_writer`, `parquet_writer`), and `cluster_output` (runs
on a Dask scheduler).  The columns every writer shares (how a set and an
instant are written, the output frames) are the library's
`ephemeris_columns`, which the cluster writer uses too.
"""

from .command_line import build_parser, main

__all__ = ["build_parser", "main"]
