"""Second, independent transcription of the SGP4/SDP4 orbit model in plain
Python, used as a test oracle for the compiled model.

Python floats are IEEE doubles and CPython's math functions call the same C
mathematics library as the compiled model, so evaluating every formula in the
same order and grouping gives the same doubles to the last bit. To keep that
true, this file follows these rules throughout:

- math.sin, math.cos, math.sqrt, math.atan2, math.fmod, math.pow and
  math.floor stand exactly where the model forms those functions; a power that
  the model forms with pow is never written with `**`, and a power that the
  model forms by repeated products is written as the products;
- each expression is written left to right in the order the model evaluates
  it (Python's * and / and + and - associate to the left, and unary minus
  binds tighter than *, so `-a*b` is (-a)*b as in the model);
- Python never fuses a multiply and an add.

Units follow the model: angles in radians, lengths in Earth radii, time in
minutes since the element set's epoch, mean motion in radians per minute;
positions come out in km and velocities in km/s from propagate_orbit, and in
metres and metres per second from propagate_like_driver.
"""

import math

TWO_PI = 6.283185307179586
PI = 3.141592653589793
# Earth's rotation rate, rad/min (one turn per sidereal day).
EARTH_ROTATION_RATE = 0.0043752690880113
# Largest |t| in minutes that the compiled driver propagates (about 1900
# years); beyond it, and for a non-finite t, an instant has no state.
LARGEST_PROPAGATION_MINUTES = 1.0e9


# Fields of the satellite record, in declaration order. Every field starts
# at zero (or an empty text / NUL character): the caller clears the record
# before parsing.
_RECORD_FIELDS = (
    # identification and status
    ("catalog_number", ""),
    ("epoch_year", 0),
    ("error_code", 0),
    ("operation_mode", "\0"),
    ("init_flag", "\0"),
    ("model_kind", "\0"),
    # near-Earth coefficients
    ("simple_drag", 0),
    ("lp_ay_coef", 0.0),
    ("con_3c2m1", 0.0),
    ("drag_c1", 0.0),
    ("drag_c4", 0.0),
    ("drag_c5", 0.0),
    ("drag_d2", 0.0),
    ("drag_d3", 0.0),
    ("drag_d4", 0.0),
    ("delta_m0", 0.0),
    ("eta", 0.0),
    ("argp_rate", 0.0),
    ("argp_drag_coef", 0.0),
    ("sin_m0", 0.0),
    ("t_since", 0.0),
    ("t2_coef", 0.0),
    ("t3_coef", 0.0),
    ("t4_coef", 0.0),
    ("t5_coef", 0.0),
    ("con_1mc2", 0.0),
    ("con_7c2m1", 0.0),
    ("m_rate", 0.0),
    ("raan_rate", 0.0),
    ("lp_l_coef", 0.0),
    ("m_drag_coef", 0.0),
    ("raan_drag_coef", 0.0),
    # deep-space lunar-solar and resonance terms
    ("resonance", 0),
    ("res_d2201", 0.0),
    ("res_d2211", 0.0),
    ("res_d3210", 0.0),
    ("res_d3222", 0.0),
    ("res_d4410", 0.0),
    ("res_d4422", 0.0),
    ("res_d5220", 0.0),
    ("res_d5232", 0.0),
    ("res_d5421", 0.0),
    ("res_d5433", 0.0),
    ("ds_e_rate", 0.0),
    ("res_del1", 0.0),
    ("res_del2", 0.0),
    ("res_del3", 0.0),
    ("ds_i_rate", 0.0),
    ("ds_m_rate", 0.0),
    ("ds_raan_rate", 0.0),
    ("ds_argp_rate", 0.0),
    ("lp_e3", 0.0),
    ("lp_ee2", 0.0),
    ("lp_pe", 0.0),
    ("lp_pgh", 0.0),
    ("lp_ph", 0.0),
    ("lp_pinc", 0.0),
    ("lp_pl", 0.0),
    ("sun_se2", 0.0),
    ("sun_se3", 0.0),
    ("sun_sgh2", 0.0),
    ("sun_sgh3", 0.0),
    ("sun_sgh4", 0.0),
    ("sun_sh2", 0.0),
    ("sun_sh3", 0.0),
    ("sun_si2", 0.0),
    ("sun_si3", 0.0),
    ("sun_sl2", 0.0),
    ("sun_sl3", 0.0),
    ("sun_sl4", 0.0),
    ("gmst_epoch", 0.0),
    ("res_xfact", 0.0),
    ("moon_xgh2", 0.0),
    ("moon_xgh3", 0.0),
    ("moon_xgh4", 0.0),
    ("moon_xh2", 0.0),
    ("moon_xh3", 0.0),
    ("moon_xi2", 0.0),
    ("moon_xi3", 0.0),
    ("moon_xl2", 0.0),
    ("moon_xl3", 0.0),
    ("moon_xl4", 0.0),
    ("res_lambda0", 0.0),
    ("moon_m0", 0.0),
    ("sun_m0", 0.0),
    ("res_time", 0.0),
    ("res_lambda", 0.0),
    ("res_n", 0.0),
    # element set and epoch
    ("semi_major_axis", 0.0),
    ("perigee_alt", 0.0),
    ("apogee_alt", 0.0),
    ("epoch_days", 0.0),
    ("jd_epoch", 0.0),
    ("jd_epoch_frac", 0.0),
    ("nddot", 0.0),
    ("ndot", 0.0),
    ("bstar", 0.0),
    ("inclination", 0.0),
    ("raan", 0.0),
    ("eccentricity", 0.0),
    ("arg_perigee", 0.0),
    ("mean_anomaly", 0.0),
    ("mean_motion", 0.0),
    ("classification", "\0"),
    ("intl_designator", ""),
    ("ephemeris_type", 0),
    ("element_number", 0),
    ("rev_number", 0),
    ("mean_motion_brouwer", 0.0),
    # state of the most recent propagation
    ("cur_semi_major_axis", 0.0),
    ("cur_eccentricity", 0.0),
    ("cur_inclination", 0.0),
    ("cur_raan", 0.0),
    ("cur_arg_perigee", 0.0),
    ("cur_mean_anomaly", 0.0),
    ("cur_mean_motion", 0.0),
    # gravity constants
    ("minutes_per_tu", 0.0),
    ("mu", 0.0),
    ("earth_radius_km", 0.0),
    ("ke", 0.0),
    ("j2", 0.0),
    ("j3", 0.0),
    ("j4", 0.0),
    ("j3_over_j2", 0.0),
)

_NEAR_EARTH_COEFFICIENTS = tuple(name for name, _ in _RECORD_FIELDS[7:32])
_DEEP_SPACE_DOUBLES = tuple(name for name, _ in _RECORD_FIELDS[33:89])


class SatelliteRecord:
    """One satellite's record: element set, derived coefficients,
    deep-space terms, last propagated state and gravity constants. A new
    record is cleared (every number 0, every text empty)."""

    __slots__ = tuple(name for name, _ in _RECORD_FIELDS)

    def __init__(self):
        for name, value in _RECORD_FIELDS:
            setattr(self, name, value)

    def __repr__(self):
        return "SatelliteRecord(%s)" % ", ".join(
            "%s=%r" % (name, getattr(self, name)) for name in self.__slots__
        )


# ---------------------------------------------------------------------------
# Formatted scanning with field widths.


