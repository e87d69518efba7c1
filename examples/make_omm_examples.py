"""Writes the OMM example files from the example TLEs' own digits.

    python3 examples/make_omm_examples.py

examples/satellites_omm.{xml,kvn,json,csv} hold the six satellites of
examples/satellites.tle, each field written with the digits of its TLE
columns (the epoch to the microsecond, which an 8-decimal day fraction
always is), and one set with a nine-digit catalogue number that no TLE can
hold. Plain standard library: the files do not depend on the package.
"""

import datetime
import json
import os
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
CREATED = "2026-12-22T00:00:00"
ORDER = (
    "OBJECT_NAME", "OBJECT_ID", "EPOCH", "MEAN_MOTION", "ECCENTRICITY", "INCLINATION",
    "RA_OF_ASC_NODE", "ARG_OF_PERICENTER", "MEAN_ANOMALY", "EPHEMERIS_TYPE",
    "CLASSIFICATION_TYPE", "NORAD_CAT_ID", "ELEMENT_SET_NO", "REV_AT_EPOCH", "BSTAR",
    "MEAN_MOTION_DOT", "MEAN_MOTION_DDOT",
)  # fmt: skip
UNITS = {
    "MEAN_MOTION": "rev/day", "INCLINATION": "deg", "RA_OF_ASC_NODE": "deg",
    "ARG_OF_PERICENTER": "deg", "MEAN_ANOMALY": "deg", "BSTAR": "1/ER",
    "MEAN_MOTION_DOT": "rev/day**2", "MEAN_MOTION_DDOT": "rev/day**3",
}  # fmt: skip
INTEGERS = ("EPHEMERIS_TYPE", "NORAD_CAT_ID", "ELEMENT_SET_NO", "REV_AT_EPOCH")
TEXTS = ("OBJECT_NAME", "OBJECT_ID", "EPOCH", "CLASSIFICATION_TYPE")

# Published only as an OMM: a catalogue number of nine digits.
NINE_DIGITS = {
    "OBJECT_NAME": "LEO DEMO 9", "OBJECT_ID": "2026-199B", "EPOCH": "2026-12-21T06:14:09.331008",
    "MEAN_MOTION": "15.06398211", "ECCENTRICITY": "0.0001427", "INCLINATION": "53.1588",
    "RA_OF_ASC_NODE": "47.2211", "ARG_OF_PERICENTER": "88.3102", "MEAN_ANOMALY": "271.8046",
    "EPHEMERIS_TYPE": "0", "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": "271234567",
    "ELEMENT_SET_NO": "999", "REV_AT_EPOCH": "2177", "BSTAR": "0.00041372",
    "MEAN_MOTION_DOT": "0.00002211", "MEAN_MOTION_DDOT": "0",
}  # fmt: skip


def _year(two_digits: str) -> int:
    year = int(two_digits)
    return 2000 + year if year < 57 else 1900 + year


def _exponent_field(text: str) -> str:
    """' 29861-3' -> '0.00029861': mantissa and power of ten as a decimal."""
    mantissa = Decimal(("-" if text[0] == "-" else "") + "0." + text[1:6])
    value = mantissa.scaleb(int(text[6:8]))
    return format(value.normalize(), "f") if value != 0 else "0"


def _first_derivative(text: str) -> str:
    """' .00016717' -> '0.00016717', '-.00000078' -> '-0.00000078'."""
    text = text.strip()
    return text.replace(".", "0.", 1) if text.startswith((".", "-.")) else text


def sets_of_tles(path: str) -> list[dict[str, str]]:
    lines = open(path).read().splitlines()
    sets = []
    for i in range(0, len(lines), 3):
        name, line1, line2 = lines[i : i + 3]
        day = Decimal(line1[20:32])
        microseconds = (day - int(day)) * 86_400_000_000
        assert microseconds == int(microseconds), "an 8-decimal day is whole microseconds"
        epoch = datetime.datetime(_year(line1[18:20]), 1, 1) + datetime.timedelta(
            days=int(day) - 1, microseconds=int(microseconds)
        )
        designator = line1[9:17].strip()
        sets.append(
            {
                "OBJECT_NAME": name,
                "OBJECT_ID": f"{_year(designator[:2])}-{designator[2:5]}{designator[5:]}",
                "EPOCH": epoch.isoformat(timespec="microseconds"),
                "MEAN_MOTION": line2[52:63].strip(),
                "ECCENTRICITY": "0." + line2[26:33],
                "INCLINATION": line2[8:16].strip(),
                "RA_OF_ASC_NODE": line2[17:25].strip(),
                "ARG_OF_PERICENTER": line2[34:42].strip(),
                "MEAN_ANOMALY": line2[43:51].strip(),
                "EPHEMERIS_TYPE": "0",
                "CLASSIFICATION_TYPE": line1[7],
                "NORAD_CAT_ID": str(int(line1[2:7])),
                "ELEMENT_SET_NO": str(int(line1[64:68])),
                "REV_AT_EPOCH": str(int(line2[63:68])),
                "BSTAR": _exponent_field(line1[53:61]),
                "MEAN_MOTION_DOT": _first_derivative(line1[33:43]),
                "MEAN_MOTION_DDOT": _exponent_field(line1[44:52]),
            }
        )
    return sets


