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
    ("catalog_number", ""), ("epoch_year", 0), ("error_code", 0),
    ("operation_mode", "\0"), ("init_flag", "\0"), ("model_kind", "\0"),
    # near-Earth coefficients
    ("simple_drag", 0), ("lp_ay_coef", 0.0), ("con_3c2m1", 0.0),
    ("drag_c1", 0.0), ("drag_c4", 0.0), ("drag_c5", 0.0),
    ("drag_d2", 0.0), ("drag_d3", 0.0), ("drag_d4", 0.0),
    ("delta_m0", 0.0), ("eta", 0.0), ("argp_rate", 0.0),
    ("argp_drag_coef", 0.0), ("sin_m0", 0.0), ("t_since", 0.0),
    ("t2_coef", 0.0), ("t3_coef", 0.0), ("t4_coef", 0.0), ("t5_coef", 0.0),
    ("con_1mc2", 0.0), ("con_7c2m1", 0.0), ("m_rate", 0.0),
    ("raan_rate", 0.0), ("lp_l_coef", 0.0), ("m_drag_coef", 0.0),
    ("raan_drag_coef", 0.0),
    # deep-space lunar-solar and resonance terms
    ("resonance", 0),
    ("res_d2201", 0.0), ("res_d2211", 0.0), ("res_d3210", 0.0),
    ("res_d3222", 0.0), ("res_d4410", 0.0), ("res_d4422", 0.0),
    ("res_d5220", 0.0), ("res_d5232", 0.0), ("res_d5421", 0.0),
    ("res_d5433", 0.0), ("ds_e_rate", 0.0),
    ("res_del1", 0.0), ("res_del2", 0.0), ("res_del3", 0.0),
    ("ds_i_rate", 0.0), ("ds_m_rate", 0.0), ("ds_raan_rate", 0.0),
    ("ds_argp_rate", 0.0), ("lp_e3", 0.0), ("lp_ee2", 0.0),
    ("lp_pe", 0.0), ("lp_pgh", 0.0), ("lp_ph", 0.0), ("lp_pinc", 0.0),
    ("lp_pl", 0.0),
    ("sun_se2", 0.0), ("sun_se3", 0.0),
    ("sun_sgh2", 0.0), ("sun_sgh3", 0.0), ("sun_sgh4", 0.0),
    ("sun_sh2", 0.0), ("sun_sh3", 0.0), ("sun_si2", 0.0), ("sun_si3", 0.0),
    ("sun_sl2", 0.0), ("sun_sl3", 0.0), ("sun_sl4", 0.0),
    ("gmst_epoch", 0.0), ("res_xfact", 0.0),
    ("moon_xgh2", 0.0), ("moon_xgh3", 0.0), ("moon_xgh4", 0.0),
    ("moon_xh2", 0.0), ("moon_xh3", 0.0), ("moon_xi2", 0.0),
    ("moon_xi3", 0.0), ("moon_xl2", 0.0), ("moon_xl3", 0.0),
    ("moon_xl4", 0.0), ("res_lambda0", 0.0), ("moon_m0", 0.0),
    ("sun_m0", 0.0), ("res_time", 0.0), ("res_lambda", 0.0), ("res_n", 0.0),
    # element set and epoch
    ("semi_major_axis", 0.0), ("perigee_alt", 0.0), ("apogee_alt", 0.0),
    ("epoch_days", 0.0), ("jd_epoch", 0.0), ("jd_epoch_frac", 0.0),
    ("nddot", 0.0), ("ndot", 0.0), ("bstar", 0.0), ("inclination", 0.0),
    ("raan", 0.0), ("eccentricity", 0.0), ("arg_perigee", 0.0),
    ("mean_anomaly", 0.0), ("mean_motion", 0.0), ("classification", "\0"),
    ("intl_designator", ""), ("ephemeris_type", 0), ("element_number", 0),
    ("rev_number", 0), ("mean_motion_brouwer", 0.0),
    # state of the most recent propagation
    ("cur_semi_major_axis", 0.0), ("cur_eccentricity", 0.0),
    ("cur_inclination", 0.0), ("cur_raan", 0.0), ("cur_arg_perigee", 0.0),
    ("cur_mean_anomaly", 0.0), ("cur_mean_motion", 0.0),
    # gravity constants
    ("minutes_per_tu", 0.0), ("mu", 0.0), ("earth_radius_km", 0.0),
    ("ke", 0.0), ("j2", 0.0), ("j3", 0.0), ("j4", 0.0), ("j3_over_j2", 0.0),
)

_NEAR_EARTH_COEFFICIENTS = tuple(
    name for name, _ in _RECORD_FIELDS[7:32])
_DEEP_SPACE_DOUBLES = tuple(
    name for name, _ in _RECORD_FIELDS[33:89])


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
            "%s=%r" % (name, getattr(self, name)) for name in self.__slots__)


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
            values.append(text[pos:pos + width])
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
    whole = (367.0 * year
             - math.floor((year + math.floor((month + 9) / 12.0)) * 7.0 * 0.25)
             + math.floor((275 * month) / 9.0)
             + day
             + 1721013.5)
    fraction = ((minute * 60.0 + second) + hour * 3600.0) / 86400.0
    if math.fabs(fraction) > 1.0:
        whole_days = math.floor(fraction)
        whole = whole_days + whole
        fraction = fraction - whole_days
    return whole, fraction


_LINE1_FORMAT = "%2d %5s %1c %10s %2d %12lf %11lf %7lf %2d %7lf %2d %2d %6ld "
_LINE1_FIELDS = ("_line_number", "catalog_number", "classification",
                 "intl_designator", "epoch_year", "epoch_days", "ndot",
                 "nddot", "_nddot_exponent", "bstar", "_bstar_exponent",
                 "ephemeris_type", "element_number")