def _scan(text, fmt):
    """Scan `text` with a scanf-like format and return the converted values
    in order; a conversion that fails ends the scan (later ones give
    nothing).

    Supports the directives the element-set reader needs: a blank skips any
    run of white space; %Nd and %Nld skip white space and read at most N
    characters of a signed decimal integer; %Nlf skips white space and reads
    at most N characters of a decimal floating-point number (sign, digits,
    point, digits, exponent); %Ns skips white space and reads at most N
    non-blank characters; %1c reads the next character, whatever it is.
    The text ends at its first NUL character.
    """
    end = text.find("\0")
    if end >= 0:
        text = text[:end]
    values = []
    pos = 0
    i = 0
    while i < len(fmt):
        f = fmt[i]
        if f.isspace():
            while pos < len(text) and text[pos].isspace():
                pos += 1
            i += 1
            continue
        if f != "%":
            if pos < len(text) and text[pos] == f:
                pos += 1
                i += 1
                continue
            return values
        i += 1
        width = 0
        while fmt[i].isdigit():
            width = width * 10 + int(fmt[i])
            i += 1
        while fmt[i] == "l":
            i += 1
        conv = fmt[i]
        i += 1
        if conv == "c":
            if pos + width > len(text):
                return values
            values.append(text[pos : pos + width])
            pos += width
            continue
        while pos < len(text) and text[pos].isspace():
            pos += 1
        limit = min(len(text), pos + width)
        if conv == "s":
            start = pos
            while pos < limit and not text[pos].isspace():
                pos += 1
            if pos == start:
                return values
            values.append(text[start:pos])
        elif conv == "d":
            start = pos
            if pos < limit and text[pos] in "+-":
                pos += 1
            digits = pos
            while pos < limit and text[pos].isdigit():
                pos += 1
            if pos == digits:
                return values
            values.append(int(text[start:pos]))
        elif conv == "f":
            start = pos
            if pos < limit and text[pos] in "+-":
                pos += 1
            mantissa_digits = 0
            while pos < limit and text[pos].isdigit():
                pos += 1
                mantissa_digits += 1
            if pos < limit and text[pos] == ".":
                pos += 1
                while pos < limit and text[pos].isdigit():
                    pos += 1
                    mantissa_digits += 1
            if mantissa_digits == 0:
                return values
            if pos < limit and text[pos] in "eE":
                mark = pos
                pos += 1
                if pos < limit and text[pos] in "+-":
                    pos += 1
                exponent_digits = pos
                while pos < limit and text[pos].isdigit():
                    pos += 1
                if pos == exponent_digits:
                    # Well-formed element sets never hold an exponent
                    # marker; keep the mantissa alone.
                    pos = mark
            values.append(float(text[start:pos]))
        else:
            raise ValueError("unsupported conversion %r" % conv)
    return values


def _assign(record, names, values):
    """Store scanned values into the record fields named, in order; the
    names without a value (a failed scan) keep what they held. Names
    starting with '_' are scratch values, returned in a dict."""
    scratch = {}
    for name, value in zip(names, values):
        if name.startswith("_"):
            scratch[name] = value
        else:
            setattr(record, name, value)
    return scratch


def _put(chars, column, value):
    chars[column - 1] = value


def _at(chars, column):
    return chars[column - 1]


# ---------------------------------------------------------------------------
# Element-set text and epoch.


def day_of_year_to_date(year, days):
    """Split a day of the year with its fraction (1.0 is January 1, 0h) into
    month, day of month, hour, minute (integers) and second (float), for the
    four-digit `year`."""
    month_lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    if year % 4 == 0:
        month_lengths[1] = 29
    whole_day = int(math.floor(days))
    month = 1
    days_before = 0
    while whole_day > days_before + month_lengths[month - 1] and month < 12:
        days_before = days_before + month_lengths[month - 1]
        month = month + 1
    day = whole_day - days_before
    hours = (days - whole_day) * 24.0
    hour = int(math.floor(hours))
    minutes = (hours - hour) * 60.0
    minute = int(math.floor(minutes))
    second = (minutes - minute) * 60.0
    return month, day, hour, minute, second


def julian_date(year, month, day, hour, minute, second):
    """Julian date of a calendar date and time of day, as a whole part
    (ending in .5) and a fraction of a day: returns (whole, fraction)."""
    whole = (
        367.0 * year
        - math.floor((year + math.floor((month + 9) / 12.0)) * 7.0 * 0.25)
        + math.floor((275 * month) / 9.0)
        + day
        + 1721013.5
    )
    fraction = ((minute * 60.0 + second) + hour * 3600.0) / 86400.0
    if math.fabs(fraction) > 1.0:
        whole_days = math.floor(fraction)
        whole = whole_days + whole
        fraction = fraction - whole_days
    return whole, fraction


_LINE1_FORMAT = "%2d %5s %1c %10s %2d %12lf %11lf %7lf %2d %7lf %2d %2d %6ld "
_LINE1_FIELDS = (
    "_line_number",
    "catalog_number",
    "classification",
    "intl_designator",
    "epoch_year",
    "epoch_days",
    "ndot",
    "nddot",
    "_nddot_exponent",
    "bstar",
    "_bstar_exponent",
    "ephemeris_type",
    "element_number",
)
_LINE2_FORMAT_NARROW = "%2d %5s %9lf %9lf %8lf %9lf %9lf %10lf %6ld \n"
_LINE2_FORMAT_WIDE = "%2d %5s %9lf %9lf %8lf %9lf %9lf %11lf %6ld \n"
_LINE2_FIELDS = (
    "_line_number",
    "catalog_number",
    "inclination",
    "raan",
    "eccentricity",
    "arg_perigee",
    "mean_anomaly",
    "mean_motion",
    "rev_number",
)


def parse_tle_lines(line1, line2, record):
    """Read the two lines of an element set into `record`, convert the
    elements to model units, compute the epoch and initialise the orbit.

    line1, line2: the text lines (str, at least 69 characters); the text is
    repaired on a copy, so that implied decimal points and exponent markers
    scan as numbers, and the repaired copies are returned.
    record: a cleared SatelliteRecord, filled in place.

    Returns (initialised, repaired_line1, repaired_line2); `initialised` is
    False when the ephemeris type is not 0 (then line 2 is not read and the
    orbit is not initialised).
    """
    l1 = list(line1)
    l2 = list(line2)
    record.error_code = 0

    for column in range(11, 17):
        if _at(l1, column) == " ":
            _put(l1, column, "_")
    if _at(l1, 45) != " ":
        _put(l1, 44, _at(l1, 45))
    _put(l1, 45, ".")
    if _at(l1, 8) == " ":
        _put(l1, 8, "U")
    if _at(l1, 10) == " ":
        _put(l1, 10, ".")
    for column in range(46, 51):
        if _at(l1, column) == " ":
            _put(l1, column, "0")
    if _at(l1, 52) == " ":
        _put(l1, 52, "0")
    if _at(l1, 54) != " ":
        _put(l1, 53, _at(l1, 54))
    _put(l1, 54, ".")
    _put(l2, 26, ".")
    for column in range(27, 34):
        if _at(l2, column) == " ":
            _put(l2, column, "0")
    if _at(l1, 63) == " ":
        _put(l1, 63, "0")
    if _at(l1, 69) == " ":
        _put(l1, 69, "0")
    text1 = "".join(l1)
    text2 = "".join(l2)

    scratch = {"_nddot_exponent": 0, "_bstar_exponent": 0}
    scratch.update(_assign(record, _LINE1_FIELDS, _scan(text1, _LINE1_FORMAT)))
    if record.ephemeris_type != 0:
        return False, text1, text2

    if _at(l2, 53) == " ":
        line2_format = _LINE2_FORMAT_NARROW
    else:
        line2_format = _LINE2_FORMAT_WIDE
    _assign(record, _LINE2_FIELDS, _scan(text2, line2_format))

    record.mean_motion = record.mean_motion / 229.1831180523293
    record.ndot = record.ndot / 330023.68999535416
    record.bstar = math.pow(10.0, scratch["_bstar_exponent"]) * record.bstar
    record.nddot = (math.pow(10.0, scratch["_nddot_exponent"]) * record.nddot) / 475234113.59331
    degrees_to_radians = 0.017453292519943295
    record.inclination = record.inclination * degrees_to_radians
    record.raan = record.raan * degrees_to_radians
    record.arg_perigee = record.arg_perigee * degrees_to_radians
    record.mean_anomaly = record.mean_anomaly * degrees_to_radians

    if record.epoch_year < 57:
        year = 2000 + record.epoch_year
    else:
        year = 1900 + record.epoch_year
    month, day, hour, minute, second = day_of_year_to_date(year, record.epoch_days)
    record.jd_epoch, record.jd_epoch_frac = julian_date(year, month, day, hour, minute, second)

    init_orbit(
        record.catalog_number,
        (record.jd_epoch_frac + record.jd_epoch) - 2433281.5,
        record.bstar,
        record.ndot,
        record.nddot,
        record.eccentricity,
        record.arg_perigee,
        record.inclination,
        record.mean_anomaly,
        record.mean_motion,
        record.raan,
        record,
    )
    return True, text1, text2


# ---------------------------------------------------------------------------
# Orbit initialisation.


def greenwich_sidereal_angle(jd):
    """Greenwich sidereal angle, rad in [0, 2pi), at the Julian date jd."""
    centuries = (jd - 2451545) / 36525
    seconds = (
        (0.093104 * centuries * centuries - 6.2e-6 * centuries * centuries * centuries)
        + 3164400184.812866 * centuries
    ) + 67310.54841
    angle = math.fmod(seconds * 0.017453292519943295 / 240, TWO_PI)
    if angle < 0.0:
        angle = angle + TWO_PI
    return angle


