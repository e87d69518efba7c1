"""Runs on a Dask scheduler: --scheduler ADDRESS|local:N and --format zarr.

The propagation runs in the scheduler's workers, which write the output
folder themselves (Parquet, one file per chunk, or Zarr); nothing is
gathered here.  The writing is the dask module's `write_catalog`, which
needs the optional extra vantorel[dask] (and vantorel[zarr] for Zarr).
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any

from vantorel.time.time import Time

from .errors import DataError, UsageError
from .inputs import ElementSet
from .progress import Progress

DASK_HINT = "pip install 'vantorel[dask]'"


def check_request(args: Any) -> None:
    """UsageError for a cluster run the command line cannot make: it writes
    Parquet or Zarr into an output folder over one grid shared by every
    set."""
    what = f"--scheduler {args.scheduler}" if args.scheduler else "--format zarr"
    if args.format not in ("parquet", "zarr"):
        raise UsageError(f"{what} writes --format parquet or zarr, not {args.format}")
    if args.output is None or args.output == "-":
        raise UsageError(f"{what} writes an output folder: give -o FOLDER")
    if args.start is None:
        raise UsageError(f"{what} needs --start: every set runs over the same instants")


def refuse_inputs_inside(folder: str, inputs: Sequence[str]) -> None:
    """DataError when an input file lies in the output folder, which the
    run replaces as a whole."""
    root = os.path.realpath(folder)
    for path in inputs:
        real = os.path.realpath(path)
        if real == root or real.startswith(root.rstrip(os.sep) + os.sep):
            raise DataError(f"the input file {path} is inside the output folder {folder}")


def run_on_scheduler(
    args: Any,
    sets: Sequence[ElementSet],
    times: Time,
    frame: str,
    eop: Any,
) -> int:
    """Propagates `sets` over `times` on the scheduler of the command line
    and writes the output folder; returns the rows written."""
    try:
        from vantorel import cluster
    except ImportError as missing:
        raise UsageError(f"{missing}") from None
    refuse_inputs_inside(args.output, args.files)
    rows = len(sets) * times.size
    progress = Progress.for_run(rows, output_is_terminal=False)

    def report_chunks(done: int, total: int) -> None:
        progress.advance(round(rows * done / max(total, 1)) - progress.done)

    try:
        return int(
            cluster.write_catalog(
                times,
                list(sets),
                args.output,
                format=args.format,
                scheduler=args.scheduler,
                precision=args.precision,
                threads=args.threads or 1,
                frame=frame,
                eop=eop,
                progress=report_chunks,
            )
        )
    except ImportError as missing:
        raise UsageError(str(missing)) from None
    except ValueError as refused:
        raise UsageError(str(refused)) from None
    except OSError as failure:
        raise DataError(f"cannot write {args.output}: {failure.strerror or failure}") from None
    finally:
        progress.close()
