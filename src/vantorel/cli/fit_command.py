"""The ``fit`` subcommand of vantorel-sgp4: element sets fitted to the states
of an ephemeris.

    vantorel-sgp4 fit EPHEMERIS.oem [-o fitted.tle|.xml|.json|.kvn]
                      [--format tle|xml|kvn|json] [--epoch ISO] [--no-bstar]
                      [--eop none|astropy] [--threads N]

Every segment of the OEM (read as TEME states, see vantorel.io.read_oem) is
one object: its element set is fitted to the segment's positions, with the
segment's OBJECT_NAME, OBJECT_ID and catalogue number. Segments of the same
length are fitted together, on every core. The fits' RMS are printed one
line per segment (on standard error when the element sets go to standard
output), and the element sets are written whole or not at all.
"""

from __future__ import annotations

import argparse
import datetime
import os
import sys
import warnings
from collections import defaultdict
from typing import Any

from vantorel.io.output_files import OutputFiles, is_stdout, write_error

from .errors import PROG, DataError, UsageError, report
from .progress import Progress, is_terminal

FORMATS = ("tle", "xml", "kvn", "json")
# Segments from which a run shows a progress bar on a terminal.
PROGRESS_MIN_SEGMENTS = 100
_EXTENSIONS = {".tle": "tle", ".txt": "tle", ".xml": "xml", ".kvn": "kvn", ".json": "json"}


def _parser() -> argparse.ArgumentParser:
    from .options import Parser as _Parser
    from .options import thread_count

    parser = _Parser(
        prog=f"{PROG} fit",
        description="Fit SGP4 element sets to the states of a CCSDS OEM ephemeris, one per "
        "segment, and write them as TLE or OMM (XML, KVN, JSON).",
    )
    parser.add_argument("ephemeris", metavar="EPHEMERIS.oem", help="OEM file (KVN or XML)")
    parser.add_argument(
        "-o",
        "--output",
        default=None,
        help="output file (-: standard output); its extension .tle, .xml, .kvn "
        "or .json gives the format",
    )
    parser.add_argument(
        "--format", choices=FORMATS, default=None, help="output format (default: from -o, else tle)"
    )
    parser.add_argument(
        "--epoch",
        default=None,
        help="epoch of the element sets, UTC ISO 8601 (default: the instant "
        "nearest the middle of each segment)",
    )
    parser.add_argument(
        "--no-bstar", action="store_true", help="hold B* at 0 instead of fitting it"
    )
    parser.add_argument(
        "--eop",
        choices=("none", "astropy"),
        default="astropy",
        help="Earth orientation for states not given in TEME (default astropy)",
    )
    parser.add_argument(
        "--threads", type=thread_count, default=None, help="worker threads (default: every core)"
    )
    return parser


def _epoch(text: str | None) -> Any:
    if text is None:
        return None
    from vantorel.propagators.analytical.sgp4.omm.fields import epoch_from_text

    try:
        value = datetime.datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    except ValueError:
        raise UsageError(f"--epoch: not an ISO 8601 instant: {text!r}") from None
    if value.tzinfo is not None:
        value = value.astimezone(datetime.UTC).replace(tzinfo=None)
    try:
        return epoch_from_text(value.isoformat(timespec="microseconds"))
    except ValueError as error:
        raise UsageError(f"--epoch: {error}") from None


def _output_format(args: argparse.Namespace) -> str:
    if args.format is not None:
        return str(args.format)
    if args.output is not None and not is_stdout(args.output):
        extension = os.path.splitext(args.output)[1].lower()
        if extension not in _EXTENSIONS:
            raise UsageError(
                f"cannot tell the format of {args.output!r} from its extension: give --format"
            )
        return _EXTENSIONS[extension]
    return "tle"


