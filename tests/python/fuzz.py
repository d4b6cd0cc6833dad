"""Seeded calls of a module's entries with malformed arguments.

A module's fuzz test is a table of ``Entry`` rows: the function and a builder of
one valid call's arguments (by parameter name, in order). ``check(entry)`` calls
the function once per malformed value of every argument (the values of
``MALFORMED`` that apply to it, each given the valid value to deform), then
with two arguments deformed at once, picked with a fixed seed, up to ``CALLS``
calls, and last each MultiIndex argument with a code outside its level
(``UNCHECKED_CODES``). Every call must return or raise one of the
argument-error kinds below (an AttributeError only when its text names the
argument); a crash ends the process (under the sanitizers, with the
sanitizer's report). An error text that names an argument (``Argument 'x'``)
names one of the entry's. Warnings are an accepted outcome: a DataWarning for
a value that looks mistaken among them.
"""

import random
import re
import warnings
from dataclasses import dataclass, field
from typing import Callable

import numpy as np
import pandas as pd

from norvane.exceptions import NorvaneError

SEED = 28
CALLS = 300

# What a caller may see for a malformed argument: Python's own argument errors
# (NotImplementedError for a choice the system does not know; AssertionError for
# the system's own assertions on its arguments) and the package's. A wrong kind
# of argument is refused by name, never met by an AttributeError on using it.
ARGUMENT_ERRORS = (TypeError, ValueError, LookupError, OverflowError, NotImplementedError,
                   AssertionError, NorvaneError)
# Where a contract gives a wrong kind this class (an id of None, read as text),
# the refusal names the argument: an AttributeError counts only then.
NAMED_ONLY = (AttributeError,)

SKIP = object()
FAR_DATES = ["1677-09-22", "2262-04-10", "1900-01-01", "2199-12-31"]


@dataclass
class Entry:
    fn: Callable
    args: Callable[[], dict]    # a fresh valid call: {parameter name: value}, in the function's order
    # (argument, kind) -> why: a finding left open on purpose, not called.
    known: dict = field(default_factory=dict)

    @property
    def name(self):
        return self.fn.__name__


def _date_axis(index):
    """Position of the date level of an index (0 for a DatetimeIndex), or None."""
    if isinstance(index, pd.MultiIndex):
        for i, level in enumerate(index.levels):
            if isinstance(level, pd.DatetimeIndex):
                return i
        return None
    return 0 if isinstance(index, pd.DatetimeIndex) else None


def _with_date(index, stamp):
    """The index with its first row's date replaced by ``stamp``."""
    level = _date_axis(index)
    if level is None or len(index) == 0:
        return SKIP
    if isinstance(index, pd.MultiIndex):
        arrays = [index.get_level_values(i) for i in range(index.nlevels)]
        dates = pd.DatetimeIndex(arrays[level]).to_numpy().copy()
        dates[0] = np.datetime64(stamp, "ns") if stamp is not pd.NaT else np.datetime64("NaT")
        arrays[level] = pd.DatetimeIndex(dates)
        return pd.MultiIndex.from_arrays(arrays, names=index.names)
    values = index.to_numpy().copy()
    values[0] = np.datetime64(stamp, "ns") if stamp is not pd.NaT else np.datetime64("NaT")
    return pd.DatetimeIndex(values, name=index.name)


def _redated(stamp):
    def deform(v):
        if isinstance(v, (pd.Series, pd.DataFrame)):
            index = _with_date(v.index, stamp)
            if index is SKIP:
                return SKIP
            out = v.copy()
            out.index = index
            return out
        if isinstance(v, pd.DatetimeIndex) or _is_date_list(v):
            index = pd.DatetimeIndex(v)
            return _with_date(index, stamp) if len(index) else SKIP
        if isinstance(v, (pd.Timestamp, np.datetime64)) or _is_date_text(v):
            return stamp if stamp is pd.NaT else pd.Timestamp(stamp)
        return SKIP
    return deform


def _is_date_text(v):
    return isinstance(v, str) and re.fullmatch(r"\d{4}-\d{2}-\d{2}", v) is not None


def _is_date_list(v):
    return isinstance(v, list) and len(v) > 0 and all(isinstance(x, pd.Timestamp) or _is_date_text(x) for x in v)


def _sliced(step):
    def deform(v):
        if isinstance(v, (pd.Series, pd.DataFrame)):
            return v.iloc[::step]
        if isinstance(v, (pd.Index, list)) and len(v) > 1:
            return v[::step]
        return SKIP
    return deform


def _as_frame(v):
    if isinstance(v, pd.Series):
        return pd.DataFrame({"a": v, "b": v})
    return SKIP


def _without_columns(v):
    if isinstance(v, (pd.Series, pd.DataFrame)):
        return pd.DataFrame(index=v.index)
    return SKIP


def _texts(v):
    if isinstance(v, pd.Series):
        return pd.Series("x", index=v.index, name=v.name)
    if isinstance(v, pd.DataFrame):
        return pd.DataFrame("x", index=v.index, columns=v.columns)
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return "x"
    return SKIP


