#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The element sets are made up here, one or more for each regime the model
distinguishes (near-Earth with full and with simplified drag, deep space
without resonance, one-day and half-day resonance, near-parabolic and
decaying orbits, ephemeris type not 0, alpha-5 catalogue numbers), each
with correct checksums; a few damaged ones follow. Run it again after
changing a seed: python3 fuzz/make_seeds.py
"""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def checksum(body):
    """Digits of columns 1-68 plus one for each minus sign, modulo 10."""
    return sum(int(c) if c.isdigit() else c == "-" for c in body[:68]) % 10


def line1(
    catalog,
    designator,
    epoch,
    ndot,
    nddot,
    bstar,
    ephemeris="0",
    element=" 101",
    classification="U",
):
    body = (
        f"1 {catalog}{classification} {designator:<8} {epoch} {ndot} {nddot} "
        f"{bstar} {ephemeris} {element}"
    )
    assert len(body) == 68, body
    return body + str(checksum(body))


def line2(catalog, inclination, raan, eccentricity, arg_perigee, mean_anomaly, mean_motion, rev):
    body = (
        f"2 {catalog} {inclination} {raan} {eccentricity} {arg_perigee} "
        f"{mean_anomaly} {mean_motion}{rev}"
    )
    assert len(body) == 68, body
    return body + str(checksum(body))


# name: (line 1, line 2, minutes since epoch for the propagation target)
VALID = {
    # Low orbit, full drag terms (perigee well above 220 km).
    "leo_full_drag": (
        line1("31001", "31001A", "25172.25000000", " .00012345", " 00000-0", " 22211-3"),
        line2(
            "31001",
            " 51.6000",
            " 12.3456",
            "0005432",
            " 45.6789",
            "314.5678",
            "15.50123456",
            "12345",
        ),
        720.0,
    ),
    # Perigee near 150 km: simplified drag.
    "leo_simplified_drag": (
        line1("31002", "31002B", "25010.75000000", " .01234567", " 12345-4", " 98765-3"),
        line2(
            "31002",
            " 96.5000",
            "101.0000",
            "0031000",
            " 10.0000",
            "350.0000",
            "16.35000000",
            "   42",
        ),
        -90.0,
    ),
    # Half-day navigation orbit, eccentricity below the half-day band: deep
    # space without resonance.
    "navigation_12h": (
        line1("31003", "09012C", "24366.00000000", "-.00000050", " 00000-0", " 00000+0"),
        line2(
            "31003",
            " 55.0000",
            "200.0000",
            "0050000",
            " 30.0000",
            "330.0000",
            " 2.00560000",
            " 1234",
        ),
        10080.0,
    ),
    # Geostationary: one-day resonance, blank classification and designator.
    "geostationary": (
        line1(
            "31004", "", "57001.00000000", "-.00000150", " 00000-0", " 00000+0", classification=" "
        ),
        line2(
            "31004",
            "  0.0500",
            " 90.0000",
            "0002000",
            "270.0000",
            " 45.0000",
            " 1.00270000",
            "  100",
        ),
        14400.0,
    ),
    # Highly eccentric half-day orbit: half-day resonance.
    "molniya": (
        line1("31005", "85090A", "26100.50000000", " .00000100", " 00000-0", " 12345-3"),
        line2(
            "31005",
            " 63.4000",
            "300.0000",
            "7200000",
            "270.0000",
            " 20.0000",
            " 2.00600000",
            " 5678",
        ),
        -4321.5,
    ),
    # Transfer orbit: deep space, eccentric, outside both resonance bands.
    "transfer_orbit": (
        line1("31006", "20001B", "20123.12345678", " .00005000", " 00000-0", " 10000-2"),
        line2(
            "31006",
            " 27.0000",
            "120.0000",
            "7300000",
            "180.0000",
            "180.0000",
            " 2.27000000",
            "  321",
        ),
        2000.0,
    ),
    # Near-parabolic: eccentricity 0.99 with a low perigee, decays soon.
    "near_parabolic": (
        line1("31007", "99999Z", "01001.00000000", " .00100000", " 12345-5", " 50000-1"),
        line2(
            "31007",
            " 10.0000",
            "  0.0000",
            "9900000",
            "  0.0000",
            "  0.0000",
            " 1.50000000",
            "    1",
        ),
        100000.0,
    ),
    # Alpha-5 catalogue number, signed second derivative and B* with
    # positive exponents.
    "alpha5": (
        line1("T1234", "22100ABC", "22365.99999999", "-.00001111", "-12345+1", "-54321+2"),
        line2(
            "T1234",
            "179.9999",
            "359.9999",
            "0100000",
            "359.9999",
            "359.9999",
            "14.00000000",
            "99999",
        ),
        -1.0e6,
    ),
    # Ephemeris type 2: the model stops after line 1.
    "ephemeris_type_2": (
        line1(
            "31008", "31008A", "25172.25000000", " .00012345", " 00000-0", " 22211-3", ephemeris="2"
        ),
        line2(
            "31008",
            " 51.6000",
            " 12.3456",
            "0005432",
            " 45.6789",
            "314.5678",
            "15.50123456",
            "12345",
        ),
        0.0,
    ),
}

ISS1, ISS2, _ = VALID["leo_full_drag"]


def with_column(line, column, text, fix_checksum=True):
    """The line with `text` written from `column` on (checksum recomputed)."""
    body = line[: column - 1] + text + line[column - 1 + len(text) :]
    body = body[:69]
    if fix_checksum:
        body = body[:68] + str(checksum(body))
    return body


# name: (line 1, line 2, minutes)
BROKEN = {
    "wrong_checksum": (ISS1[:68] + str((int(ISS1[68]) + 1) % 10), ISS2, 0.0),
    "truncated_line2": (ISS1, ISS2[:40], 0.0),
    "no_line2": (ISS1, "", 0.0),
    "epoch_infinite": (with_column(ISS1, 21, "inf         "), ISS2, 0.0),
    "epoch_huge": (with_column(ISS1, 21, "999999999999"), ISS2, 0.0),
    "mean_motion_nan": (ISS1, with_column(ISS2, 53, "nan        "), 0.0),
    "mean_motion_zero": (ISS1, with_column(ISS2, 53, " 0.00000000"), 0.0),
    "raan_without_point": (ISS1, with_column(ISS2, 18, "     012"), 0.0),
    "letters_everywhere": (
        "1 ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 3,
        "2 abcdefghijklmnopqrstuvwxyz" * 3,
        float("nan"),
    ),
    "non_ascii": (with_column(ISS1, 25, "\u00b0"), ISS2, 0.0),
    "time_infinite": (ISS1, ISS2, float("inf")),
    # Far from the epoch: dozens of resonance steps (a time near the
    # bound of 1e9 minutes takes over a million, which would slow the
    # fuzzer tenfold), and a time whose half is beyond the bound too.
    "time_far": (VALID["geostationary"][0], VALID["geostationary"][1], 2.0e4),
    "time_beyond_bound": (VALID["molniya"][0], VALID["molniya"][1], -3.0e9),
}


def parse_propagate_seed(l1, l2, minutes):
    """Line buffers of 70 bytes (byte 69 becomes the terminator) and a time."""
    b1 = l1.encode("utf-8")[:69].ljust(69) + b"\n"
    b2 = l2.encode("utf-8")[:69].ljust(69) + b"\n"
    return b1 + b2 + struct.pack("<d", minutes)


def tle_text_seed(text, verify_checksum=True):
    return bytes([1 if verify_checksum else 0]) + text.encode("utf-8")


def main():
    parse_dir = HERE / "corpus" / "fuzz_parse_propagate"
    text_dir = HERE / "corpus" / "fuzz_tle_text"
    for directory in (parse_dir, text_dir):
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.iterdir():
            old.unlink()

    for name, (l1, l2, minutes) in {**VALID, **BROKEN}.items():
        (parse_dir / name).write_bytes(parse_propagate_seed(l1, l2, minutes))
        (text_dir / name).write_bytes(tle_text_seed(f"{l1}\n{l2}\n"))

    # Texts of many sets for the reader: names with and without "0 ", CR LF,
    # blank lines, a trailing name, a line 2 without its line 1.
    sets = list(VALID.items())
    named = "".join(f"{name.upper()}\n{l1}\n{l2}\n" for name, (l1, l2, _) in sets)
    (text_dir / "file_named").write_bytes(tle_text_seed(named))
    zero_named = "\r\n".join(f"0 {name}\r\n{l1}\r\n{l2}" for name, (l1, l2, _) in sets[:3])
    (text_dir / "file_zero_names_crlf").write_bytes(tle_text_seed(zero_named + "\r\n\r\n"))
    bare = "\n\n".join(f"{l1}\n{l2}" for _, (l1, l2, _) in sets[3:])
    (text_dir / "file_two_line_sets_unchecked").write_bytes(tle_text_seed(bare, False))
    (text_dir / "file_name_at_end").write_bytes(tle_text_seed(named + "LAST NAME\n"))
    (text_dir / "file_line2_alone").write_bytes(tle_text_seed(f"{ISS2}\n{ISS1}\n"))
    (text_dir / "padded_short_lines").write_bytes(
        tle_text_seed(f"{ISS1}   \t\n{ISS2.rstrip()}\r\n")
    )
    # What editors and other tools write: a UTF-8 byte-order mark, a name
    # line "0 " alone, a name with a carriage return inside, UTF-16.
    (text_dir / "file_utf8_mark").write_bytes(tle_text_seed("\ufeff" + named))
    (text_dir / "file_zero_alone").write_bytes(tle_text_seed(f"0 \n{ISS1}\n{ISS2}\n"))
    (text_dir / "file_name_carriage_return").write_bytes(
        tle_text_seed(f"ISS\rZARYA\n{ISS1}\n{ISS2}\n")
    )
    (text_dir / "file_utf16").write_bytes(b"\x01" + named.encode("utf-16"))
    write_omm_seeds(HERE / "corpus" / "fuzz_omm_text")


def write_omm_seeds(omm_dir):
    """Seeds of the fast OMM readers: a flags byte (0 JSON, 1 CSV, 2 KVN, 4 XML
    bytes, 5 XML text), then
    the first sets of the example catalogues and a few variants of their forms
    (numbers as text, escapes, a leap second, quoted CSV cells, CR LF)."""
    import json

    omm_dir.mkdir(parents=True, exist_ok=True)
    examples = HERE.parent / "examples"
    sets = json.loads((examples / "satellites_omm.json").read_text())[:2]
    csv_lines = (examples / "satellites_omm.csv").read_text().splitlines()[:3]
    as_text = [{key: str(value) for key, value in s.items()} for s in sets]
    leap = {**sets[0], "EPOCH": "2016-366T23:59:60.5", "OBJECT_NAME": "ISS \\/ \u00e9", "X": None}
    seeds = {
        "json_numbers": b"\x00" + json.dumps(sets, indent=1).encode(),
        "json_text": b"\x00" + json.dumps(as_text).encode(),
        "json_one_object_leap_second": b"\x00" + json.dumps(leap).encode(),
        "csv": b"\x01" + "\n".join(csv_lines).encode() + b"\n",
        "csv_quoted_crlf": b"\x01"
        + "\r\n".join(csv_lines[:1] + ['"ISS ""Z"", A"' + csv_lines[1][11:], ""]).encode(),
    }
    kvn = (examples / "satellites_omm.kvn").read_text()
    second = kvn.index("CCSDS_OMM_VERS", 1)
    seeds["kvn"] = b"\x02" + kvn[: kvn.index("CCSDS_OMM_VERS", second + 1)].encode()
    seeds["kvn_crlf_block"] = (
        b"\x02"
        + kvn[:second]
        .replace("\n", "\r\n")
        .replace("COMMENT Mean elements", "USER_DEFINED_START\r\nX = 1 [m]\r\nUSER_DEFINED_STOP")
        .encode()
    )
    xml = (examples / "satellites_omm.xml").read_text()
    first = xml[: xml.index("<omm", xml.index("</omm>"))] + "</ndm>\n"
    seeds["xml"] = b"\x04" + first.encode()
    seeds["xml_text_root_omm"] = (
        b"\x05" + first[first.index("<omm") : first.index("</ndm>")].encode()
    )
    for name, seed in seeds.items():
        (omm_dir / name).write_bytes(seed)


if __name__ == "__main__":
    main()
