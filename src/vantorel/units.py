"""Unit conversion factors used across vantorel, written once.

Each is exact in double precision, so scaling by one gives the same bits
wherever it is used. The C++ layers hold the same values in
``orbit_model/unit_conversions.hpp``.
"""

METRES_PER_KM = 1000.0
SECONDS_PER_MINUTE = 60.0
MINUTES_PER_DAY = 1440.0
SECONDS_PER_DAY = 86400.0