def _long(v):
    if isinstance(v, pd.DatetimeIndex) or _is_date_list(v):
        return pd.date_range("2010-01-01", periods=4000, freq="D")
    if isinstance(v, (list, tuple, set)):
        return [f"X{i}" for i in range(4000)]
    if isinstance(v, dict):
        return {f"X{i}": f"Y{i}" for i in range(4000)}
    return SKIP


# Each value: a fixed object, or a function of the valid value (SKIP where it does not apply).
MALFORMED = {
    "None": None,
    "text": "x",
    "number": 1.5,
    "nan": float("nan"),
    "empty list": [],
    "object": object(),
    "empty frame": pd.DataFrame(),
    "empty series": pd.Series(dtype=float),
    "NaT": pd.NaT,
    "far date": pd.Timestamp("2262-04-10"),
    "frame where a series belongs": _as_frame,
    "frame without columns": _without_columns,
    "strided": _sliced(2),
    "descending": _sliced(-1),
    "texts where numbers belong": _texts,
    "long": _long,
    "dates with NaT": _redated(pd.NaT),
    **{f"dates with {d[:4]}": _redated(d) for d in FAR_DATES},
    "dict of frames": lambda v: {"a": pd.DataFrame()} if isinstance(v, dict) else SKIP,
    "transposed": lambda v: v.T if isinstance(v, pd.DataFrame) else SKIP,
}


def _unchecked_codes(level, code):
    """The value's MultiIndex (itself, or its rows or columns) rebuilt without
    pandas' check, the first row's code on ``level`` replaced by ``code(n)``
    for a level of n labels: only such an index holds a code past its level
    or below -1."""
    def rebuilt(index):
        if not isinstance(index, pd.MultiIndex) or level >= index.nlevels or len(index) == 0:
            return None
        codes = [np.array(c) for c in index.codes]
        codes[level][0] = code(len(index.levels[level]))
        return pd.MultiIndex(levels=index.levels, codes=codes, names=index.names, verify_integrity=False)

    def deform(v):
        if isinstance(v, pd.MultiIndex):
            index = rebuilt(v)
            return SKIP if index is None else index
        if not isinstance(v, (pd.Series, pd.DataFrame)):
            return SKIP
        rows = rebuilt(v.index)
        columns = rebuilt(v.columns) if isinstance(v, pd.DataFrame) else None
        if rows is None and columns is None:
            return SKIP
        out = v.copy()
        if rows is not None:
            out.index = rows
        if columns is not None:
            out.columns = columns
        return out
    return deform


# Each argument once, after the pairs: the seeded pairs draw from MALFORMED
# alone and stay the calls they were.
UNCHECKED_CODES = {
    **{f"code past level {k}": _unchecked_codes(k, lambda n: n) for k in range(3)},
    **{f"code -2 on level {k}": _unchecked_codes(k, lambda n: -2) for k in range(3)},
}


def _deform(kind, value):
    spec = MALFORMED[kind] if kind in MALFORMED else UNCHECKED_CODES[kind]
    return spec(value) if callable(spec) else spec


def cases(entry):
    """(argument names deformed, kinds) of every call of ``entry``: each
    argument with each kind, then seeded pairs, then the unchecked codes."""
    names = list(entry.args())
    valid = entry.args()
    single = [((n,), (k,)) for n in names for k in MALFORMED
              if _deform(k, valid[n]) is not SKIP and (n, k) not in entry.known]
    rng = random.Random(f"{SEED}:{entry.name}")
    pairs = []
    while len(names) > 1 and len(single) + len(pairs) < CALLS:
        a, b = rng.sample(names, 2)
        ka, kb = rng.choice(list(MALFORMED)), rng.choice(list(MALFORMED))
        if (a, ka) not in entry.known and (b, kb) not in entry.known:
            pairs.append(((a, b), (ka, kb)))
    codes = [((n,), (k,)) for n in names for k in UNCHECKED_CODES
             if _deform(k, valid[n]) is not SKIP and (n, k) not in entry.known]
    return single + pairs + codes


def call(entry, names, kinds):
    args = entry.args()
    for n, k in zip(names, kinds):
        deformed = _deform(k, args[n])
        if deformed is SKIP:
            return None
        args[n] = deformed
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")     # a DataWarning included, whatever the run's filters
        try:
            entry.fn(*args.values())
        except ARGUMENT_ERRORS + NAMED_ONLY as e:
            named = re.findall(r"Argument '(\w+)'", str(e))
            if isinstance(e, NAMED_ONLY) and not named:
                return f"{type(e).__name__}: {e}"
            unknown = [n for n in named if n not in args]
            return f"names {unknown} for {names}: {e}" if unknown else None
        except Exception as e:  # noqa: BLE001 - any other kind is the finding
            return f"{type(e).__name__}: {e}"
    return None


def check(entry):
    """Runs every case of ``entry``; fails listing each (arguments, kinds, outcome) found."""
    found = []
    for names, kinds in cases(entry):
        outcome = call(entry, names, kinds)
        if outcome is not None:
            found.append((names, kinds, outcome[:300]))
    assert not found, "\n".join(map(str, found))

