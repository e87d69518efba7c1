"""Reading and writing the CCSDS messages of orbits.

``read_oem`` reads Orbit Ephemeris Messages as TEME states (see
`vantorel.io.oem`); ``cdm_messages`` and ``write_cdms`` make Conjunction
Data Messages of a screening's events (see `vantorel.io.cdm`).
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