_LINE2_FORMAT_NARROW = "%2d %5s %9lf %9lf %8lf %9lf %9lf %10lf %6ld \n"
_LINE2_FORMAT_WIDE = "%2d %5s %9lf %9lf %8lf %9lf %9lf %11lf %6ld \n"
_LINE2_FIELDS = ("_line_number", "catalog_number", "inclination", "raan",
                 "eccentricity", "arg_perigee", "mean_anomaly", "mean_motion",
                 "rev_number")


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
    record.nddot = (math.pow(10.0, scratch["_nddot_exponent"])
                    * record.nddot) / 475234113.59331
    degrees_to_radians = 0.017453292519943295
    record.inclination = record.inclination * degrees_to_radians
    record.raan = record.raan * degrees_to_radians
    record.arg_perigee = record.arg_perigee * degrees_to_radians
    record.mean_anomaly = record.mean_anomaly * degrees_to_radians

    if record.epoch_year < 57:
        year = 2000 + record.epoch_year
    else:
        year = 1900 + record.epoch_year
    month, day, hour, minute, second = day_of_year_to_date(
        year, record.epoch_days)
    record.jd_epoch, record.jd_epoch_frac = julian_date(
        year, month, day, hour, minute, second)

    init_orbit(record.catalog_number,
               (record.jd_epoch_frac + record.jd_epoch) - 2433281.5,
               record.bstar, record.ndot, record.nddot, record.eccentricity,
               record.arg_perigee, record.inclination, record.mean_anomaly,
               record.mean_motion, record.raan, record)
    return True, text1, text2


# ---------------------------------------------------------------------------
# Orbit initialisation.

def greenwich_sidereal_angle(jd):
    """Greenwich sidereal angle, rad in [0, 2pi), at the Julian date jd."""
    centuries = (jd - 2451545) / 36525
    seconds = (((0.093104 * centuries * centuries
                 - 6.2e-6 * centuries * centuries * centuries)
                + 3164400184.812866 * centuries)
               + 67310.54841)
    angle = math.fmod(seconds * 0.017453292519943295 / 240, TWO_PI)
    if angle < 0.0:
        angle = angle + TWO_PI
    return angle


def init_orbit(catalog_text, epoch, bstar, ndot, nddot, eccentricity,
               arg_perigee, inclination, mean_anomaly, mean_motion, raan,
               record):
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
    a0 = a1 * ((1 - delta1 * delta1)
               - delta1 * (134 * delta1 * delta1 / 81 + 0.3333333333333333))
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
        c2 = coef1 * n_brouwer * (
            a_brouwer * (1 + 1.5 * eta_sq + e_eta * (4 + eta_sq))
            + 0.375 * j2 * xi / psi_sq * con_3c2m1
            * (8 + 3 * eta_sq * (8 + eta_sq)))
        c1 = bstar * c2
        record.drag_c1 = c1
        if eccentricity > 1.0e-4:
            c3 = (-2 * coef * xi * j3_over_j2 * n_brouwer * sin_i
                  / eccentricity)
        else:
            c3 = 0.0

        record.con_1mc2 = 1 - cos_i_sq

        record.drag_c4 = 2 * n_brouwer * coef1 * a_brouwer * beta_sq * (
            eta * (2 + 0.5 * eta_sq) + eccentricity * (0.5 + 2 * eta_sq)
            - j2 * xi / (a_brouwer * psi_sq) * (
                -3 * con_3c2m1 * (1 - 2 * e_eta + eta_sq * (1.5 - 0.5 * e_eta))
                + 0.75 * (1 - cos_i_sq) * (2 * eta_sq - e_eta * (1 + eta_sq))
                * math.cos(2 * arg_perigee)))
        record.drag_c5 = 2 * coef1 * a_brouwer * beta_sq * (
            1 + 2.75 * (eta_sq + e_eta) + e_eta * eta_sq)

        cos_i_4 = cos_i_sq * cos_i_sq
        k1 = 1.5 * j2 * inv_p_sq * n_brouwer
        k2 = 0.5 * k1 * j2 * inv_p_sq
        k3 = -0.46875 * j4 * inv_p_sq * inv_p_sq * n_brouwer
        record.m_rate = (n_brouwer + 0.5 * k1 * beta * con_3c2m1
                         + 0.0625 * k2 * beta
                         * (13 - 78 * cos_i_sq + 137 * cos_i_4))
        record.argp_rate = (-0.5 * k1 * kappa
                            + 0.0625 * k2 * (7 - 114 * cos_i_sq + 395 * cos_i_4)
                            + k3 * (3 - 36 * cos_i_sq + 49 * cos_i_4))
        h1 = -k1 * cos_i
        record.raan_rate = h1 + (0.5 * k2 * (4 - 19 * cos_i_sq)
                                 + 2 * k3 * (3 - 7 * cos_i_sq)) * cos_i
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
                epoch, record.eccentricity, record.arg_perigee, 0.0,
                record.inclination, record.raan, n_brouwer)
            for field, key in _COMMON_TO_RECORD:
                setattr(record, field, common[key])
            c = common
            res = deep_space_init(
                ke, c["cosim"], c["emsq"], record.arg_perigee,
                c["s1"], c["s2"], c["s3"], c["s4"], c["s5"], c["sinim"],
                c["ss1"], c["ss2"], c["ss3"], c["ss4"], c["ss5"],
                c["sz1"], c["sz3"], c["sz11"], c["sz13"], c["sz21"],
                c["sz23"], c["sz31"], c["sz33"],
                record.t_since, 0.0, record.gmst_epoch, record.mean_anomaly,
                record.m_rate, n_brouwer, record.raan, record.raan_rate,
                perigee_longitude_rate,
                c["z1"], c["z3"], c["z11"], c["z13"], c["z21"], c["z23"],
                c["z31"], c["z33"], record.eccentricity, ecc_sq,
                c["em"], 0.0, record.inclination, 0.0, c["nm"], 0.0)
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
            d4 = (0.5 * tau * a_brouwer * xi
                  * (221 * a_brouwer + 31 * density_radius) * c1)
            record.drag_d4 = d4
            record.t3_coef = d2 + 2 * c1_sq
            record.t4_coef = 0.25 * (3 * d3 + c1 * (12 * d2 + 10 * c1_sq))
            record.t5_coef = 0.2 * (3 * d4 + 12 * c1 * d3 + 6 * d2 * d2
                                    + 15 * c1_sq * (2 * d2 + c1_sq))

    propagate_orbit(record, 0.0)
    record.init_flag = "n"
    return True


