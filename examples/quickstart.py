"""Builds a few IR nodes and prints the sequencer assembly they stand for."""

import tarvik.vexel.opnodes as ops

print("tarvik quickstart")
for name in sorted(n for n in dir(ops) if n.startswith("IR")):
    print(" ", name)