def _fit_segments(segments: list[Any], args: argparse.Namespace, epoch: Any) -> list[Any]:
    import numpy as np

    from vantorel.propagators.analytical.sgp4.fitting import fit_element_sets

    by_length: dict[int, list[int]] = defaultdict(list)
    for index, segment in enumerate(segments):
        by_length[len(segment.time)].append(index)
    fits: list[Any] = [None] * len(segments)
    bar = Progress(
        len(segments),
        sys.stderr,
        unit="segments",
        enabled=is_terminal(sys.stderr) and len(segments) >= PROGRESS_MIN_SEGMENTS,
    )
    finished = 0

    def progress(done: int, total: int) -> None:
        bar.advance(finished + done - bar.done)

    for indices in by_length.values():
        group = [segments[i] for i in indices]
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                found = fit_element_sets(
                    [s.time for s in group],
                    np.stack([s.positions_m for s in group]),
                    np.stack([s.velocities_m_s for s in group]),
                    epoch=epoch,
                    fit_bstar=not args.no_bstar,
                    norad_cat_id=[s.norad_cat_id for s in group],
                    object_name=[s.object_name for s in group],
                    object_id=[s.object_id for s in group],
                    threads=args.threads,
                    progress=progress,
                )
        except ValueError as failure:
            message = str(failure)
            if message.startswith("cannot fit object "):
                number, _, reason = message.removeprefix("cannot fit object ").partition(": ")
                segment = group[int(number)]
                raise DataError(
                    f"{args.ephemeris}: segment of line {segment.line} "
                    f"({segment.object_name}): cannot fit: {reason}"
                ) from None
            raise DataError(f"{args.ephemeris}: {message}") from None
        for warning in caught:
            # "object K: ..." names the K-th of the group: name its segment.
            message = str(warning.message)
            number, _, rest = message.removeprefix("object ").partition(": ")
            if message.startswith("object ") and number.isdigit():
                message = f"{group[int(number)].object_name}: {rest}"
            report(f"{PROG}: warning: {message}")
        for i, fit in zip(indices, found, strict=True):
            fits[i] = fit
        finished += len(indices)
    bar.close()
    return fits


def _element_set_text(fits: list[Any], output_format: str) -> str:
    if output_format == "tle":
        lines = []
        for fit in fits:
            try:
                tle = fit.element_set.to_tle()
            except ValueError as error:
                raise DataError(
                    f"the element set of {fit.element_set.object_name} does not "
                    f"fit a TLE ({error}): write it as OMM (--format xml)"
                ) from None
            lines += [tle.name or "", tle.line1, tle.line2]
        return "\n".join(lines) + "\n"
    from vantorel.propagators.analytical.sgp4.omm.writers import omm_text

    return omm_text([fit.element_set for fit in fits], format=output_format)


def run_fit(args: argparse.Namespace) -> int:
    from vantorel.io import read_oem

    if args.output is not None and not is_stdout(args.output):
        if os.path.abspath(args.output) == os.path.abspath(args.ephemeris):
            raise UsageError("the output would overwrite the ephemeris")
    output_format = _output_format(args)
    epoch = _epoch(args.epoch)
    try:
        segments = read_oem(args.ephemeris, eop=None if args.eop == "none" else "astropy")
    except ValueError as error:
        raise DataError(str(error)) from None
    except OSError as error:
        raise DataError(f"cannot read {args.ephemeris}: {error.strerror or error}") from None
    if not segments:
        raise DataError(f"{args.ephemeris}: no segment to fit")
    fits = _fit_segments(segments, args, epoch)
    text = _element_set_text(fits, output_format)

    summary = []
    for segment, fit in zip(segments, fits, strict=True):
        summary.append(
            f"{segment.object_name} ({segment.object_id}): {len(segment.time)} states, "
            f"RMS {fit.rms_m:.3f} m, {fit.iterations} iterations"
            + ("" if fit.bstar_fitted else ", B* held")
        )
    with OutputFiles() as outputs:
        try:
            stream = outputs.open_text(args.output)
            stream.write(text)
            outputs.commit()
        except OSError as error:
            raise write_error(args.output, error) from None
    to_stdout = args.output is None or is_stdout(args.output)
    for line in summary:
        if to_stdout:
            report(line)
        else:
            print(line)
    return 0


def fit_main(argv: list[str]) -> int:
    """``vantorel-sgp4 fit``: fits and writes the element sets; returns the
    exit status (errors are raised as CommandError, reported by the caller)."""
    return run_fit(_parser().parse_args(argv))
