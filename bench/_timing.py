"""Shared timing for the hand-run benchmarks."""

import os
import statistics
import time
from dataclasses import dataclass
from typing import Any


def timed(fn, repeat):
    """(first call's seconds, median seconds of `repeat` further calls, the last result)."""
    times = []
    for _ in range(repeat + 1):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return times[0], statistics.median(times[1:]), out


@dataclass
class Timing:
    """Medians of processor and wall seconds over the repeats after a first call."""
    cpu: float
    wall: float
    first_cpu: float
    first_wall: float
    repeats: int
    result: Any = None

    def __str__(self):
        return f"cpu {self.cpu:8.3f} s  wall {self.wall:8.3f} s"


def measure(fn, repeat, first=None):
    """Calls `fn` once (or takes `first`, the (cpu, wall, result) of a call already
    made, e.g. the one whose result was checked), then `repeat` more times; the
    medians are of those `repeat` calls."""
    if first is None:
        first = clock(fn)
    cpus, walls = [], []
    out = first[2]
    for _ in range(max(1, repeat)):
        cpu, wall, out = clock(fn)
        cpus.append(cpu)
        walls.append(wall)
    return Timing(statistics.median(cpus), statistics.median(walls), first[0], first[1], len(cpus), out)


def clock(fn):
    """(processor seconds, wall seconds, result) of one call; a call that times
    itself (returns an OwnClock) gives its own seconds."""
    cpu, wall = time.process_time(), time.perf_counter()
    out = fn()
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    if isinstance(out, OwnClock):
        return out.cpu, out.wall, out.result
    return cpu, wall, out


@dataclass
class OwnClock:
    """What a call returns that times its work itself, e.g. a program run in a
    subprocess, whose processor time this process does not see."""
    cpu: float
    wall: float
    result: Any = None


def machine():
    """One line on the machine and its load, for the record beside the figures."""
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    return f"{os.cpu_count()} processors {model}; load average {load}"


def ratio_line(label, library, fair):
    """library and fair rendering side by side; the ratio is fair / library in
    processor time (above 1: the library is faster)."""
    return (f"{label:<44} library {library}   fair {fair}   "
            f"fair/library {fair.cpu / library.cpu:5.2f}x cpu, {fair.wall / library.wall:5.2f}x wall")


def measure_in_turns(fns, repeat, check=None):
    """measure() for several functions in one process: a first call of each,
    whose results `check` (when given) receives and must find equal before
    anything is timed; then `repeat` rounds of one call each, every round
    starting one function further on, so that each takes every place in the
    order in turn (none always runs first, on caches the others left) and all
    see the same load on a shared machine. One Timing per function, in their
    order."""
    firsts = [clock(fn) for fn in fns]
    if check is not None:
        check(*(first[2] for first in firsts))
    n = len(fns)
    cpus, walls, outs = [[] for _ in fns], [[] for _ in fns], [first[2] for first in firsts]
    for turn in range(max(1, repeat)):
        for k in ((turn + j) % n for j in range(n)):
            cpu, wall, outs[k] = clock(fns[k])
            cpus[k].append(cpu)
            walls[k].append(wall)
    return [Timing(statistics.median(c), statistics.median(w), first[0], first[1], len(c), out)
            for c, w, first, out in zip(cpus, walls, firsts, outs)]