def init_orbit(
    catalog_text,
    epoch,
    bstar,
    ndot,
    nddot,
    eccentricity,
    arg_perigee,
    inclination,
    mean_anomaly,
    mean_motion,
    raan,
    record,
):
    """Initialise `record` for propagation from mean elements.

    epoch: days since JD 2433281.5; bstar per Earth radius; ndot rad/min^2;
    nddot rad/min^3; angles in rad; mean_motion the element set's (Kozai)
    mean motion, rad/min. Always returns True; the propagation to 0 minutes
    at the end leaves its code in record.error_code.
    """
    record.simple_drag = 0
    record.model_kind = "n"
    for name in _NEAR_EARTH_COEFFICIENTS:
        setattr(record, name, 0.0)
    record.resonance = 0
    for name in _DEEP_SPACE_DOUBLES:
        setattr(record, name, 0.0)

    # WGS-72 gravity constants.
    record.mu = 398600.8
    record.earth_radius_km = 6378.135
    record.ke = 60.0 / math.sqrt(650942.9922085947)
    record.minutes_per_tu = 1.0 / record.ke
    record.j2 = 0.001082616
    record.j3 = -2.53881e-6
    record.j4 = -1.65597e-6
    record.j3_over_j2 = -0.002345069720011528

    record.error_code = 0
    record.operation_mode = "i"
    record.catalog_number = catalog_text[:5]

    record.bstar = bstar
    record.ndot = ndot
    record.nddot = nddot
    record.eccentricity = eccentricity
    record.arg_perigee = arg_perigee
    record.inclination = inclination
    record.mean_anomaly = mean_anomaly
    record.mean_motion = mean_motion
    record.raan = raan

    record.cur_mean_motion = 0.0
    record.cur_mean_anomaly = 0.0
    record.cur_raan = 0.0
    record.cur_inclination = 0.0
    record.cur_eccentricity = 0.0
    record.cur_semi_major_axis = 0.0

    radius = record.earth_radius_km
    ke = record.ke
    j2 = record.j2
    j4 = record.j4
    j3_over_j2 = record.j3_over_j2

    # Atmosphere of the standard case: density reference 78 km above the
    # surface, fall-off over the 42 km up to 120 km.
    density_radius_std = 78 / radius + 1
    x = 42 / radius
    q_std = ((x * x) * x) * x

    record.init_flag = "y"
    record.t_since = 0.0

    # Epoch quantities and the un-Kozai mean motion.
    ecc_sq = eccentricity * eccentricity
    beta_sq = 1 - ecc_sq
    beta = math.sqrt(beta_sq)
    cos_i = math.cos(inclination)
    cos_i_sq = cos_i * cos_i
    a1 = math.pow(ke / mean_motion, 0.6666666666666666)
    d1 = (3 * cos_i_sq - 1) * (0.75 * j2) / (beta_sq * beta)
    delta1 = d1 / (a1 * a1)
    a0 = a1 * ((1 - delta1 * delta1) - delta1 * (134 * delta1 * delta1 / 81 + 0.3333333333333333))
    delta0 = d1 / (a0 * a0)
    n_brouwer = mean_motion / (1 + delta0)
    record.mean_motion_brouwer = n_brouwer
    a_brouwer = math.pow(ke / n_brouwer, 0.6666666666666666)
    sin_i = math.sin(inclination)
    record.model_kind = "n"
    kappa = 1 - 5 * cos_i_sq
    record.con_3c2m1 = -kappa - cos_i_sq - cos_i_sq
    semi_latus = a_brouwer * beta_sq
    semi_latus_sq = semi_latus * semi_latus
    perigee_radius = a_brouwer * (1 - eccentricity)

    record.gmst_epoch = greenwich_sidereal_angle(epoch + 2433281.5)

    a = math.pow(n_brouwer * record.minutes_per_tu, -0.6666666666666666)
    record.semi_major_axis = a
    record.apogee_alt = a * (1 + eccentricity) - 1
    record.perigee_alt = a * (1 - eccentricity) - 1
    record.error_code = 0

    if beta_sq >= 0.0 or n_brouwer >= 0.0:
        record.simple_drag = 0
        if perigee_radius < 220 / radius + 1:
            record.simple_drag = 1

        perigee_height_km = (perigee_radius - 1) * radius
        density_radius = density_radius_std
        q = q_std
        if perigee_height_km < 156:
            s_star = perigee_height_km - 78
            if perigee_height_km < 98:
                s_star = 20
            x = (120 - s_star) / radius
            q = ((x * x) * x) * x
            density_radius = s_star / radius + 1

        inv_p_sq = 1 / semi_latus_sq
        xi = 1 / (a_brouwer - density_radius)
        eta = eccentricity * a_brouwer * xi
        record.eta = eta
        eta_sq = eta * eta
        e_eta = eccentricity * eta
        psi_sq = math.fabs(1 - eta_sq)
        coef = q * math.pow(xi, 4.0)
        coef1 = coef / math.pow(psi_sq, 3.5)

        con_3c2m1 = record.con_3c2m1
        c2 = (
            coef1
            * n_brouwer
            * (
                a_brouwer * (1 + 1.5 * eta_sq + e_eta * (4 + eta_sq))
                + 0.375 * j2 * xi / psi_sq * con_3c2m1 * (8 + 3 * eta_sq * (8 + eta_sq))
            )
        )
        c1 = bstar * c2
        record.drag_c1 = c1
        if eccentricity > 1.0e-4:
            c3 = -2 * coef * xi * j3_over_j2 * n_brouwer * sin_i / eccentricity
        else:
            c3 = 0.0

        record.con_1mc2 = 1 - cos_i_sq

        record.drag_c4 = (
            2
            * n_brouwer
            * coef1
            * a_brouwer
            * beta_sq
            * (
                eta * (2 + 0.5 * eta_sq)
                + eccentricity * (0.5 + 2 * eta_sq)
                - j2
                * xi
                / (a_brouwer * psi_sq)
                * (
                    -3 * con_3c2m1 * (1 - 2 * e_eta + eta_sq * (1.5 - 0.5 * e_eta))
                    + 0.75
                    * (1 - cos_i_sq)
                    * (2 * eta_sq - e_eta * (1 + eta_sq))
                    * math.cos(2 * arg_perigee)
                )
            )
        )
        record.drag_c5 = (
            2 * coef1 * a_brouwer * beta_sq * (1 + 2.75 * (eta_sq + e_eta) + e_eta * eta_sq)
        )

        cos_i_4 = cos_i_sq * cos_i_sq
        k1 = 1.5 * j2 * inv_p_sq * n_brouwer
        k2 = 0.5 * k1 * j2 * inv_p_sq
        k3 = -0.46875 * j4 * inv_p_sq * inv_p_sq * n_brouwer
        record.m_rate = (
            n_brouwer
            + 0.5 * k1 * beta * con_3c2m1
            + 0.0625 * k2 * beta * (13 - 78 * cos_i_sq + 137 * cos_i_4)
        )
        record.argp_rate = (
            -0.5 * k1 * kappa
            + 0.0625 * k2 * (7 - 114 * cos_i_sq + 395 * cos_i_4)
            + k3 * (3 - 36 * cos_i_sq + 49 * cos_i_4)
        )
        h1 = -k1 * cos_i
        record.raan_rate = (
            h1 + (0.5 * k2 * (4 - 19 * cos_i_sq) + 2 * k3 * (3 - 7 * cos_i_sq)) * cos_i
        )
        perigee_longitude_rate = record.argp_rate + record.raan_rate

        record.argp_drag_coef = bstar * c3 * math.cos(arg_perigee)
        if eccentricity > 1.0e-4:
            record.m_drag_coef = -0.6666666666666666 * coef * bstar / e_eta
        else:
            record.m_drag_coef = 0.0
        record.raan_drag_coef = 3.5 * beta_sq * h1 * c1
        record.t2_coef = 1.5 * c1
        x_l = -0.25 * j3_over_j2 * sin_i * (3 + 5 * cos_i)
        if math.fabs(1 + cos_i) > 1.5e-12:
            record.lp_l_coef = x_l / (1 + cos_i)
        else:
            record.lp_l_coef = x_l / 1.5e-12
        record.lp_ay_coef = -0.5 * j3_over_j2 * sin_i
        y = 1 + eta * math.cos(mean_anomaly)
        record.delta_m0 = (y * y) * y
        record.sin_m0 = math.sin(mean_anomaly)
        record.con_7c2m1 = 7 * cos_i_sq - 1

        if TWO_PI / n_brouwer >= 225.0:
            record.model_kind = "d"
            record.simple_drag = 1
            common = deep_space_common(
                epoch,
                record.eccentricity,
                record.arg_perigee,
                0.0,
                record.inclination,
                record.raan,
                n_brouwer,
            )
            for field, key in _COMMON_TO_RECORD:
                setattr(record, field, common[key])
            c = common
            res = deep_space_init(
                ke,
                c["cos_i"],
                c["e_sq"],
                record.arg_perigee,
                c["s1"],
                c["s2"],
                c["s3"],
                c["s4"],
                c["s5"],
                c["sin_i"],
                c["ss1"],
                c["ss2"],
                c["ss3"],
                c["ss4"],
                c["ss5"],
                c["sz1"],
                c["sz3"],
                c["sz11"],
                c["sz13"],
                c["sz21"],
                c["sz23"],
                c["sz31"],
                c["sz33"],
                record.t_since,
                0.0,
                record.gmst_epoch,
                record.mean_anomaly,
                record.m_rate,
                n_brouwer,
                record.raan,
                record.raan_rate,
                perigee_longitude_rate,
                c["z1"],
                c["z3"],
                c["z11"],
                c["z13"],
                c["z21"],
                c["z23"],
                c["z31"],
                c["z33"],
                record.eccentricity,
                ecc_sq,
                c["e_m"],
                0.0,
                record.inclination,
                0.0,
                c["n_m"],
                0.0,
            )
            for field, key in _INIT_TO_RECORD:
                if key in res:
                    setattr(record, field, res[key])

        if record.simple_drag != 1:
            c1_sq = c1 * c1
            d2 = 4 * a_brouwer * xi * c1_sq
            record.drag_d2 = d2
            tau = d2 * xi * c1 / 3
            d3 = (17 * a_brouwer + density_radius) * tau
            record.drag_d3 = d3
            d4 = 0.5 * tau * a_brouwer * xi * (221 * a_brouwer + 31 * density_radius) * c1
            record.drag_d4 = d4
            record.t3_coef = d2 + 2 * c1_sq
            record.t4_coef = 0.25 * (3 * d3 + c1 * (12 * d2 + 10 * c1_sq))
            record.t5_coef = 0.2 * (
                3 * d4 + 12 * c1 * d3 + 6 * d2 * d2 + 15 * c1_sq * (2 * d2 + c1_sq)
            )

    propagate_orbit(record, 0.0)
    record.init_flag = "n"
    return True


