from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

precisions: tuple[str, ...]
fast_path: str
fast_path_reason: str

def propagate_into(
    instants: npt.NDArray[np.float64],
    julian_dates: bool,
    sets: Sequence[Any],
    r: npt.NDArray[np.float64],
    v: npt.NDArray[np.float64],
    status: npt.NDArray[np.uint8],
    threads: int,
    progress: Callable[[int, int], Any] | None,
    single: bool,
    precision: str,
    jacobian: npt.NDArray[np.float64] | None = None,
    first_index: int = 0,
) -> list[tuple[int, int, str]]: ...
def propagate_new(
    instants: npt.NDArray[np.float64],
    sets: Sequence[Any],
    threads: int,
    progress: Callable[[int, int], Any] | None,
    single: bool,
    precision: str,
    refusals: list[tuple[int, int, str]] | None,
) -> Any: ...
