"""Type information for vantorel._threads: the process's worker pool and its
core count (not a public API)."""

from typing import Any

# A capsule of the pool that the other extension modules adopt.
process_pool: Any

def core_count() -> int: ...
