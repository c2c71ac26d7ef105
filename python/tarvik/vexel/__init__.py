"""The kernel language: IR nodes, front end, passes and translator."""
