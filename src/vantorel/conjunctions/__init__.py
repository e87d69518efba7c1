"""Conjunction screening: the close approaches between the objects of a catalogue.

``screen(element_sets, start, stop)`` finds every local minimum in time of
the distance between two objects that is below a threshold within a window,
and returns them as a ``Conjunctions`` table sorted by time of closest
approach. See the guide, docs/conjunctions.md.
"""

from __future__ import annotations

from .screen import screen
from .table import Conjunction, Conjunctions

__all__ = ["Conjunction", "Conjunctions", "screen"]