_COMMON_TO_RECORD = (
    ("lp_e3", "e3"),
    ("lp_ee2", "ee2"),
    ("lp_pe", "p_e"),
    ("lp_pgh", "p_gh"),
    ("lp_ph", "p_h"),
    ("lp_pinc", "p_i"),
    ("lp_pl", "p_l"),
    ("sun_se2", "se2"),
    ("sun_se3", "se3"),
    ("sun_sgh2", "sgh2"),
    ("sun_sgh3", "sgh3"),
    ("sun_sgh4", "sgh4"),
    ("sun_sh2", "sh2"),
    ("sun_sh3", "sh3"),
    ("sun_si2", "si2"),
    ("sun_si3", "si3"),
    ("sun_sl2", "sl2"),
    ("sun_sl3", "sl3"),
    ("sun_sl4", "sl4"),
    ("moon_xgh2", "xgh2"),
    ("moon_xgh3", "xgh3"),
    ("moon_xgh4", "xgh4"),
    ("moon_xh2", "xh2"),
    ("moon_xh3", "xh3"),
    ("moon_xi2", "xi2"),
    ("moon_xi3", "xi3"),
    ("moon_xl2", "xl2"),
    ("moon_xl3", "xl3"),
    ("moon_xl4", "xl4"),
    ("moon_m0", "moon_m0"),
    ("sun_m0", "sun_m0"),
)

_INIT_TO_RECORD = (
    ("resonance", "resonance"),
    ("res_time", "t_r"),
    ("res_d2201", "d2201"),
    ("res_d2211", "d2211"),
    ("res_d3210", "d3210"),
    ("res_d3222", "d3222"),
    ("res_d4410", "d4410"),
    ("res_d4422", "d4422"),
    ("res_d5220", "d5220"),
    ("res_d5232", "d5232"),
    ("res_d5421", "d5421"),
    ("res_d5433", "d5433"),
    ("ds_e_rate", "e_rate"),
    ("ds_i_rate", "i_rate"),
    ("ds_m_rate", "m_rate_ls"),
    ("ds_raan_rate", "node_rate_ls"),
    ("ds_argp_rate", "argp_rate_ls"),
    ("res_del1", "del1"),
    ("res_del2", "del2"),
    ("res_del3", "del3"),
    ("res_xfact", "x_f"),
    ("res_lambda0", "lambda0"),
    ("res_lambda", "lambda_r"),
    ("res_n", "n_r"),
)


# ---------------------------------------------------------------------------
# Deep-space common terms.


def _body_terms(
    cg,
    sg,
    c_incl,
    s_incl,
    ch,
    sh,
    coefficient,
    cos_i,
    sin_i,
    cos_argp,
    sin_argp,
    e,
    e_sq,
    beta_sq,
    beta,
    n,
):
    """Projection of one perturbing body (Sun or Moon) onto the satellite's
    orbit: the s- and z-coefficients of that body, as a dict."""
    a1 = cg * ch + sg * c_incl * sh
    a3 = -sg * ch + cg * c_incl * sh
    a7 = -cg * sh + sg * c_incl * ch
    a8 = sg * s_incl
    a9 = sg * sh + cg * c_incl * ch
    a10 = cg * s_incl
    a2 = cos_i * a7 + sin_i * a8
    a4 = cos_i * a9 + sin_i * a10
    a5 = -sin_i * a7 + cos_i * a8
    a6 = -sin_i * a9 + cos_i * a10

    x1 = a1 * cos_argp + a2 * sin_argp
    x2 = a3 * cos_argp + a4 * sin_argp
    x3 = -a1 * sin_argp + a2 * cos_argp
    x4 = -a3 * sin_argp + a4 * cos_argp
    x5 = a5 * sin_argp
    x6 = a6 * sin_argp
    x7 = a5 * cos_argp
    x8 = a6 * cos_argp

    z31 = 12 * x1 * x1 - 3 * x3 * x3
    z32 = 24 * x1 * x2 - 6 * x3 * x4
    z33 = 12 * x2 * x2 - 3 * x4 * x4
    z1 = 3 * (a1 * a1 + a2 * a2) + z31 * e_sq
    z2 = 6 * (a1 * a3 + a2 * a4) + z32 * e_sq
    z3 = 3 * (a3 * a3 + a4 * a4) + z33 * e_sq
    z11 = -6 * a1 * a5 + e_sq * (-24 * x1 * x7 - 6 * x3 * x5)
    z12 = -6 * (a1 * a6 + a3 * a5) + e_sq * (-24 * (x2 * x7 + x1 * x8) - 6 * (x3 * x6 + x4 * x5))
    z13 = -6 * a3 * a6 + e_sq * (-24 * x2 * x8 - 6 * x4 * x6)
    z21 = 6 * a2 * a5 + e_sq * (24 * x1 * x5 - 6 * x3 * x7)
    z22 = 6 * (a4 * a5 + a2 * a6) + e_sq * (24 * (x2 * x5 + x1 * x6) - 6 * (x4 * x7 + x3 * x8))
    z23 = 6 * a4 * a6 + e_sq * (24 * x2 * x6 - 6 * x4 * x8)
    z1 = z1 + z1 + beta_sq * z31
    z2 = z2 + z2 + beta_sq * z32
    z3 = z3 + z3 + beta_sq * z33

    s3 = coefficient * (1 / n)
    s2 = -0.5 * s3 / beta
    s4 = s3 * beta
    s1 = -15 * e * s4
    s5 = x1 * x3 + x2 * x4
    s6 = x2 * x3 + x1 * x4
    s7 = x2 * x4 - x1 * x3
    return {
        "s1": s1,
        "s2": s2,
        "s3": s3,
        "s4": s4,
        "s5": s5,
        "s6": s6,
        "s7": s7,
        "z1": z1,
        "z2": z2,
        "z3": z3,
        "z11": z11,
        "z12": z12,
        "z13": z13,
        "z21": z21,
        "z22": z22,
        "z23": z23,
        "z31": z31,
        "z32": z32,
        "z33": z33,
    }


