"""Consistency checks for development runs; each raises AssertionError on failure."""

import math
import os
from numbers import Number

import numpy as np
import pandas as pd

_TRUE_TEXTS = ("1", "true", "yes")


def is_debug_on():
    """Whether NORVANE_DEBUG is "1", "true" or "yes" (any case): the debug checks are then run."""
    # Read on every call so tests and long-lived processes can toggle it.
    return os.environ.get("NORVANE_DEBUG", "").strip().lower() in _TRUE_TEXTS


def _is_missing(value):
    return pd.api.types.is_scalar(value) and bool(pd.isna(value))


def _values_equal(a, b):
    if _is_missing(a) and _is_missing(b):
        return True
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        # elements that are themselves arrays compare element-wise
        return bool(np.array_equal(np.asarray(a), np.asarray(b)))


def assert_sequence_equal(a, b, check_type=True):
    """Equal element by element, in order.

    With ``check_type`` the container kinds and the element types must match
    too; without it only the values count (a list of Timestamps equals the
    DatetimeIndex holding them).
    """
    if check_type and type(a) is not type(b):
        raise AssertionError("sequence types differ: {} != {}".format(type(a).__name__, type(b).__name__))
    left, right = list(a), list(b)
    if len(left) != len(right):
        raise AssertionError("sequence lengths differ: {} != {}".format(len(left), len(right)))
    for i, (x, y) in enumerate(zip(left, right)):
        if check_type and type(x) is not type(y):
            raise AssertionError("element {} types differ: {} != {}".format(i, type(x).__name__, type(y).__name__))
        if not _values_equal(x, y):
            raise AssertionError("element {} differs: {!r} != {!r}".format(i, x, y))


def assert_every_element_equal(values, expected, rel_tol=1e-6, abs_tol=1e-9):
    """Every element equals ``expected``; numbers within a small tolerance.

    The tolerance lets computed values such as 0.99999999 pass for 1.0.
    """
    numeric = isinstance(expected, Number) and not isinstance(expected, bool)
    for i, value in enumerate(values):
        if numeric and isinstance(value, Number) and not isinstance(value, bool):
            ok = math.isclose(float(value), float(expected), rel_tol=rel_tol, abs_tol=abs_tol)
        else:
            ok = _values_equal(value, expected)
        if not ok:
            raise AssertionError("element {} is {!r}, expected {!r}".format(i, value, expected))


def _same_codes(left, right):
    """True when two MultiIndexes hold the same levels (values and dtypes) and the
    same codes, which settles equality without comparing labels row by row."""
    if not (isinstance(left, pd.MultiIndex) and isinstance(right, pd.MultiIndex)):
        return False
    if left.nlevels != right.nlevels or len(left) != len(right):
        return False
    for a, b, ca, cb in zip(left.levels, right.levels, left.codes, right.codes):
        if a.dtype != b.dtype or not (a is b or a.equals(b)) or not np.array_equal(ca, cb):
            return False
    return True


def assert_index_equal(left, right, check_names=True):
    """Same labels in the same order; level names only with ``check_names``."""
    if _same_codes(left, right) and (not check_names or list(left.names) == list(right.names)):
        return
    # pandas' own check, for its detailed message on a difference
    pd.testing.assert_index_equal(left, right, check_names=check_names)