_COMMON_TO_RECORD = (
    ("lp_e3", "e3"), ("lp_ee2", "ee2"),
    ("lp_pe", "peo"), ("lp_pgh", "pgho"), ("lp_ph", "pho"),
    ("lp_pinc", "pinco"), ("lp_pl", "plo"),
    ("sun_se2", "se2"), ("sun_se3", "se3"), ("sun_sgh2", "sgh2"),
    ("sun_sgh3", "sgh3"), ("sun_sgh4", "sgh4"), ("sun_sh2", "sh2"),
    ("sun_sh3", "sh3"), ("sun_si2", "si2"), ("sun_si3", "si3"),
    ("sun_sl2", "sl2"), ("sun_sl3", "sl3"), ("sun_sl4", "sl4"),
    ("moon_xgh2", "xgh2"), ("moon_xgh3", "xgh3"), ("moon_xgh4", "xgh4"),
    ("moon_xh2", "xh2"), ("moon_xh3", "xh3"), ("moon_xi2", "xi2"),
    ("moon_xi3", "xi3"), ("moon_xl2", "xl2"), ("moon_xl3", "xl3"),
    ("moon_xl4", "xl4"), ("moon_m0", "zmol"), ("sun_m0", "zmos"),
)

_INIT_TO_RECORD = (
    ("resonance", "irez"), ("res_time", "atime"),
    ("res_d2201", "d2201"), ("res_d2211", "d2211"), ("res_d3210", "d3210"),
    ("res_d3222", "d3222"), ("res_d4410", "d4410"), ("res_d4422", "d4422"),
    ("res_d5220", "d5220"), ("res_d5232", "d5232"), ("res_d5421", "d5421"),
    ("res_d5433", "d5433"), ("ds_e_rate", "dedt"), ("ds_i_rate", "didt"),
    ("ds_m_rate", "dmdt"), ("ds_raan_rate", "dnodt"),
    ("ds_argp_rate", "domdt"), ("res_del1", "del1"), ("res_del2", "del2"),
    ("res_del3", "del3"), ("res_xfact", "xfact"), ("res_lambda0", "xlamo"),
    ("res_lambda", "xli"), ("res_n", "xni"),
)


# ---------------------------------------------------------------------------
# Deep-space common terms.

def _body_terms(cg, sg, c_incl, s_incl, ch, sh, coefficient,
                cosim, sinim, cosomm, sinomm, em, emsq, betasq, rtemsq, nm):
    """Projection of one perturbing body (Sun or Moon) onto the satellite's
    orbit: the s- and z-coefficients of that body, as a dict."""
    a1 = cg * ch + sg * c_incl * sh
    a3 = -sg * ch + cg * c_incl * sh
    a7 = -cg * sh + sg * c_incl * ch
    a8 = sg * s_incl
    a9 = sg * sh + cg * c_incl * ch
    a10 = cg * s_incl
    a2 = cosim * a7 + sinim * a8
    a4 = cosim * a9 + sinim * a10
    a5 = -sinim * a7 + cosim * a8
    a6 = -sinim * a9 + cosim * a10

    x1 = a1 * cosomm + a2 * sinomm
    x2 = a3 * cosomm + a4 * sinomm
    x3 = -a1 * sinomm + a2 * cosomm
    x4 = -a3 * sinomm + a4 * cosomm
    x5 = a5 * sinomm
    x6 = a6 * sinomm
    x7 = a5 * cosomm
    x8 = a6 * cosomm

    z31 = 12 * x1 * x1 - 3 * x3 * x3
    z32 = 24 * x1 * x2 - 6 * x3 * x4
    z33 = 12 * x2 * x2 - 3 * x4 * x4
    z1 = 3 * (a1 * a1 + a2 * a2) + z31 * emsq
    z2 = 6 * (a1 * a3 + a2 * a4) + z32 * emsq
    z3 = 3 * (a3 * a3 + a4 * a4) + z33 * emsq
    z11 = -6 * a1 * a5 + emsq * (-24 * x1 * x7 - 6 * x3 * x5)
    z12 = (-6 * (a1 * a6 + a3 * a5)
           + emsq * (-24 * (x2 * x7 + x1 * x8) - 6 * (x3 * x6 + x4 * x5)))
    z13 = -6 * a3 * a6 + emsq * (-24 * x2 * x8 - 6 * x4 * x6)
    z21 = 6 * a2 * a5 + emsq * (24 * x1 * x5 - 6 * x3 * x7)
    z22 = (6 * (a4 * a5 + a2 * a6)
           + emsq * (24 * (x2 * x5 + x1 * x6) - 6 * (x4 * x7 + x3 * x8)))
    z23 = 6 * a4 * a6 + emsq * (24 * x2 * x6 - 6 * x4 * x8)
    z1 = z1 + z1 + betasq * z31
    z2 = z2 + z2 + betasq * z32
    z3 = z3 + z3 + betasq * z33

    s3 = coefficient * (1 / nm)
    s2 = -0.5 * s3 / rtemsq
    s4 = s3 * rtemsq
    s1 = -15 * em * s4
    s5 = x1 * x3 + x2 * x4
    s6 = x2 * x3 + x1 * x4
    s7 = x2 * x4 - x1 * x3
    return {"s1": s1, "s2": s2, "s3": s3, "s4": s4, "s5": s5, "s6": s6,
            "s7": s7, "z1": z1, "z2": z2, "z3": z3, "z11": z11, "z12": z12,
            "z13": z13, "z21": z21, "z22": z22, "z23": z23, "z31": z31,
            "z32": z32, "z33": z33}


