"""Shared timing for the hand-run benchmarks."""

import statistics
import time


def timed(fn, repeat):
    """(first call's seconds, median seconds of `repeat` further calls, the last result)."""
    times = []
    for _ in range(repeat + 1):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return times[0], statistics.median(times[1:]), out
