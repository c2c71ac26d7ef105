"""Timing helpers the bench scripts share: a call timed from a collected heap, with the host's
cycle collector on or switched off."""

import gc
import statistics
import time

REPEATS = 7


def median_time(fn, collect, repeats=REPEATS):
    """Median seconds of fn() over the repeats, each from a collected heap; the collector is
    switched off during the call unless collect. The result is freed outside the timed call."""
    times = []
    for _ in range(repeats):
        gc.collect()
        if not collect:
            gc.disable()
        try:
            start = time.perf_counter()
            result = fn()
            times.append(time.perf_counter() - start)
        finally:
            gc.enable()
        del result  # freed outside the timed call
    return statistics.median(times)


def timed_without_collector(fn, *args, **kw):
    """Seconds of a call with the cycle collector switched off."""
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        fn(*args, **kw)
        return time.perf_counter() - t0
    finally:
        gc.enable()
