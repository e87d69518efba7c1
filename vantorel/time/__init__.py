"""Instants and time scales."""