def deep_space_common(
    epoch, eccentricity, arg_perigee, time_offset, inclination, raan, mean_motion
):
    """Lunar and solar terms shared by the deep-space model.

    epoch: days since JD 2433281.5; time_offset: minutes; angles in rad;
    mean_motion rad/min. Returns a dict of the results under their usual
    symbols: sin_node, cos_node, sin_i, cos_i, sin_argp, cos_argp, day, e3, ee2, e_m,
    e_sq, gamma, p_e, p_gh, p_h, p_i, p_l, beta, se2 ... sl4, s1-s7,
    ss1-ss7, sz1-sz33, xgh2 ... xl4, n_m, z1-z33, moon_m0, sun_m0.
    """
    sun_ecc = 0.01675
    moon_ecc = 0.0549
    sun_coef = 2.9864797e-6
    moon_coef = 4.7968065e-7
    sin_obliquity = 0.39785416
    cos_obliquity = 0.91744867
    cos_sun_perigee = 0.1945905
    sin_sun_perigee = -0.98088458

    n_m = mean_motion
    e_m = eccentricity
    sin_node = math.sin(raan)
    cos_node = math.cos(raan)
    sin_argp = math.sin(arg_perigee)
    cos_argp = math.cos(arg_perigee)
    sin_i = math.sin(inclination)
    cos_i = math.cos(inclination)
    e_sq = e_m * e_m
    beta_sq = 1 - e_sq
    beta = math.sqrt(beta_sq)

    p_e = 0.0
    p_i = 0.0
    p_l = 0.0
    p_gh = 0.0
    p_h = 0.0
    day = epoch + 18261.5 + time_offset / 1440.0

    moon_node = math.fmod(4.523602 - day * 0.00092422029, TWO_PI)
    sin_moon_node = math.sin(moon_node)
    cos_moon_node = math.cos(moon_node)
    cos_moon_incl = 0.91375164 - cos_moon_node * 0.03568096
    sin_moon_incl = math.sqrt(1 - cos_moon_incl * cos_moon_incl)
    sin_h = sin_moon_node * 0.089683511 / sin_moon_incl
    cos_h = math.sqrt(1 - sin_h * sin_h)
    gamma = day * 0.001944368 + 5.8351514
    g = math.atan2(
        sin_moon_node * 0.39785416 / sin_moon_incl,
        sin_h * 0.91744867 * sin_moon_node + cos_h * cos_moon_node,
    )
    g = g + gamma - moon_node
    cos_moon_perigee = math.cos(g)
    sin_moon_perigee = math.sin(g)

    common = dict(
        cos_i=cos_i,
        sin_i=sin_i,
        cos_argp=cos_argp,
        sin_argp=sin_argp,
        e=e_m,
        e_sq=e_sq,
        beta_sq=beta_sq,
        beta=beta,
        n=n_m,
    )
    sun = _body_terms(
        cos_sun_perigee,
        sin_sun_perigee,
        cos_obliquity,
        sin_obliquity,
        cos_node,
        sin_node,
        sun_coef,
        **common,
    )
    moon = _body_terms(
        cos_moon_perigee,
        sin_moon_perigee,
        cos_moon_incl,
        sin_moon_incl,
        cos_h * cos_node + sin_h * sin_node,
        sin_node * cos_h - cos_node * sin_h,
        moon_coef,
        **common,
    )

    moon_m0 = math.fmod(4.7199672 + 0.2299715 * day - gamma, TWO_PI)
    sun_m0 = math.fmod(6.2565837 + 0.017201977 * day, TWO_PI)

    ss1, ss2, ss3, ss4 = sun["s1"], sun["s2"], sun["s3"], sun["s4"]
    ss6, ss7 = sun["s6"], sun["s7"]
    out = {
        "sin_node": sin_node,
        "cos_node": cos_node,
        "sin_i": sin_i,
        "cos_i": cos_i,
        "sin_argp": sin_argp,
        "cos_argp": cos_argp,
        "day": day,
        "e_m": e_m,
        "e_sq": e_sq,
        "gamma": gamma,
        "p_e": p_e,
        "p_gh": p_gh,
        "p_h": p_h,
        "p_i": p_i,
        "p_l": p_l,
        "beta": beta,
        "n_m": n_m,
        "moon_m0": moon_m0,
        "sun_m0": sun_m0,
        "se2": 2 * ss1 * ss6,
        "se3": 2 * ss1 * ss7,
        "si2": 2 * ss2 * sun["z12"],
        "si3": 2 * ss2 * (sun["z13"] - sun["z11"]),
        "sl2": -2 * ss3 * sun["z2"],
        "sl3": -2 * ss3 * (sun["z3"] - sun["z1"]),
        "sl4": -2 * ss3 * (-21 - 9 * e_sq) * sun_ecc,
        "sgh2": 2 * ss4 * sun["z32"],
        "sgh3": 2 * ss4 * (sun["z33"] - sun["z31"]),
        "sgh4": -18 * ss4 * sun_ecc,
        "sh2": -2 * ss2 * sun["z22"],
        "sh3": -2 * ss2 * (sun["z23"] - sun["z21"]),
    }
    s1, s2, s3, s4 = moon["s1"], moon["s2"], moon["s3"], moon["s4"]
    out.update(
        {
            "ee2": 2 * s1 * moon["s6"],
            "e3": 2 * s1 * moon["s7"],
            "xi2": 2 * s2 * moon["z12"],
            "xi3": 2 * s2 * (moon["z13"] - moon["z11"]),
            "xl2": -2 * s3 * moon["z2"],
            "xl3": -2 * s3 * (moon["z3"] - moon["z1"]),
            "xl4": -2 * s3 * (-21 - 9 * e_sq) * moon_ecc,
            "xgh2": 2 * s4 * moon["z32"],
            "xgh3": 2 * s4 * (moon["z33"] - moon["z31"]),
            "xgh4": -18 * s4 * moon_ecc,
            "xh2": -2 * s2 * moon["z22"],
            "xh3": -2 * s2 * (moon["z23"] - moon["z21"]),
        }
    )
    for key, value in sun.items():
        out["s" + key] = value
    out.update(moon)
    return out


# ---------------------------------------------------------------------------
# Deep-space resonance initialisation.


def _poly(c0, c1, c2, c3, e, e2, e3):
    return c0 + c1 * e + c2 * e2 + c3 * e3


