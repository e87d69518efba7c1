"""Reading and writing the files of orbits: CCSDS messages and ephemeris
tables.

``read_oem`` reads Orbit Ephemeris Messages as TEME states (see
`vantorel.io.oem`); ``cdm_messages`` and ``write_cdms`` make Conjunction
Data Messages of a screening's events (see `vantorel.io.cdm`). The
ephemeris writers of the command-line tool and of the Dask layer live here
too: CSV, OEM and Parquet (`csv_writer`, `oem_writer`, `parquet_writer`),
the columns they share (`ephemeris_columns`, `provenance`), and
`output_files`, through which every output is written whole or not at all.
"""

from vantorel.io.cdm import DefaultCovariance, cdm_messages, write_cdms
from vantorel.io.oem import OemCovariance, OemSegment, read_oem, read_oem_text

__all__ = [
    "DefaultCovariance",
    "OemCovariance",
    "OemSegment",
    "cdm_messages",
    "read_oem",
    "read_oem_text",
    "write_cdms",
]
