"""Reading and writing the CCSDS messages of orbits: ``read_oem`` reads
Orbit Ephemeris Messages as TEME states (see `vantorel.io.oem`)."""

from vantorel.io.oem import OemCovariance, OemSegment, read_oem, read_oem_text

__all__ = ["OemCovariance", "OemSegment", "read_oem", "read_oem_text"]
