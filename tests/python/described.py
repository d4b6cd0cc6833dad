"""Results as plain values, for comparing two runs of an analysis exactly (two
processes, two code paths, threads against one call at a time)."""

import numpy as np
import pandas as pd


def _bits(values):
    array = np.asarray(values)
    return array.tolist() if array.dtype == object else (str(array.dtype), array.tobytes())


def described(obj):
    """obj as plain values that pickle and compare equal only when every class,
    dtype, name, flag and value bit is the same."""
    if isinstance(obj, pd.MultiIndex):
        return "MultiIndex", list(obj.names), [described(v) for v in obj.levels], [_bits(c) for c in obj.codes]
    if isinstance(obj, pd.Index):
        return type(obj).__name__, str(obj.dtype), obj.name, getattr(obj, "freqstr", None), _bits(obj)
    if isinstance(obj, (pd.Series, pd.DataFrame)):
        columns = [obj] if isinstance(obj, pd.Series) else [obj.iloc[:, j] for j in range(obj.shape[1])]
        return (type(obj).__name__, getattr(obj, "name", None), described(obj.index),
                described(getattr(obj, "columns", None)), obj.flags.allows_duplicate_labels, dict(obj.attrs),
                [(str(c.dtype), _bits(c)) for c in columns])
    if isinstance(obj, dict):
        return [(described(k), described(v)) for k, v in obj.items()]
    if isinstance(obj, (list, tuple)):
        return [described(v) for v in obj]
    if isinstance(obj, (float, np.floating)):
        return float(obj).hex()
    return obj