def deep_space_init(
    ke,
    cos_i,
    e_sq,
    argp0,
    s1,
    s2,
    s3,
    s4,
    s5,
    sin_i,
    ss1,
    ss2,
    ss3,
    ss4,
    ss5,
    sz1,
    sz3,
    sz11,
    sz13,
    sz21,
    sz23,
    sz31,
    sz33,
    t,
    tc,
    gmst,
    m0,
    m_rate,
    n0,
    node0,
    node_rate,
    perigee_longitude_rate,
    z1,
    z3,
    z11,
    z13,
    z21,
    z23,
    z31,
    z33,
    e0,
    e0_sq,
    e_m,
    argp_m,
    incl_m,
    m_m,
    n_m,
    node_m,
):
    """Lunar-solar secular rates, resonance class and resonance terms of a
    deep-space orbit, and the start of the resonance integrator.

    Returns a dict: resonance (0 none, 1 one-day, 2 half-day), e_rate, i_rate, m_rate_ls,
    n_rate, node_rate_ls, argp_rate_ls, the advanced elements e_m, argp_m, incl_m, m_m, node_m,
    and for a resonant orbit d2201 ... d5433 or del1-del3, x_f, lambda0,
    lambda_r, n_r, t_r and n_m.
    """
    q22 = 1.7891679e-6
    q31 = 2.1460748e-6
    q33 = 2.2123015e-7
    r44 = 7.3636953e-9
    r54 = 2.1765803e-9
    r32 = 3.7393792e-7
    r52 = 1.1428639e-7
    rotation = EARTH_ROTATION_RATE
    sun_rate = 1.19459e-5
    moon_rate = 0.00015835218

    resonance = 0
    if n_m < 0.0052359877 and n_m > 0.0034906585:
        resonance = 1
    if n_m >= 0.00826 and n_m <= 0.00924 and e_m >= 0.5:
        resonance = 2

    s_e = ss1 * sun_rate * ss5
    s_i = ss2 * sun_rate * (sz11 + sz13)
    s_l = -sun_rate * ss3 * (sz1 + sz3 - 14.0 - 6.0 * e_sq)
    s_gh = ss4 * sun_rate * (sz31 + sz33 - 6.0)
    s_h = -sun_rate * ss2 * (sz21 + sz23)
    if incl_m < 0.052359877 or incl_m > 3.0892327765897933:
        s_h = 0.0
    if sin_i != 0.0:
        s_h = s_h / sin_i
    s_g = s_gh - cos_i * s_h

    e_rate = s_e + s1 * moon_rate * s5
    i_rate = s_i + s2 * moon_rate * (z11 + z13)
    m_rate_ls = s_l - moon_rate * s3 * (z1 + z3 - 14.0 - 6.0 * e_sq)
    l_gh = s4 * moon_rate * (z31 + z33 - 6.0)
    l_h = -moon_rate * s2 * (z21 + z23)
    if incl_m < 0.052359877 or incl_m > 3.0892327765897933:
        l_h = 0.0
    argp_rate_ls = s_g + l_gh
    node_rate_ls = s_h
    if sin_i != 0.0:
        argp_rate_ls = argp_rate_ls - cos_i / sin_i * l_h
        node_rate_ls = node_rate_ls + l_h / sin_i
    n_rate = 0.0

    theta = math.fmod(gmst + tc * rotation, TWO_PI)
    e_m = e_m + e_rate * t
    incl_m = incl_m + i_rate * t
    argp_m = argp_m + argp_rate_ls * t
    node_m = node_m + node_rate_ls * t
    m_m = m_m + m_rate_ls * t

    out = {
        "resonance": resonance,
        "e_rate": e_rate,
        "i_rate": i_rate,
        "m_rate_ls": m_rate_ls,
        "n_rate": n_rate,
        "node_rate_ls": node_rate_ls,
        "argp_rate_ls": argp_rate_ls,
        "e_m": e_m,
        "argp_m": argp_m,
        "incl_m": incl_m,
        "m_m": m_m,
        "node_m": node_m,
        "n_m": n_m,
    }
    if resonance == 0:
        return out

    a_n = math.pow(n_m / ke, 0.6666666666666666)

    if resonance == 2:
        e = e0
        e2 = e0_sq
        e3 = e * e2
        g201 = -0.306 - (e - 0.64) * 0.440
        if e <= 0.65:
            g211 = 3.616 + -13.247 * e + 16.29 * e2
            g310 = _poly(-19.302, 117.39, -228.419, 156.591, e, e2, e3)
            g322 = _poly(-18.9068, 109.7927, -214.6334, 146.5816, e, e2, e3)
            g410 = _poly(-41.122, 242.694, -471.094, 313.953, e, e2, e3)
            g422 = _poly(-146.407, 841.88, -1629.014, 1083.435, e, e2, e3)
            g520 = _poly(-532.114, 3017.977, -5740.032, 3708.276, e, e2, e3)
        else:
            g211 = _poly(-72.099, 331.819, -508.738, 266.724, e, e2, e3)
            g310 = _poly(-346.844, 1582.851, -2415.925, 1246.113, e, e2, e3)
            g322 = _poly(-342.585, 1554.908, -2366.899, 1215.972, e, e2, e3)
            g410 = _poly(-1052.797, 4758.686, -7193.992, 3651.957, e, e2, e3)
            g422 = _poly(-3581.69, 16178.11, -24462.77, 12422.52, e, e2, e3)
            if e > 0.715:
                g520 = _poly(-5149.66, 29936.92, -54087.36, 31324.56, e, e2, e3)
            else:
                g520 = 1464.74 + -4664.75 * e + 3763.64 * e2
        if e < 0.7:
            g533 = _poly(-919.2277, 4988.61, -9064.77, 5542.21, e, e2, e3)
            g521 = _poly(-822.71072, 4568.6173, -8491.4146, 5337.524, e, e2, e3)
            g532 = _poly(-853.666, 4690.25, -8624.77, 5341.4, e, e2, e3)
        else:
            g533 = _poly(-37995.78, 161616.52, -229838.2, 109377.94, e, e2, e3)
            g521 = _poly(-51752.104, 218913.95, -309468.16, 146349.42, e, e2, e3)
            g532 = _poly(-40023.88, 170470.89, -242699.48, 115605.82, e, e2, e3)

        cos_i_sq = cos_i * cos_i
        sin_i_sq = sin_i * sin_i
        f220 = 0.75 * (1 + 2 * cos_i + cos_i_sq)
        f221 = 1.5 * sin_i_sq
        f321 = 1.875 * sin_i * (1 - 2 * cos_i - 3 * cos_i_sq)
        f322 = -1.875 * sin_i * (1 + 2 * cos_i - 3 * cos_i_sq)
        f441 = 35 * sin_i_sq * f220
        f442 = 39.375 * sin_i_sq * sin_i_sq
        f522 = (
            9.84375
            * sin_i
            * (
                sin_i_sq * (1 - 2 * cos_i - 5 * cos_i_sq)
                + 0.33333333 * (-2 + 4 * cos_i + 6 * cos_i_sq)
            )
        )
        f523 = sin_i * (
            4.92187512 * sin_i_sq * (-2 - 4 * cos_i + 10 * cos_i_sq)
            + 6.56250012 * (1 + 2 * cos_i - 3 * cos_i_sq)
        )
        f542 = 29.53125 * sin_i * (2 - 8 * cos_i + cos_i_sq * (-12 + 8 * cos_i + 10 * cos_i_sq))
        f543 = 29.53125 * sin_i * (-2 - 8 * cos_i + cos_i_sq * (12 + 8 * cos_i - 10 * cos_i_sq))

        t1 = 3 * (n_m * n_m) * (a_n * a_n)
        t_coef = t1 * q22
        out["d2201"] = t_coef * f220 * g201
        out["d2211"] = t_coef * f221 * g211
        t1 = t1 * a_n
        t_coef = t1 * r32
        out["d3210"] = t_coef * f321 * g310
        out["d3222"] = t_coef * f322 * g322
        t1 = t1 * a_n
        t_coef = 2 * t1 * r44
        out["d4410"] = t_coef * f441 * g410
        out["d4422"] = t_coef * f442 * g422
        t1 = t1 * a_n
        t_coef = t1 * r52
        out["d5220"] = t_coef * f522 * g520
        out["d5232"] = t_coef * f523 * g532
        t_coef = 2 * t1 * r54
        out["d5421"] = t_coef * f542 * g521
        out["d5433"] = t_coef * f543 * g533
        lambda0 = math.fmod(m0 + node0 + node0 - theta - theta, TWO_PI)
        x_f = m_rate + m_rate_ls + 2 * (node_rate + node_rate_ls - rotation) - n0
    else:
        g200 = 1 + e_sq * (-2.5 + 0.8125 * e_sq)
        g310 = 1 + 2 * e_sq
        g300 = 1 + e_sq * (-6 + 6.60937 * e_sq)
        f220 = 0.75 * (1 + cos_i) * (1 + cos_i)
        f311 = 0.9375 * sin_i * sin_i * (1 + 3 * cos_i) - 0.75 * (1 + cos_i)
        c = 1 + cos_i
        f330 = 1.875 * c * c * c
        delta = 3 * n_m * n_m * a_n * a_n
        out["del2"] = 2 * delta * f220 * g200 * q22
        out["del3"] = 3 * delta * f330 * g300 * q33 * a_n
        out["del1"] = delta * f311 * g310 * q31 * a_n
        lambda0 = math.fmod(m0 + node0 + argp0 - theta, TWO_PI)
        x_f = (
            m_rate
            + perigee_longitude_rate
            - rotation
            + m_rate_ls
            + argp_rate_ls
            + node_rate_ls
            - n0
        )

    out["lambda0"] = lambda0
    out["x_f"] = x_f
    out["lambda_r"] = lambda0
    out["n_r"] = n0
    out["t_r"] = 0.0
    out["n_m"] = n0 + n_rate
    return out


# ---------------------------------------------------------------------------
# Deep-space secular terms and resonance integration.


