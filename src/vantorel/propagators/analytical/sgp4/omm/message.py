"""OMM: one set of SGP4 mean elements from a CCSDS Orbit Mean-Elements
Message, the form in which catalogues are now published (XML, KVN, JSON and
CSV), with catalogue numbers of up to nine digits.

An ``OMM`` propagates with ``propagate`` and ``propagate_catalog`` as a
``TLE`` does, and mixes with TLEs in one catalogue.
"""

from __future__ import annotations

import datetime
import os
from typing import Any, Self

from ..tle import TLE
from . import fields as omm_fields
from . import readers as omm_readers
from . import tle_conversion as omm_tle

__all__ = ["OMM"]

_KEYWORDS = tuple(omm_fields.KEYWORDS)
_INDEX = {keyword: index for index, keyword in enumerate(_KEYWORDS)}


def _field(keyword: str, doc: str) -> property:
    index = _INDEX[keyword]

    def get(self: OMM) -> Any:
        return self._values[index]

    return property(get, doc=doc)


def _restore(
    cls: type[OMM],
    values: tuple[Any, ...],
    epoch_text: str | None,
    epoch_time: Any,
    state: dict[str, Any] | None,
    zero_signs: tuple[str, str] | None = None,
) -> OMM:
    omm = cls._from_checked(values, epoch_text, epoch_time)
    object.__setattr__(omm, "_zero_signs", zero_signs)
    if state:
        omm.__dict__.update(state)
    return omm


def _epoch_of_time(epoch: Any) -> Any:
    """A Time of one instant (vantorel's or astropy's) as the UTC datetime
    of its microsecond; any other epoch unchanged."""
    utc = getattr(epoch, "utc", None)
    if utc is None or isinstance(epoch, datetime.datetime | str | tuple):
        return epoch
    from vantorel.time.time import Time

    if not isinstance(epoch, Time):
        try:
            epoch = Time(epoch)
        except (TypeError, ValueError):
            return epoch
    if epoch.size != 1:
        raise ValueError(f"epoch must be one instant, got a Time of {epoch.size}")
    moment = epoch.utc.datetime
    return moment.ravel()[0] if hasattr(moment, "ravel") else moment


