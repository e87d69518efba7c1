"""vantorel: propagation of Earth satellites from two-line element sets."""

__version__ = "0.1.0"