def deep_space_common(epoch, eccentricity, arg_perigee, time_offset,
                      inclination, raan, mean_motion):
    """Lunar and solar terms shared by the deep-space model.

    epoch: days since JD 2433281.5; time_offset: minutes; angles in rad;
    mean_motion rad/min. Returns a dict of the results under their usual
    symbols: snodm, cnodm, sinim, cosim, sinomm, cosomm, day, e3, ee2, em,
    emsq, gam, peo, pgho, pho, pinco, plo, rtemsq, se2 ... sl4, s1-s7,
    ss1-ss7, sz1-sz33, xgh2 ... xl4, nm, z1-z33, zmol, zmos.
    """
    sun_ecc = 0.01675
    moon_ecc = 0.0549
    sun_coef = 2.9864797e-6
    moon_coef = 4.7968065e-7
    sin_obliquity = 0.39785416
    cos_obliquity = 0.91744867
    cos_sun_perigee = 0.1945905
    sin_sun_perigee = -0.98088458

    nm = mean_motion
    em = eccentricity
    snodm = math.sin(raan)
    cnodm = math.cos(raan)
    sinomm = math.sin(arg_perigee)
    cosomm = math.cos(arg_perigee)
    sinim = math.sin(inclination)
    cosim = math.cos(inclination)
    emsq = em * em
    betasq = 1 - emsq
    rtemsq = math.sqrt(betasq)

    peo = 0.0
    pinco = 0.0
    plo = 0.0
    pgho = 0.0
    pho = 0.0
    day = epoch + 18261.5 + time_offset / 1440.0

    moon_node = math.fmod(4.523602 - day * 0.00092422029, TWO_PI)
    sin_moon_node = math.sin(moon_node)
    cos_moon_node = math.cos(moon_node)
    cos_moon_incl = 0.91375164 - cos_moon_node * 0.03568096
    sin_moon_incl = math.sqrt(1 - cos_moon_incl * cos_moon_incl)
    sin_h = sin_moon_node * 0.089683511 / sin_moon_incl
    cos_h = math.sqrt(1 - sin_h * sin_h)
    gam = day * 0.001944368 + 5.8351514
    g = math.atan2(sin_moon_node * 0.39785416 / sin_moon_incl,
                   sin_h * 0.91744867 * sin_moon_node + cos_h * cos_moon_node)
    g = g + gam - moon_node
    cos_moon_perigee = math.cos(g)
    sin_moon_perigee = math.sin(g)

    common = dict(cosim=cosim, sinim=sinim, cosomm=cosomm, sinomm=sinomm,
                  em=em, emsq=emsq, betasq=betasq, rtemsq=rtemsq, nm=nm)
    sun = _body_terms(cos_sun_perigee, sin_sun_perigee, cos_obliquity,
                      sin_obliquity, cnodm, snodm, sun_coef, **common)
    moon = _body_terms(cos_moon_perigee, sin_moon_perigee, cos_moon_incl,
                       sin_moon_incl,
                       cos_h * cnodm + sin_h * snodm,
                       snodm * cos_h - cnodm * sin_h,
                       moon_coef, **common)

    zmol = math.fmod(4.7199672 + 0.2299715 * day - gam, TWO_PI)
    zmos = math.fmod(6.2565837 + 0.017201977 * day, TWO_PI)

    ss1, ss2, ss3, ss4 = sun["s1"], sun["s2"], sun["s3"], sun["s4"]
    ss6, ss7 = sun["s6"], sun["s7"]
    out = {
        "snodm": snodm, "cnodm": cnodm, "sinim": sinim, "cosim": cosim,
        "sinomm": sinomm, "cosomm": cosomm, "day": day, "em": em,
        "emsq": emsq, "gam": gam, "peo": peo, "pgho": pgho, "pho": pho,
        "pinco": pinco, "plo": plo, "rtemsq": rtemsq, "nm": nm,
        "zmol": zmol, "zmos": zmos,
        "se2": 2 * ss1 * ss6,
        "se3": 2 * ss1 * ss7,
        "si2": 2 * ss2 * sun["z12"],
        "si3": 2 * ss2 * (sun["z13"] - sun["z11"]),
        "sl2": -2 * ss3 * sun["z2"],
        "sl3": -2 * ss3 * (sun["z3"] - sun["z1"]),
        "sl4": -2 * ss3 * (-21 - 9 * emsq) * sun_ecc,
        "sgh2": 2 * ss4 * sun["z32"],
        "sgh3": 2 * ss4 * (sun["z33"] - sun["z31"]),
        "sgh4": -18 * ss4 * sun_ecc,
        "sh2": -2 * ss2 * sun["z22"],
        "sh3": -2 * ss2 * (sun["z23"] - sun["z21"]),
    }
    s1, s2, s3, s4 = moon["s1"], moon["s2"], moon["s3"], moon["s4"]
    out.update({
        "ee2": 2 * s1 * moon["s6"],
        "e3": 2 * s1 * moon["s7"],
        "xi2": 2 * s2 * moon["z12"],
        "xi3": 2 * s2 * (moon["z13"] - moon["z11"]),
        "xl2": -2 * s3 * moon["z2"],
        "xl3": -2 * s3 * (moon["z3"] - moon["z1"]),
        "xl4": -2 * s3 * (-21 - 9 * emsq) * moon_ecc,
        "xgh2": 2 * s4 * moon["z32"],
        "xgh3": 2 * s4 * (moon["z33"] - moon["z31"]),
        "xgh4": -18 * s4 * moon_ecc,
        "xh2": -2 * s2 * moon["z22"],
        "xh3": -2 * s2 * (moon["z23"] - moon["z21"]),
    })
    for key, value in sun.items():
        out["s" + key] = value
    out.update(moon)
    return out


