"""OMM element sets: the `OMM` type (`message`), its fields and their
checks (`fields`), the readers of each encoding (`readers`, which picks one
of `xml_reader`, `kvn_reader`, `json_reader` and `csv_reader`, or the fast
C++ reader `omm_text`), the writers (`writers`), and the conversions to and
from a TLE (`tle_conversion`).
"""

from .message import OMM

__all__ = ["OMM"]
