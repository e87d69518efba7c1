"""Old name of vantorel.propagators.analytical.sgp4.omm.fields, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import fields

alias(__name__, fields)