# ---------------------------------------------------------------------------
# Deep-space resonance initialisation.

def _poly(c0, c1, c2, c3, e, e2, e3):
    return c0 + c1 * e + c2 * e2 + c3 * e3


def deep_space_init(ke, cosim, emsq, argpo, s1, s2, s3, s4, s5, sinim,
                    ss1, ss2, ss3, ss4, ss5, sz1, sz3, sz11, sz13, sz21,
                    sz23, sz31, sz33, t, tc, gsto, mo, mdot, no, nodeo,
                    nodedot, xpidot, z1, z3, z11, z13, z21, z23, z31, z33,
                    ecco, eccsq, em, argpm, inclm, mm, nm, nodem):
    """Lunar-solar secular rates, resonance class and resonance terms of a
    deep-space orbit, and the start of the resonance integrator.

    Returns a dict: irez (0 none, 1 one-day, 2 half-day), dedt, didt, dmdt,
    dndt, dnodt, domdt, the advanced elements em, argpm, inclm, mm, nodem,
    and for a resonant orbit d2201 ... d5433 or del1-del3, xfact, xlamo,
    xli, xni, atime and nm.
    """
    q22 = 1.7891679e-6
    q31 = 2.1460748e-6
    q33 = 2.2123015e-7
    root22 = 1.7891679e-6
    root44 = 7.3636953e-9
    root54 = 2.1765803e-9
    root32 = 3.7393792e-7
    root52 = 1.1428639e-7
    rotation = EARTH_ROTATION_RATE
    sun_rate = 1.19459e-5
    moon_rate = 0.00015835218

    irez = 0
    if nm < 0.0052359877 and nm > 0.0034906585:
        irez = 1
    if nm >= 0.00826 and nm <= 0.00924 and em >= 0.5:
        irez = 2

    ses = ss1 * sun_rate * ss5
    sis = ss2 * sun_rate * (sz11 + sz13)
    sls = -sun_rate * ss3 * (sz1 + sz3 - 14.0 - 6.0 * emsq)
    sghs = ss4 * sun_rate * (sz31 + sz33 - 6.0)
    shs = -sun_rate * ss2 * (sz21 + sz23)
    if inclm < 0.052359877 or inclm > 3.0892327765897933:
        shs = 0.0
    if sinim != 0.0:
        shs = shs / sinim
    sgs = sghs - cosim * shs

    dedt = ses + s1 * moon_rate * s5
    didt = sis + s2 * moon_rate * (z11 + z13)
    dmdt = sls - moon_rate * s3 * (z1 + z3 - 14.0 - 6.0 * emsq)
    sghl = s4 * moon_rate * (z31 + z33 - 6.0)
    shll = -moon_rate * s2 * (z21 + z23)
    if inclm < 0.052359877 or inclm > 3.0892327765897933:
        shll = 0.0
    domdt = sgs + sghl
    dnodt = shs
    if sinim != 0.0:
        domdt = domdt - cosim / sinim * shll
        dnodt = dnodt + shll / sinim
    dndt = 0.0

    theta = math.fmod(gsto + tc * rotation, TWO_PI)
    em = em + dedt * t
    inclm = inclm + didt * t
    argpm = argpm + domdt * t
    nodem = nodem + dnodt * t
    mm = mm + dmdt * t

    out = {"irez": irez, "dedt": dedt, "didt": didt, "dmdt": dmdt,
           "dndt": dndt, "dnodt": dnodt, "domdt": domdt, "em": em,
           "argpm": argpm, "inclm": inclm, "mm": mm, "nodem": nodem,
           "nm": nm}
    if irez == 0:
        return out

    aonv = math.pow(nm / ke, 0.6666666666666666)

    if irez == 2:
        e = ecco
        e2 = eccsq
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
                g520 = _poly(-5149.66, 29936.92, -54087.36, 31324.56,
                             e, e2, e3)
            else:
                g520 = 1464.74 + -4664.75 * e + 3763.64 * e2
        if e < 0.7:
            g533 = _poly(-919.2277, 4988.61, -9064.77, 5542.21, e, e2, e3)
            g521 = _poly(-822.71072, 4568.6173, -8491.4146, 5337.524,
                         e, e2, e3)
            g532 = _poly(-853.666, 4690.25, -8624.77, 5341.4, e, e2, e3)
        else:
            g533 = _poly(-37995.78, 161616.52, -229838.2, 109377.94,
                         e, e2, e3)
            g521 = _poly(-51752.104, 218913.95, -309468.16, 146349.42,
                         e, e2, e3)
            g532 = _poly(-40023.88, 170470.89, -242699.48, 115605.82,
                         e, e2, e3)

        cosisq = cosim * cosim
        sini2 = sinim * sinim
        f220 = 0.75 * (1 + 2 * cosim + cosisq)
        f221 = 1.5 * sini2
        f321 = 1.875 * sinim * (1 - 2 * cosim - 3 * cosisq)
        f322 = -1.875 * sinim * (1 + 2 * cosim - 3 * cosisq)
        f441 = 35 * sini2 * f220
        f442 = 39.375 * sini2 * sini2
        f522 = 9.84375 * sinim * (sini2 * (1 - 2 * cosim - 5 * cosisq)
                                  + 0.33333333 * (-2 + 4 * cosim
                                                  + 6 * cosisq))
        f523 = sinim * (4.92187512 * sini2 * (-2 - 4 * cosim + 10 * cosisq)
                        + 6.56250012 * (1 + 2 * cosim - 3 * cosisq))
        f542 = 29.53125 * sinim * (2 - 8 * cosim
                                   + cosisq * (-12 + 8 * cosim + 10 * cosisq))
        f543 = 29.53125 * sinim * (-2 - 8 * cosim
                                   + cosisq * (12 + 8 * cosim - 10 * cosisq))

        temp1 = 3 * (nm * nm) * (aonv * aonv)
        temp = temp1 * root22
        out["d2201"] = temp * f220 * g201
        out["d2211"] = temp * f221 * g211
        temp1 = temp1 * aonv
        temp = temp1 * root32
        out["d3210"] = temp * f321 * g310
        out["d3222"] = temp * f322 * g322
        temp1 = temp1 * aonv
        temp = 2 * temp1 * root44
        out["d4410"] = temp * f441 * g410
        out["d4422"] = temp * f442 * g422
        temp1 = temp1 * aonv
        temp = temp1 * root52
        out["d5220"] = temp * f522 * g520
        out["d5232"] = temp * f523 * g532
        temp = 2 * temp1 * root54
        out["d5421"] = temp * f542 * g521
        out["d5433"] = temp * f543 * g533
        xlamo = math.fmod(mo + nodeo + nodeo - theta - theta, TWO_PI)
        xfact = mdot + dmdt + 2 * (nodedot + dnodt - rotation) - no
    else:
        g200 = 1 + emsq * (-2.5 + 0.8125 * emsq)
        g310 = 1 + 2 * emsq
        g300 = 1 + emsq * (-6 + 6.60937 * emsq)
        f220 = 0.75 * (1 + cosim) * (1 + cosim)
        f311 = 0.9375 * sinim * sinim * (1 + 3 * cosim) - 0.75 * (1 + cosim)
        c = 1 + cosim
        f330 = 1.875 * c * c * c
        delta = 3 * nm * nm * aonv * aonv
        out["del2"] = 2 * delta * f220 * g200 * q22
        out["del3"] = 3 * delta * f330 * g300 * q33 * aonv
        out["del1"] = delta * f311 * g310 * q31 * aonv
        xlamo = math.fmod(mo + nodeo + argpo - theta, TWO_PI)
        xfact = mdot + xpidot - rotation + dmdt + domdt + dnodt - no

    out["xlamo"] = xlamo
    out["xfact"] = xfact
    out["xli"] = xlamo
    out["xni"] = no
    out["atime"] = 0.0
    out["nm"] = no + dndt
    return out


