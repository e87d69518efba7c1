"""A one-line progress bar on standard error, shown only on a terminal."""

from __future__ import annotations

import math
import sys
import time as _clock
from typing import IO

from .errors import PROG

# The size of a run for which a bar is worth showing.
PROGRESS_MIN_ROWS = 200_000


def is_terminal(stream: IO[str] | None) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (AttributeError, ValueError):
        return False


def duration_text(seconds: float) -> str:
    """A duration for the bar: M:SS, or H:MM:SS from an hour."""
    whole = max(int(round(seconds)), 0)
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes}:{secs:02d}"


class Progress:
    """Rows written out of `total`; draws at most ten times a second, and
    nothing when disabled. Once a second has passed, the bar says how long
    the rest will take at the pace so far ("0:42 left")."""

    WIDTH = 30
    INTERVAL_S = 0.1
    # How long the run must have gone before its pace is worth an estimate.
    ESTIMATE_AFTER_S = 1.0

    def __init__(
        self, total: int, stream: IO[str] | None, enabled: bool, unit: str = "rows"
    ) -> None:
        self.total = max(total, 1)
        self.unit = unit
        self.stream = stream
        self.enabled = enabled and stream is not None
        self.done = 0
        self._last_draw = -math.inf
        self._started = _clock.monotonic()
        self._drawn_length = 0

    @classmethod
    def for_run(cls, total: int, output_is_terminal: bool) -> Progress:
        """A bar on standard error when it is a terminal that the output
        does not share, for a long run."""
        enabled = is_terminal(sys.stderr) and not output_is_terminal and total >= PROGRESS_MIN_ROWS
        return cls(total, sys.stderr, enabled)

    def advance(self, rows: int) -> None:
        self.done += rows
        if not self.enabled:
            return
        now = _clock.monotonic()
        if now - self._last_draw >= self.INTERVAL_S or self.done >= self.total:
            self._last_draw = now
            fraction = min(self.done / self.total, 1.0)
            filled = int(fraction * self.WIDTH)
            bar = "#" * filled + "-" * (self.WIDTH - filled)
            text = f"{PROG}: [{bar}] {fraction:4.0%} {self.done}/{self.total} {self.unit}"
            elapsed = now - self._started
            if 0 < self.done < self.total and elapsed >= self.ESTIMATE_AFTER_S:
                left = elapsed * (self.total - self.done) / self.done
                text += f", {duration_text(left)} left"
            # A shorter line first blanks the longer one before it.
            blank = " " * self._drawn_length + "\r" if len(text) < self._drawn_length else ""
            self._drawn_length = len(text)
            self._write(f"\r{blank}{text}")

    def close(self) -> None:
        if self.enabled:
            self._write("\n")

    def _write(self, text: str) -> None:
        try:
            assert self.stream is not None
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            self.enabled = False
