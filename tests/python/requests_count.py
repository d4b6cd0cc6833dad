"""What one call asks of the market-data client: every client function is
watched, and a request is the function's path with its arguments made
comparable (lists, arrays and indexes as tuples of their values)."""
import collections
import inspect

import numpy as np
import pandas as pd

import lumeport

NAMESPACES = ("", "bond", "fund", "convertible")
NOT_REQUESTS = {"MemoryStore", "SqliteStore", "StoreError", "current_store", "use_store", "using"}


def _comparable(value):
    if isinstance(value, (list, tuple)):
        return tuple(_comparable(v) for v in value)
    if isinstance(value, (np.ndarray, pd.Index, pd.Series)):
        return tuple(_comparable(v) for v in np.asarray(value).tolist())
    if isinstance(value, dict):
        return tuple(sorted((k, _comparable(v)) for k, v in value.items()))
    if isinstance(value, pd.DataFrame):
        return ("frame", id(value))
    return value


def watch_client(monkeypatch):
    """Wraps every client function; returns the Counter of requests it sees."""
    asked = collections.Counter()
    for space in NAMESPACES:
        owner = getattr(lumeport, space) if space else lumeport
        for name, fn in list(vars(owner).items()):
            if name.startswith("_") or name in NOT_REQUESTS or not inspect.isfunction(fn):
                continue
            path = "%s.%s" % (space, name) if space else name

            def wrapper(*args, _fn=fn, _path=path, **kwargs):
                asked[(_path, _comparable(args), _comparable(kwargs))] += 1
                return _fn(*args, **kwargs)
            monkeypatch.setattr(owner, name, wrapper)
    return asked


def asked_twice(asked):
    """The requests made more than once, as '(path, args, kwargs) xN' lines."""
    return ["%r x%d" % (request, n) for request, n in asked.items() if n > 1]