def deep_space_secular(record, t, tc, e, argp, incl, m, node, n):
    """Apply the lunar-solar secular rates at t minutes and, for a resonant
    orbit, integrate the resonance from the epoch (or from the integrator
    state kept in the record) on the 720-minute grid.

    t: minutes since epoch; tc: minutes at which the sidereal angle is
    taken. e, argp, incl, m, node, n: the mean elements after the
    secular gravity and drag update. Returns the updated
    (e, argp, incl, m, node, n); record.res_time, res_lambda and
    res_n are advanced in place.
    """
    q1 = 0.13130908
    q2 = 2.8843198
    q3 = 0.37448087
    g22 = 5.7686396
    g32 = 0.95240898
    g44 = 1.8014998
    g52 = 1.050833
    g54 = 4.4108898
    half_step_sq = 259200.0

    theta = math.fmod(tc * EARTH_ROTATION_RATE + record.gmst_epoch, TWO_PI)
    e = e + record.ds_e_rate * t
    incl = incl + record.ds_i_rate * t
    argp = argp + record.ds_argp_rate * t
    node = node + record.ds_raan_rate * t
    m = m + record.ds_m_rate * t

    resonance = record.resonance
    if resonance == 0:
        return e, argp, incl, m, node, n

    n0 = record.mean_motion_brouwer
    if (
        record.res_time == 0.0
        or record.res_time * t <= 0.0
        or math.fabs(record.res_time) > math.fabs(t)
    ):
        record.res_time = 0.0
        record.res_n = n0
        record.res_lambda = record.res_lambda0
    step = 720.0 if t > 0.0 else -720.0

    r = record
    while True:
        lam = r.res_lambda
        nu = r.res_n
        tau = r.res_time
        if resonance == 1:
            n_dot = (
                r.res_del1 * math.sin(lam - q1)
                + r.res_del2 * math.sin(2 * (lam - q2))
                + r.res_del3 * math.sin(3 * (lam - q3))
            )
            lam_dot = nu + r.res_xfact
            n_ddot = (
                r.res_del1 * math.cos(lam - q1)
                + 2 * r.res_del2 * math.cos(2 * (lam - q2))
                + 3 * r.res_del3 * math.cos(3 * (lam - q3))
            ) * lam_dot
        else:
            omega_i = r.arg_perigee + r.argp_rate * tau
            omega_i2 = 2 * omega_i
            lam2 = 2 * lam
            n_dot = (
                r.res_d2201 * math.sin(omega_i2 + lam - g22)
                + r.res_d2211 * math.sin(lam - g22)
                + r.res_d3210 * math.sin(omega_i + lam - g32)
                + r.res_d3222 * math.sin(-omega_i + lam - g32)
                + r.res_d4410 * math.sin(omega_i2 + lam2 - g44)
                + r.res_d4422 * math.sin(lam2 - g44)
                + r.res_d5220 * math.sin(omega_i + lam - g52)
                + r.res_d5232 * math.sin(-omega_i + lam - g52)
                + r.res_d5421 * math.sin(omega_i + lam2 - g54)
                + r.res_d5433 * math.sin(-omega_i + lam2 - g54)
            )
            lam_dot = nu + r.res_xfact
            n_ddot = (
                r.res_d2201 * math.cos(omega_i2 + lam - g22)
                + r.res_d2211 * math.cos(lam - g22)
                + r.res_d3210 * math.cos(omega_i + lam - g32)
                + r.res_d3222 * math.cos(-omega_i + lam - g32)
                + r.res_d5220 * math.cos(omega_i + lam - g52)
                + r.res_d5232 * math.cos(-omega_i + lam - g52)
                + 2
                * (
                    r.res_d4410 * math.cos(omega_i2 + lam2 - g44)
                    + r.res_d4422 * math.cos(lam2 - g44)
                    + r.res_d5421 * math.cos(omega_i + lam2 - g54)
                    + r.res_d5433 * math.cos(-omega_i + lam2 - g54)
                )
            ) * lam_dot
        if math.fabs(t - tau) >= 720.0:
            r.res_lambda = (lam + lam_dot * step) + n_dot * half_step_sq
            r.res_n = (nu + n_dot * step) + n_ddot * half_step_sq
            r.res_time = tau + step
        else:
            ft = t - tau
            break

    nn = (nu + n_dot * ft) + ((n_ddot * ft) * ft) * 0.5
    lam_t = (lam + lam_dot * ft) + ((n_dot * ft) * ft) * 0.5
    if resonance == 1:
        m = lam_t - node - argp + theta
    else:
        m = lam_t - 2 * node + 2 * theta
    delta_n = nn - n0
    n = n0 + delta_n
    return e, argp, incl, m, node, n


# ---------------------------------------------------------------------------
# Lunar-solar periodic perturbations.


def deep_space_periodics(record, t, e_p, incl_p, node_p, argp_p, m_p):
    """Add the lunar-solar periodic perturbations at t minutes to the mean
    elements e_p, incl_p, node_p, argp_p, m_p (rad); returns them updated."""
    r = record
    zm = r.sun_m0 + 1.19459e-5 * t
    zf = zm + 0.0335 * math.sin(zm)
    sf = math.sin(zf)
    f2 = 0.5 * sf * sf - 0.25
    f3 = -0.5 * sf * math.cos(zf)
    sun_e = r.sun_se2 * f2 + r.sun_se3 * f3
    sun_i = r.sun_si2 * f2 + r.sun_si3 * f3
    sun_l = r.sun_sl2 * f2 + r.sun_sl3 * f3 + r.sun_sl4 * sf
    sun_g = r.sun_sgh2 * f2 + r.sun_sgh3 * f3 + r.sun_sgh4 * sf
    sun_h = r.sun_sh2 * f2 + r.sun_sh3 * f3

    zm = r.moon_m0 + 1.5835218e-4 * t
    zf = zm + 0.1098 * math.sin(zm)
    sf = math.sin(zf)
    f2 = 0.5 * sf * sf - 0.25
    f3 = -0.5 * sf * math.cos(zf)
    moon_e = r.lp_ee2 * f2 + r.lp_e3 * f3
    moon_i = r.moon_xi2 * f2 + r.moon_xi3 * f3
    moon_l = r.moon_xl2 * f2 + r.moon_xl3 * f3 + r.moon_xl4 * sf
    moon_g = r.moon_xgh2 * f2 + r.moon_xgh3 * f3 + r.moon_xgh4 * sf
    moon_h = r.moon_xh2 * f2 + r.moon_xh3 * f3

    per_e = (sun_e + moon_e) - r.lp_pe
    per_i = (sun_i + moon_i) - r.lp_pinc
    per_l = (sun_l + moon_l) - r.lp_pl
    per_g = (sun_g + moon_g) - r.lp_pgh
    per_h = (sun_h + moon_h) - r.lp_ph

    incl_p = incl_p + per_i
    e_p = e_p + per_e
    sin_ip = math.sin(incl_p)
    cos_ip = math.cos(incl_p)

    if incl_p >= 0.2:
        per_h = per_h / sin_ip
        per_g = per_g - cos_ip * per_h
        argp_p = argp_p + per_g
        node_p = node_p + per_h
        m_p = m_p + per_l
    else:
        sin_node = math.sin(node_p)
        cos_node = math.cos(node_p)
        alpha = sin_ip * sin_node + (per_h * cos_node + per_i * cos_ip * sin_node)
        beta = sin_ip * cos_node + (-per_h * sin_node + per_i * cos_ip * cos_node)
        node_p = math.fmod(node_p, TWO_PI)
        xls = (m_p + argp_p + cos_ip * node_p) + (per_l + per_g - per_i * node_p * sin_ip)
        node_old = node_p
        node_p = math.atan2(alpha, beta)
        if math.fabs(node_old - node_p) > PI:
            if node_p < node_old:
                node_p = node_p + TWO_PI
            else:
                node_p = node_p - TWO_PI
        m_p = m_p + per_l
        argp_p = xls - m_p - cos_ip * node_p
    return e_p, incl_p, node_p, argp_p, m_p


# ---------------------------------------------------------------------------
# Propagation at a time.


