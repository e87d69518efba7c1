from collections.abc import Callable, Sequence
from typing import Any

def screen(
    sets: Sequence[Any],
    objects: Any,
    primaries: Any | None,
    start_jd1: float,
    start_jd2: float,
    duration_s: float,
    threshold_m: float,
    step_s: float,
    threads: int,
    progress: Callable[[int, int], Any] | None,
    stop_when_refused: bool,
    first_step: int = 0,
    last_step: int = -1,
    merge_repeats: bool = True,
    given: tuple[bytes, bytes] | None = None,
) -> tuple[bytes, bytes, list[tuple[int, int, str]]]: ...