# ---------------------------------------------------------------------------
# Deep-space secular terms and resonance integration.

def deep_space_secular(record, t, tc, em, argpm, inclm, mm, nodem, nm):
    """Apply the lunar-solar secular rates at t minutes and, for a resonant
    orbit, integrate the resonance from the epoch (or from the integrator
    state kept in the record) on the 720-minute grid.

    t: minutes since epoch; tc: minutes at which the sidereal angle is
    taken. em, argpm, inclm, mm, nodem, nm: the mean elements after the
    secular gravity and drag update. Returns the updated
    (em, argpm, inclm, mm, nodem, nm); record.res_time, res_lambda and
    res_n are advanced in place.
    """
    fasx2 = 0.13130908
    fasx4 = 2.8843198
    fasx6 = 0.37448087
    g22 = 5.7686396
    g32 = 0.95240898
    g44 = 1.8014998
    g52 = 1.050833
    g54 = 4.4108898
    step2 = 259200.0

    theta = math.fmod(tc * EARTH_ROTATION_RATE + record.gmst_epoch, TWO_PI)
    em = em + record.ds_e_rate * t
    inclm = inclm + record.ds_i_rate * t
    argpm = argpm + record.ds_argp_rate * t
    nodem = nodem + record.ds_raan_rate * t
    mm = mm + record.ds_m_rate * t

    irez = record.resonance
    if irez == 0:
        return em, argpm, inclm, mm, nodem, nm

    no = record.mean_motion_brouwer
    if (record.res_time == 0.0 or record.res_time * t <= 0.0
            or math.fabs(record.res_time) > math.fabs(t)):
        record.res_time = 0.0
        record.res_n = no
        record.res_lambda = record.res_lambda0
    delt = 720.0 if t > 0.0 else -720.0

    r = record
    while True:
        xli = r.res_lambda
        xni = r.res_n
        atime = r.res_time
        if irez == 1:
            xndt = (r.res_del1 * math.sin(xli - fasx2)
                    + r.res_del2 * math.sin(2 * (xli - fasx4))
                    + r.res_del3 * math.sin(3 * (xli - fasx6)))
            xldot = xni + r.res_xfact
            xnddt = (r.res_del1 * math.cos(xli - fasx2)
                     + 2 * r.res_del2 * math.cos(2 * (xli - fasx4))
                     + 3 * r.res_del3 * math.cos(3 * (xli - fasx6))) * xldot
        else:
            omi = r.arg_perigee + r.argp_rate * atime
            omi2 = 2 * omi
            li2 = 2 * xli
            xndt = (r.res_d2201 * math.sin(omi2 + xli - g22)
                    + r.res_d2211 * math.sin(xli - g22)
                    + r.res_d3210 * math.sin(omi + xli - g32)
                    + r.res_d3222 * math.sin(-omi + xli - g32)
                    + r.res_d4410 * math.sin(omi2 + li2 - g44)
                    + r.res_d4422 * math.sin(li2 - g44)
                    + r.res_d5220 * math.sin(omi + xli - g52)
                    + r.res_d5232 * math.sin(-omi + xli - g52)
                    + r.res_d5421 * math.sin(omi + li2 - g54)
                    + r.res_d5433 * math.sin(-omi + li2 - g54))
            xldot = xni + r.res_xfact
            xnddt = (r.res_d2201 * math.cos(omi2 + xli - g22)
                     + r.res_d2211 * math.cos(xli - g22)
                     + r.res_d3210 * math.cos(omi + xli - g32)
                     + r.res_d3222 * math.cos(-omi + xli - g32)
                     + r.res_d5220 * math.cos(omi + xli - g52)
                     + r.res_d5232 * math.cos(-omi + xli - g52)
                     + 2 * (r.res_d4410 * math.cos(omi2 + li2 - g44)
                            + r.res_d4422 * math.cos(li2 - g44)
                            + r.res_d5421 * math.cos(omi + li2 - g54)
                            + r.res_d5433 * math.cos(-omi + li2 - g54))
                     ) * xldot
        if math.fabs(t - atime) >= 720.0:
            r.res_lambda = (xli + xldot * delt) + xndt * step2
            r.res_n = (xni + xndt * delt) + xnddt * step2
            r.res_time = atime + delt
        else:
            ft = t - atime
            break

    nn = (xni + xndt * ft) + ((xnddt * ft) * ft) * 0.5
    xl = (xli + xldot * ft) + ((xndt * ft) * ft) * 0.5
    if irez == 1:
        mm = xl - nodem - argpm + theta
    else:
        mm = xl - 2 * nodem + 2 * theta
    dndt = nn - no
    nm = no + dndt
    return em, argpm, inclm, mm, nodem, nm


