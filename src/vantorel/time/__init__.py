"""Instants and time scales.

`Time` (from the extension module `vantorel.time.time`) is an immutable
one-dimensional array of instants in UTC, TAI or TT, kept as two-part Julian
dates; see its docstring for the formats and the leap-second table.
"""

from vantorel.time.time import Time

__all__ = ["Time"]