def _with_unit(key: str, value: str) -> str:
    return f"{value} [{UNITS[key]}]" if key in UNITS else value


def kvn(sets: list[dict[str, str]]) -> str:
    lines = []
    for s in sets:
        lines += [
            "CCSDS_OMM_VERS = 2.0", f"CREATION_DATE = {CREATED}", "ORIGINATOR = VANTOREL EXAMPLES",
            "", f"OBJECT_NAME = {s['OBJECT_NAME']}", f"OBJECT_ID = {s['OBJECT_ID']}",
            "CENTER_NAME = EARTH", "REF_FRAME = TEME", "TIME_SYSTEM = UTC",
            "MEAN_ELEMENT_THEORY = SGP4", "", "COMMENT Mean elements",
        ]  # fmt: skip
        lines += [f"{key} = {_with_unit(key, s[key])}" for key in ORDER[2:9]]
        lines += ["", "COMMENT TLE-related parameters"]
        lines += [f"{key} = {_with_unit(key, s[key])}" for key in ORDER[9:]]
        lines.append("")
    return "\n".join(lines)


def _element(key: str, value: str, indent: str) -> str:
    units = f' units="{UNITS[key]}"' if key in UNITS else ""
    return f"{indent}<{key}{units}>{value}</{key}>"


def xml(sets: list[dict[str, str]]) -> str:
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<ndm xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xsi:noNamespaceSchemaLocation="https://sanaregistry.org/r/ndmxml_unqualified/'
        'ndmxml-3.0.0-master-3.0.xsd">',
    ]
    for s in sets:
        name = s["OBJECT_NAME"].replace("&", "&amp;")
        lines += [
            '  <omm id="CCSDS_OMM_VERS" version="3.0">', "    <header>",
            f"      <CREATION_DATE>{CREATED}</CREATION_DATE>",
            "      <ORIGINATOR>VANTOREL EXAMPLES</ORIGINATOR>", "    </header>", "    <body>",
            "      <segment>", "        <metadata>", f"          <OBJECT_NAME>{name}</OBJECT_NAME>",
            f"          <OBJECT_ID>{s['OBJECT_ID']}</OBJECT_ID>",
            "          <CENTER_NAME>EARTH</CENTER_NAME>", "          <REF_FRAME>TEME</REF_FRAME>",
            "          <TIME_SYSTEM>UTC</TIME_SYSTEM>",
            "          <MEAN_ELEMENT_THEORY>SGP4</MEAN_ELEMENT_THEORY>", "        </metadata>",
            "        <data>", "          <meanElements>",
        ]  # fmt: skip
        lines += [_element(key, s[key], " " * 12) for key in ORDER[2:9]]
        lines += ["          </meanElements>", "          <tleParameters>"]
        lines += [_element(key, s[key], " " * 12) for key in ORDER[9:]]
        lines += [
            "          </tleParameters>", "        </data>", "      </segment>", "    </body>",
            "  </omm>",
        ]  # fmt: skip
    lines.append("</ndm>")
    return "\n".join(lines) + "\n"


def json_text(sets: list[dict[str, str]]) -> str:
    """Numbers as JSON numbers, as one of the main providers writes them."""

    def value(key: str, text: str) -> object:
        if key in TEXTS:
            return text
        return int(text) if key in INTEGERS else float(text)

    return json.dumps([{key: value(key, s[key]) for key in ORDER} for s in sets], indent=1) + "\n"


def csv_text(sets: list[dict[str, str]]) -> str:
    rows = [",".join(ORDER)] + [",".join(s[key] for key in ORDER) for s in sets]
    return "\n".join(rows) + "\n"


def main() -> None:
    sets = sets_of_tles(os.path.join(HERE, "satellites.tle")) + [NINE_DIGITS]
    for suffix, text in (("kvn", kvn(sets)), ("xml", xml(sets)), ("json", json_text(sets)),
                         ("csv", csv_text(sets))):  # fmt: skip
        with open(os.path.join(HERE, f"satellites_omm.{suffix}"), "w") as file:
            file.write(text)


if __name__ == "__main__":
    main()