def propagate_orbit(record, t):
    """Evaluate `record` at t minutes since epoch.

    Returns (ok, position, velocity): position in km and velocity in km/s
    as 3-tuples, or None for both when the model fails before producing a
    state (record.error_code 1 to 4). With code 6 (decayed) ok is False and
    the computed state is returned.
    """
    r = record
    radius = r.earth_radius_km
    ke = r.ke
    j2 = r.j2
    j3_over_j2 = r.j3_over_j2
    velocity_unit = (radius * ke) / 60

    r.error_code = 0
    r.t_since = t

    m_df = r.mean_anomaly + r.m_rate * t
    argp_df = r.arg_perigee + r.argp_rate * t
    node_df = r.raan + r.raan_rate * t
    t2 = t * t
    node = node_df + r.raan_drag_coef * t2
    tau_a = 1 - r.drag_c1 * t
    tau_e = r.bstar * r.drag_c4 * t
    tau_l = r.t2_coef * t2
    m = m_df
    argp = argp_df

    if r.simple_drag != 1:
        delta_argp = r.argp_drag_coef * t
        q = 1 + r.eta * math.cos(m_df)
        delta_m = r.m_drag_coef * (q * q * q - r.delta_m0)
        drag_shift = delta_argp + delta_m
        m = m_df + drag_shift
        argp = argp_df - drag_shift
        t3 = t2 * t
        t4 = t3 * t
        tau_a = tau_a - r.drag_d2 * t2 - r.drag_d3 * t3 - r.drag_d4 * t4
        tau_e = tau_e + r.bstar * r.drag_c5 * (math.sin(m) - r.sin_m0)
        tau_l = (tau_l + r.t3_coef * t3) + t4 * (r.t4_coef + t * r.t5_coef)

    n = r.mean_motion_brouwer
    e = r.eccentricity
    incl = r.inclination

    if r.model_kind == "d":
        e, argp, incl, m, node, n = deep_space_secular(r, t, t, e, argp, incl, m, node, n)

    if n <= 0.0:
        r.error_code = 2
        return False, None, None

    a = math.pow(ke / n, 0.6666666666666666) * tau_a * tau_a
    n = ke / math.pow(a, 1.5)
    e = e - tau_e

    if e >= 1.0 or e < -0.001:
        r.error_code = 1
        return False, None, None
    if e < 1.0e-6:
        e = 1.0e-6

    mean_longitude = ((r.mean_motion_brouwer * tau_l + m) + argp) + node
    node = math.fmod(node, TWO_PI)
    argp = math.fmod(argp, TWO_PI)
    mean_longitude = math.fmod(mean_longitude, TWO_PI)
    m = math.fmod(mean_longitude - argp - node, TWO_PI)

    r.cur_semi_major_axis = a
    r.cur_eccentricity = e
    r.cur_inclination = incl
    r.cur_raan = node
    r.cur_arg_perigee = argp
    r.cur_mean_anomaly = m
    r.cur_mean_motion = n

    e_p = e
    incl_p = incl
    node_p = node
    argp_p = argp
    m_p = m
    sin_ip = math.sin(incl_p)
    cos_ip = math.cos(incl_p)

    if r.model_kind == "d":
        e_p, incl_p, node_p, argp_p, m_p = deep_space_periodics(
            r, r.t_since, e_p, incl_p, node_p, argp_p, m_p
        )
        if incl_p < 0.0:
            incl_p = -incl_p
            node_p = node_p + PI
            argp_p = argp_p - PI
        if e_p < 0.0 or e_p > 1.0:
            r.error_code = 3
            return False, None, None
        sin_ip = math.sin(incl_p)
        cos_ip = math.cos(incl_p)
        r.lp_ay_coef = (j3_over_j2 * -0.5) * sin_ip
        x_l = (j3_over_j2 * -0.25) * sin_ip * (5 * cos_ip + 3)
        if math.fabs(1 + cos_ip) > 1.5e-12:
            r.lp_l_coef = x_l / (1 + cos_ip)
        else:
            r.lp_l_coef = x_l / 1.5e-12

    # Long-period terms.
    axn = e_p * math.cos(argp_p)
    w = 1 / ((1 - e_p * e_p) * a)
    ayn = e_p * math.sin(argp_p) + w * r.lp_ay_coef
    longitude = ((m_p + argp_p) + node_p) + (w * r.lp_l_coef) * axn
    psi = math.fmod(longitude - node_p, TWO_PI)

    # Kepler's equation by Newton steps of at most 0.95 rad, ten at most;
    # the later terms use the sine and cosine before the last correction.
    ecc_anom = psi
    passes = 1
    delta = 9999.9
    sin_e = cos_e = 0.0
    while math.fabs(delta) >= 1.0e-12 and passes <= 10:
        sin_e = math.sin(ecc_anom)
        cos_e = math.cos(ecc_anom)
        delta = (psi - ayn * cos_e + axn * sin_e - ecc_anom) / (1 - cos_e * axn - sin_e * ayn)
        if math.fabs(delta) >= 0.95:
            delta = 0.95 if delta > 0.0 else -0.95
        ecc_anom = ecc_anom + delta
        passes = passes + 1

    # Short-period terms, then orientation and output.
    e_cos_e = axn * cos_e + ayn * sin_e
    e_sin_e = axn * sin_e - ayn * cos_e
    el2 = axn * axn + ayn * ayn
    p = a * (1 - el2)
    if p < 0.0:
        r.error_code = 4
        return False, None, None

    rl = a * (1 - e_cos_e)
    vrl = math.sqrt(a) * e_sin_e / rl
    vtl = math.sqrt(p) / rl
    beta = math.sqrt(1 - el2)
    h = e_sin_e / (1 + beta)
    sin_u = (a / rl) * (sin_e - ayn - axn * h)
    cos_u = (a / rl) * (cos_e - axn + ayn * h)
    u = math.atan2(sin_u, cos_u)
    sin2u = 2 * cos_u * sin_u
    cos2u = 1 - 2 * sin_u * sin_u
    g = 1 / p
    k1 = (0.5 * j2) * g
    k2 = k1 * g

    if r.model_kind == "d":
        cos_ip_sq = cos_ip * cos_ip
        r.con_3c2m1 = 3 * cos_ip_sq - 1
        r.con_1mc2 = 1 - cos_ip_sq
        r.con_7c2m1 = 7 * cos_ip_sq - 1

    con_3c2m1 = r.con_3c2m1
    con_1mc2 = r.con_1mc2
    con_7c2m1 = r.con_7c2m1
    rk = rl * (1 - 1.5 * k2 * beta * con_3c2m1) + 0.5 * k1 * con_1mc2 * cos2u
    uk = u - 0.25 * k2 * con_7c2m1 * sin2u
    node_k = node_p + 1.5 * k2 * cos_ip * sin2u
    incl_k = incl_p + 1.5 * k2 * cos_ip * sin_ip * cos2u
    vrk = vrl - n * k1 * con_1mc2 * sin2u / ke
    vtk = vtl + n * k1 * (con_1mc2 * cos2u + 1.5 * con_3c2m1) / ke

    sin_uk = math.sin(uk)
    cos_uk = math.cos(uk)
    sin_node_k = math.sin(node_k)
    cos_node_k = math.cos(node_k)
    sin_ik = math.sin(incl_k)
    cos_ik = math.cos(incl_k)
    mx = -sin_node_k * cos_ik
    my = cos_node_k * cos_ik
    ux = mx * sin_uk + cos_node_k * cos_uk
    uy = my * sin_uk + sin_node_k * cos_uk
    uz = sin_ik * sin_uk
    vx = mx * cos_uk - cos_node_k * sin_uk
    vy = my * cos_uk - sin_node_k * sin_uk
    vz = sin_ik * cos_uk

    position = (rk * ux * radius, rk * uy * radius, rk * uz * radius)
    velocity = (
        (vrk * ux + vtk * vx) * velocity_unit,
        (vrk * uy + vtk * vy) * velocity_unit,
        (vrk * uz + vtk * vz) * velocity_unit,
    )
    if rk < 1.0:
        r.error_code = 6
        return False, position, velocity
    return True, position, velocity


# ---------------------------------------------------------------------------
# The batch driver as the Python module runs it.


def propagate_like_driver(line1, line2, jd_array, codes=None):
    """Propagate one element set to Julian dates (UTC) the way
    propagate_tle does: one record for all instants, in array order.

    line1, line2: the element-set lines (str, 69 characters or more).
    jd_array: iterable of Julian dates (floats).
    codes: optional list; receives, per instant, the model's error code, or
    None when the instant was refused before the model ran.

    Returns (r, v): lists of [x, y, z] in metres and metres per second; an
    instant without a state (non-finite t, |t| above 1.0e9 minutes, model
    error 1 to 4) gives a row of NaN, a decayed one (code 6) its computed
    state.
    """
    record = SatelliteRecord()
    initialised, _, _ = parse_tle_lines(line1.ljust(69), line2.ljust(69), record)
    if not initialised:
        raise ValueError("element set not initialised")
    epoch = record.jd_epoch_frac + record.jd_epoch
    nan_row = [math.nan, math.nan, math.nan]
    r_rows = []
    v_rows = []
    for jd in jd_array:
        t = ((float(jd) - epoch) * 24.0) * 60.0
        if not math.isfinite(t) or math.fabs(t) > LARGEST_PROPAGATION_MINUTES:
            r_rows.append(list(nan_row))
            v_rows.append(list(nan_row))
            if codes is not None:
                codes.append(None)
            continue
        _, position, velocity = propagate_orbit(record, t)
        if codes is not None:
            codes.append(record.error_code)
        if position is None:
            r_rows.append(list(nan_row))
            v_rows.append(list(nan_row))
            continue
        r_rows.append([position[0] * 1000.0, position[1] * 1000.0, position[2] * 1000.0])
        v_rows.append([velocity[0] * 1000.0, velocity[1] * 1000.0, velocity[2] * 1000.0])
    return r_rows, v_rows