# ---------------------------------------------------------------------------
# Lunar-solar periodic perturbations.

def deep_space_periodics(record, t, ep, inclp, nodep, argpp, mp):
    """Add the lunar-solar periodic perturbations at t minutes to the mean
    elements ep, inclp, nodep, argpp, mp (rad); returns them updated."""
    r = record
    zm = r.sun_m0 + 1.19459e-5 * t
    zf = zm + 0.0335 * math.sin(zm)
    sinzf = math.sin(zf)
    f2 = 0.5 * sinzf * sinzf - 0.25
    f3 = -0.5 * sinzf * math.cos(zf)
    ses = r.sun_se2 * f2 + r.sun_se3 * f3
    sis = r.sun_si2 * f2 + r.sun_si3 * f3
    sls = r.sun_sl2 * f2 + r.sun_sl3 * f3 + r.sun_sl4 * sinzf
    sghs = r.sun_sgh2 * f2 + r.sun_sgh3 * f3 + r.sun_sgh4 * sinzf
    shs = r.sun_sh2 * f2 + r.sun_sh3 * f3

    zm = r.moon_m0 + 1.5835218e-4 * t
    zf = zm + 0.1098 * math.sin(zm)
    sinzf = math.sin(zf)
    f2 = 0.5 * sinzf * sinzf - 0.25
    f3 = -0.5 * sinzf * math.cos(zf)
    sel = r.lp_ee2 * f2 + r.lp_e3 * f3
    sil = r.moon_xi2 * f2 + r.moon_xi3 * f3
    sll = r.moon_xl2 * f2 + r.moon_xl3 * f3 + r.moon_xl4 * sinzf
    sghl = r.moon_xgh2 * f2 + r.moon_xgh3 * f3 + r.moon_xgh4 * sinzf
    shll = r.moon_xh2 * f2 + r.moon_xh3 * f3

    pe = (ses + sel) - r.lp_pe
    pinc = (sis + sil) - r.lp_pinc
    pl = (sls + sll) - r.lp_pl
    pgh = (sghs + sghl) - r.lp_pgh
    ph = (shs + shll) - r.lp_ph

    inclp = inclp + pinc
    ep = ep + pe
    sinip = math.sin(inclp)
    cosip = math.cos(inclp)

    if inclp >= 0.2:
        ph = ph / sinip
        pgh = pgh - cosip * ph
        argpp = argpp + pgh
        nodep = nodep + ph
        mp = mp + pl
    else:
        sinop = math.sin(nodep)
        cosop = math.cos(nodep)
        alfdp = sinip * sinop + (ph * cosop + pinc * cosip * sinop)
        betdp = sinip * cosop + (-ph * sinop + pinc * cosip * cosop)
        nodep = math.fmod(nodep, TWO_PI)
        xls = (mp + argpp + cosip * nodep) + (pl + pgh - pinc * nodep * sinip)
        xnoh = nodep
        nodep = math.atan2(alfdp, betdp)
        if math.fabs(xnoh - nodep) > PI:
            if nodep < xnoh:
                nodep = nodep + TWO_PI
            else:
                nodep = nodep - TWO_PI
        mp = mp + pl
        argpp = xls - mp - cosip * nodep
    return ep, inclp, nodep, argpp, mp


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
    vkmpersec = (radius * ke) / 60

    r.error_code = 0
    r.t_since = t

    xmdf = r.mean_anomaly + r.m_rate * t
    argpdf = r.arg_perigee + r.argp_rate * t
    nodedf = r.raan + r.raan_rate * t
    t2 = t * t
    nodem = nodedf + r.raan_drag_coef * t2
    tempa = 1 - r.drag_c1 * t
    tempe = r.bstar * r.drag_c4 * t
    templ = r.t2_coef * t2
    mm = xmdf
    argpm = argpdf

    if r.simple_drag != 1:
        delomg = r.argp_drag_coef * t
        q = 1 + r.eta * math.cos(xmdf)
        delm = r.m_drag_coef * (q * q * q - r.delta_m0)
        temp = delomg + delm
        mm = xmdf + temp
        argpm = argpdf - temp
        t3 = t2 * t
        t4 = t3 * t
        tempa = tempa - r.drag_d2 * t2 - r.drag_d3 * t3 - r.drag_d4 * t4
        tempe = tempe + r.bstar * r.drag_c5 * (math.sin(mm) - r.sin_m0)
        templ = (templ + r.t3_coef * t3) + t4 * (r.t4_coef + t * r.t5_coef)

    nm = r.mean_motion_brouwer
    em = r.eccentricity
    inclm = r.inclination

    if r.model_kind == "d":
        em, argpm, inclm, mm, nodem, nm = deep_space_secular(
            r, t, t, em, argpm, inclm, mm, nodem, nm)

    if nm <= 0.0:
        r.error_code = 2
        return False, None, None

    am = math.pow(ke / nm, 0.6666666666666666) * tempa * tempa
    nm = ke / math.pow(am, 1.5)
    em = em - tempe

    if em >= 1.0 or em < -0.001:
        r.error_code = 1
        return False, None, None
    if em < 1.0e-6:
        em = 1.0e-6

    xlm = ((r.mean_motion_brouwer * templ + mm) + argpm) + nodem
    nodem = math.fmod(nodem, TWO_PI)
    argpm = math.fmod(argpm, TWO_PI)
    xlm = math.fmod(xlm, TWO_PI)
    mm = math.fmod(xlm - argpm - nodem, TWO_PI)

    r.cur_semi_major_axis = am
    r.cur_eccentricity = em
    r.cur_inclination = inclm
    r.cur_raan = nodem
    r.cur_arg_perigee = argpm
    r.cur_mean_anomaly = mm
    r.cur_mean_motion = nm

    ep = em
    xincp = inclm
    nodep = nodem
    argpp = argpm
    mp = mm
    sinip = math.sin(xincp)
    cosip = math.cos(xincp)

    if r.model_kind == "d":
        ep, xincp, nodep, argpp, mp = deep_space_periodics(
            r, r.t_since, ep, xincp, nodep, argpp, mp)
        if xincp < 0.0:
            xincp = -xincp
            nodep = nodep + PI
            argpp = argpp - PI
        if ep < 0.0 or ep > 1.0:
            r.error_code = 3
            return False, None, None
        sinip = math.sin(xincp)
        cosip = math.cos(xincp)
        r.lp_ay_coef = (j3_over_j2 * -0.5) * sinip
        x_l = (j3_over_j2 * -0.25) * sinip * (5 * cosip + 3)
        if math.fabs(1 + cosip) > 1.5e-12:
            r.lp_l_coef = x_l / (1 + cosip)
        else:
            r.lp_l_coef = x_l / 1.5e-12

    axnl = ep * math.cos(argpp)
    w = 1 / ((1 - ep * ep) * am)
    aynl = ep * math.sin(argpp) + w * r.lp_ay_coef
    xl = ((mp + argpp) + nodep) + (w * r.lp_l_coef) * axnl
    u = math.fmod(xl - nodep, TWO_PI)

    eo1 = u
    ktr = 1
    tem5 = 9999.9
    sineo1 = coseo1 = 0.0
    while math.fabs(tem5) >= 1.0e-12 and ktr <= 10:
        sineo1 = math.sin(eo1)
        coseo1 = math.cos(eo1)
        tem5 = ((u - aynl * coseo1 + axnl * sineo1 - eo1)
                / (1 - coseo1 * axnl - sineo1 * aynl))
        if math.fabs(tem5) >= 0.95:
            tem5 = 0.95 if tem5 > 0.0 else -0.95
        eo1 = eo1 + tem5
        ktr = ktr + 1

    ecose = axnl * coseo1 + aynl * sineo1
    esine = axnl * sineo1 - aynl * coseo1
    el2 = axnl * axnl + aynl * aynl
    pl = am * (1 - el2)
    if pl < 0.0:
        r.error_code = 4
        return False, None, None

    rl = am * (1 - ecose)
    rdotl = math.sqrt(am) * esine / rl
    rvdotl = math.sqrt(pl) / rl
    betal = math.sqrt(1 - el2)
    h = esine / (1 + betal)
    sinu = (am / rl) * (sineo1 - aynl - axnl * h)
    cosu = (am / rl) * (coseo1 - axnl + aynl * h)
    su = math.atan2(sinu, cosu)
    sin2u = 2 * cosu * sinu
    cos2u = 1 - 2 * sinu * sinu
    g = 1 / pl
    k1 = (0.5 * j2) * g
    k2 = k1 * g

    if r.model_kind == "d":
        cosisq = cosip * cosip
        r.con_3c2m1 = 3 * cosisq - 1
        r.con_1mc2 = 1 - cosisq
        r.con_7c2m1 = 7 * cosisq - 1

    con41 = r.con_3c2m1
    x1mth2 = r.con_1mc2
    x7thm1 = r.con_7c2m1
    mrt = rl * (1 - 1.5 * k2 * betal * con41) + 0.5 * k1 * x1mth2 * cos2u
    su = su - 0.25 * k2 * x7thm1 * sin2u
    xnode = nodep + 1.5 * k2 * cosip * sin2u
    xinc = xincp + 1.5 * k2 * cosip * sinip * cos2u
    mvt = rdotl - nm * k1 * x1mth2 * sin2u / ke
    rvdot = rvdotl + nm * k1 * (x1mth2 * cos2u + 1.5 * con41) / ke

    sinsu = math.sin(su)
    cossu = math.cos(su)
    snod = math.sin(xnode)
    cnod = math.cos(xnode)
    sini = math.sin(xinc)
    cosi = math.cos(xinc)
    xmx = -snod * cosi
    xmy = cnod * cosi
    ux = xmx * sinsu + cnod * cossu
    uy = xmy * sinsu + snod * cossu
    uz = sini * sinsu
    vx = xmx * cossu - cnod * sinsu
    vy = xmy * cossu - snod * sinsu
    vz = sini * cossu

    position = (mrt * ux * radius, mrt * uy * radius, mrt * uz * radius)
    velocity = ((mvt * ux + rvdot * vx) * vkmpersec,
                (mvt * uy + rvdot * vy) * vkmpersec,
                (mvt * uz + rvdot * vz) * vkmpersec)
    if mrt < 1.0:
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
    initialised, _, _ = parse_tle_lines(line1.ljust(69), line2.ljust(69),
                                        record)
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
        r_rows.append([position[0] * 1000.0, position[1] * 1000.0,
                       position[2] * 1000.0])
        v_rows.append([velocity[0] * 1000.0, velocity[1] * 1000.0,
                       velocity[2] * 1000.0])
    return r_rows, v_rows
