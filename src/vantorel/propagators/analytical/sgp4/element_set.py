"""ElementSet: what the library reads of an element set, under the names of
the CCSDS Orbit Mean-Elements Message keywords in snake case.

``TLE`` and ``OMM`` both have these names, with the same meaning, units and
types, so code that takes either types against this protocol. A TLE keeps
its first names besides (``inclination_deg``, ``raan_deg``, ``ndot``,
``rev_number``, ...); they are not part of the protocol.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Protocol, runtime_checkable

if TYPE_CHECKING:
    from vantorel.time.time import Time

__all__ = ["ElementSet"]


@runtime_checkable
class ElementSet(Protocol):
    """One set of SGP4 mean elements, read-only.

    ``isinstance(x, ElementSet)`` tells only that ``x`` has the names; that
    a propagator takes it is the propagator's check.
    """

    @property
    def object_name(self) -> str | None:
        """Name of the object, or None."""

    @property
    def object_id(self) -> str | None:
        """International designator as an OBJECT_ID ('1998-067A'), or None."""

    @property
    def norad_cat_id(self) -> int:
        """Catalogue number (an alpha-5 'A0001' is 100001)."""

    @property
    def classification_type(self) -> str:
        """'U', 'C' or 'S'."""

    @property
    def epoch(self) -> Time:
        """Epoch, a Time of one instant, UTC."""

    @property
    def mean_motion(self) -> float:
        """Kozai mean motion, rev/day."""

    @property
    def eccentricity(self) -> float:
        """Eccentricity."""

    @property
    def inclination(self) -> float:
        """Inclination, degrees."""

    @property
    def ra_of_asc_node(self) -> float:
        """Right ascension of the ascending node, degrees."""

    @property
    def arg_of_pericenter(self) -> float:
        """Argument of pericentre, degrees."""

    @property
    def mean_anomaly(self) -> float:
        """Mean anomaly, degrees."""

    @property
    def ephemeris_type(self) -> int:
        """Ephemeris type."""

    @property
    def element_set_no(self) -> int:
        """Element set number."""

    @property
    def rev_at_epoch(self) -> int:
        """Revolution number at epoch."""

    @property
    def bstar(self) -> float:
        """B* drag term, per Earth radius."""

    @property
    def mean_motion_dot(self) -> float:
        """First derivative of the mean motion / 2, rev/day**2."""

    @property
    def mean_motion_ddot(self) -> float:
        """Second derivative of the mean motion / 6, rev/day**3."""
