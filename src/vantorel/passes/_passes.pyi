from collections.abc import Sequence
from typing import Any

def find_passes(
    sets: Sequence[Any],
    steps_s: Any,
    station: Sequence[float],
    start_jd1: float,
    start_jd2: float,
    span_s: float,
    min_elevation_deg: float,
    table: tuple[Any, Any, Any, Any, float, tuple[float, float] | None] | None,
    threads: int,
    /,
) -> list[bytes]: ...
