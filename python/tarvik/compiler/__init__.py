"""Sequencer and channel assemblers."""
