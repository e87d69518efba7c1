"""Propagators of Earth-satellite orbits."""