class OMM:
    """One set of SGP4 mean elements (CCSDS OMM, mean element theory SGP4).

    Construct with keyword arguments named as the message's keywords in snake
    case, or read messages with :meth:`from_file` / :meth:`from_text`, or
    convert a TLE with :meth:`from_tle`. Instances are immutable, hashable,
    comparable and picklable.

    Parameters
    ----------
    epoch : str, datetime.datetime, Time or (int, float)
        UTC epoch: ISO 8601 text (``"2026-12-21T12:25:40.104192"`` or the
        day-of-year form ``"2026-355T12:25:40.104192"``), a datetime (naive
        means UTC), a ``Time`` of one instant (vantorel's or astropy's, read
        to the microsecond), or a year and day of year with fraction as a TLE
        states it (``(2026, 355.51782528)``, day 1.0 being January 1, 0h).
        Years 1901-2099.
    mean_motion : float
        Kozai mean motion, revolutions per day, > 0.
    eccentricity : float
        In [0, 1).
    inclination, ra_of_asc_node, arg_of_pericenter, mean_anomaly : float
        Degrees; inclination in [0, 180], the others in [0, 360].
    norad_cat_id : int
        Catalogue number, 0 to 999,999,999.
    bstar : float
        B* drag term, per Earth radius.
    mean_motion_dot, mean_motion_ddot : float
        First derivative of the mean motion / 2 (rev/day**2) and second
        derivative / 6 (rev/day**3), as a TLE states them.
    object_name, object_id : str or None
        Name and international designator (``"1998-067A"``).
    ephemeris_type : int
        0, the only type this model implements.
    classification_type : str
        "U", "C" or "S".
    element_set_no, rev_at_epoch : int
        Element set number (0 to 9999) and revolution number at epoch.

    Raises
    ------
    ValueError
        A value outside its range, naming the argument.
    """

    # _epoch_time: the epoch Time a TLE gave (kept, and pickled, so that the
    # OMM of a TLE has the TLE's very epoch); _epoch_cache: one made from the
    # fields on first use.
    # _zero_signs: the exponent signs a TLE wrote its zero second derivative
    # and B* with ("00000-0" or "00000+0"), so that its TLE is written back
    # as it was; None for the usual ones.
    __slots__ = (
        "_values",
        "_epoch_text",
        "_epoch_time",
        "_epoch_cache",
        "_zero_signs",
        "__weakref__",
    )

    _values: tuple[Any, ...]
    _epoch_text: str | None
    _epoch_time: Any
    _epoch_cache: Any
    _zero_signs: tuple[str, str] | None

    def __new__(
        cls,
        *,
        epoch: str | datetime.datetime | tuple[int, float],
        mean_motion: float,
        eccentricity: float,
        inclination: float,
        ra_of_asc_node: float,
        arg_of_pericenter: float,
        mean_anomaly: float,
        norad_cat_id: int,
        bstar: float = 0.0,
        mean_motion_dot: float = 0.0,
        mean_motion_ddot: float = 0.0,
        object_name: str | None = None,
        object_id: str | None = None,
        ephemeris_type: int = 0,
        classification_type: str = "U",
        element_set_no: int = 0,
        rev_at_epoch: int = 0,
    ) -> Self:
        arguments = dict(locals())
        del arguments["cls"]
        arguments["epoch"] = _epoch_of_time(epoch)
        return cls._from_values(omm_fields.convert_arguments(arguments))

    def replace(self, **changes: Any) -> Self:
        """A copy with the fields named changed (keyword arguments as for
        the constructor), checked as the constructor checks them; the other
        fields, the epoch among them, are kept exactly."""
        arguments: dict[str, Any] = {
            keyword.lower(): value for keyword, value in zip(_KEYWORDS, self._values, strict=True)
        }
        unknown = sorted(set(changes) - set(arguments))
        if unknown:
            raise TypeError(
                f"OMM.replace() got fields it does not have: {', '.join(unknown)}; "
                f"the fields are {', '.join(arguments)}"
            )
        if self._epoch_text is not None:
            arguments["epoch"] = self._epoch_text
        arguments.update(changes)
        changed = type(self)(**arguments)
        if "epoch" in changes or self._epoch_time is None:
            return changed
        # The epoch Time a TLE gave stays with its fields.
        return type(self)._from_checked(changed._values, changed._epoch_text, self._epoch_time)

    @classmethod
    def _from_values(cls, values: dict[str, Any], epoch_time: Any = None) -> Self:
        """An OMM of checked values (keyword -> value, see omm_fields.build)."""
        epoch = values["EPOCH"]
        fields = tuple(
            (epoch.year, epoch.days) if keyword == "EPOCH" else values[keyword]
            for keyword in _KEYWORDS
        )
        return cls._from_checked(fields, epoch.text, epoch_time)

    @classmethod
    def _from_checked(
        cls, values: tuple[Any, ...], epoch_text: str | None, epoch_time: Any = None
    ) -> Self:
        omm = object.__new__(cls)
        object.__setattr__(omm, "_values", values)
        object.__setattr__(omm, "_epoch_text", epoch_text)
        object.__setattr__(omm, "_epoch_time", epoch_time)
        object.__setattr__(omm, "_epoch_cache", epoch_time)
        object.__setattr__(omm, "_zero_signs", None)
        return omm

    # --- Reading ---------------------------------------------------------------

    @classmethod
    def from_text(cls, text: str | bytes, /, *, format: str | None = None) -> list[Self]:
        """Reads every message of a text.

        Parameters
        ----------
        text : str or bytes
            XML (an ``<ndm>`` holding any number of ``<omm>``, or one
            ``<omm>``), KVN (one or more messages, each from its
            ``CCSDS_OMM_VERS`` line), JSON (a list of objects, or one object;
            numbers as JSON numbers or as text) or CSV (a header row of the
            keywords, one row per element set).
        format : {"xml", "kvn", "json", "csv"}, optional
            The encoding; by default it is told from the content.

        Returns
        -------
        list of OMM
            In the order of the text.

        Raises
        ------
        ValueError
            The encoding is not recognised, or a message is refused: the
            error names the place (line, element or object) and the keyword.
        """
        return omm_readers.read_omms(cls, text, format=format, source="OMM text")

    @classmethod
    def from_file(
        cls,
        path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
        /,
        *,
        format: str | None = None,
    ) -> list[Self]:
        """Reads every message of a file; see :meth:`from_text`. Errors name
        the file."""
        with open(path, "rb") as file:
            data = file.read()
        source = os.fsdecode(path)
        return omm_readers.read_omms(cls, data, format=format, source=source)

    # --- TLE -------------------------------------------------------------------

    @classmethod
    def from_tle(cls, tle: TLE, /) -> Self:
        """The OMM of a TLE, each field as the TLE states it (epoch as its
        year and day of year), so that it propagates bit for bit as the TLE.

        Raises ValueError when the TLE's ephemeris type is not 0.
        """
        if not isinstance(tle, TLE):
            raise TypeError(f"from_tle() takes a TLE, not {type(tle).__name__}")
        omm = cls._from_values(omm_tle.values_of_tle(tle), epoch_time=tle.epoch)
        object.__setattr__(omm, "_zero_signs", omm_tle.zero_exponent_signs(tle))
        return omm

    def to_tle(self) -> TLE:
        """The TLE of these elements, rounded to the TLE's columns.

        Catalogue numbers from 100000 to 339999 are written in alpha-5.

        Raises
        ------
        ValueError
            A field the TLE cannot hold, naming it: a catalogue number beyond
            339999, an epoch year outside 1957-2056, a drag term beyond the
            exponent digit.
        """
        line1, line2 = omm_tle.tle_lines(self)
        return TLE(line1, line2, name=self.object_name)

    # --- Fields ----------------------------------------------------------------

    object_name = _field("OBJECT_NAME", "Name of the object, or None.")
    object_id = _field("OBJECT_ID", "International designator ('1998-067A'), or None.")
    mean_motion = _field("MEAN_MOTION", "Kozai mean motion, rev/day.")
    eccentricity = _field("ECCENTRICITY", "Eccentricity.")
    inclination = _field("INCLINATION", "Inclination, degrees.")
    ra_of_asc_node = _field("RA_OF_ASC_NODE", "Right ascension of the ascending node, degrees.")
    arg_of_pericenter = _field("ARG_OF_PERICENTER", "Argument of pericentre, degrees.")
    mean_anomaly = _field("MEAN_ANOMALY", "Mean anomaly, degrees.")
    ephemeris_type = _field("EPHEMERIS_TYPE", "Ephemeris type, 0.")
    classification_type = _field("CLASSIFICATION_TYPE", "Classification: U, C or S.")
    norad_cat_id = _field("NORAD_CAT_ID", "Catalogue number, up to nine digits.")
    element_set_no = _field("ELEMENT_SET_NO", "Element set number.")
    rev_at_epoch = _field("REV_AT_EPOCH", "Revolution number at epoch.")
    bstar = _field("BSTAR", "B* drag term, per Earth radius.")
    mean_motion_dot = _field("MEAN_MOTION_DOT", "First derivative of mean motion / 2, rev/day**2.")
    mean_motion_ddot = _field(
        "MEAN_MOTION_DDOT", "Second derivative of mean motion / 6, rev/day**3."
    )

    @property
    def epoch(self) -> Any:
        """The epoch, a ``Time`` of one instant (UTC): the instant its text
        states, to the resolution of a ``Time`` (equal to the ``epoch`` of a
        TLE whose day fraction states that instant). The model counts its
        minutes from the same instant, read as one double of the day of
        year (within a few nanoseconds of it)."""
        if self._epoch_cache is None:
            from vantorel.time.time import Time

            if self._epoch_text is not None:
                day_start, fraction = omm_fields.epoch_julian_date(self._epoch_text)
                time = Time(day_start, fraction, format="jd", scale="utc")
            else:
                year, days = self._values[_INDEX["EPOCH"]]
                january_1 = datetime.date(year, 1, 1).toordinal() + 1721424.5
                time = Time(january_1, days - 1.0, format="jd", scale="utc")
            object.__setattr__(self, "_epoch_cache", time)
        return self._epoch_cache

    @property
    def catalog_number(self) -> str:
        """The catalogue number as text, as on a TLE: five digits with
        leading zeros up to 99999, all its digits beyond (never alpha-5)."""
        return f"{self.norad_cat_id:05d}"

    @property
    def name(self) -> str | None:
        """The object's name (OBJECT_NAME), as on a TLE: None when it has none."""
        return self.object_name

    @property
    def _mean_element_set(self) -> tuple[Any, ...]:
        """What the catalogue reads: (year, day of year, mean motion,
        eccentricity, inclination, node, argument of pericentre, mean anomaly,
        B*, first and second derivative terms, ephemeris type, catalogue
        number), in the units of the fields."""
        v = self._values
        i = _INDEX
        return (
            *v[i["EPOCH"]],
            v[i["MEAN_MOTION"]],
            v[i["ECCENTRICITY"]],
            v[i["INCLINATION"]],
            v[i["RA_OF_ASC_NODE"]],
            v[i["ARG_OF_PERICENTER"]],
            v[i["MEAN_ANOMALY"]],
            v[i["BSTAR"]],
            v[i["MEAN_MOTION_DOT"]],
            v[i["MEAN_MOTION_DDOT"]],
            v[i["EPHEMERIS_TYPE"]],
            v[i["NORAD_CAT_ID"]],
        )

    # --- Object protocol -------------------------------------------------------

    def __setattr__(self, name: str, value: object) -> None:
        if hasattr(OMM, name):
            raise AttributeError(f"OMM is immutable: cannot set {name!r}")
        object.__setattr__(self, name, value)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, OMM):
            return self._values == other._values
        return NotImplemented

    def __hash__(self) -> int:
        return hash(self._values)

    def __reduce__(self) -> tuple[Any, ...]:
        state = getattr(self, "__dict__", None)
        return (
            _restore,
            (
                type(self),
                self._values,
                self._epoch_text,
                self._epoch_time,
                state or None,
                self._zero_signs,
            ),
        )

    def __repr__(self) -> str:
        arguments = []
        for keyword, value in zip(_KEYWORDS, self._values, strict=True):
            if keyword == "EPOCH" and self._epoch_text is not None:
                value = self._epoch_text
            arguments.append(f"{keyword.lower()}={value!r}")
        return f"{type(self).__name__}({', '.join(arguments)})"
