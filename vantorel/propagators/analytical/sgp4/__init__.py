"""SGP4/SDP4 propagation of two-line element sets."""
