"""Compiler half of the pulse-instrument driver: kernel language, IR passes and assemblers."""
