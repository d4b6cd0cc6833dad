"""Decorators shared by the package."""

import functools
import time
from collections import OrderedDict

_KWARGS_MARK = object()


def _make_key(args, kwargs):
    if not kwargs:
        return args
    return args + (_KWARGS_MARK,) + tuple(sorted(kwargs.items()))


def ttl_cache(seconds, maxsize=1024):
    """Memoise results per (hashable) arguments for ``seconds`` of wall-clock time.

    A call that raises stores nothing. When ``maxsize`` entries are held the
    oldest one makes room for the new result.
    """

    def decorator(func):
        entries = OrderedDict()  # key -> (stored_at, result), oldest first

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            key = _make_key(args, kwargs)
            now = time.time()
            hit = entries.get(key)
            if hit is not None and now - hit[0] < seconds:
                return hit[1]
            result = func(*args, **kwargs)
            entries.pop(key, None)
            entries[key] = (time.time(), result)
            # Threads share the entries: each step on them is one call, whole under
            # the GIL, but another thread may have evicted or cleared in between.
            while maxsize is not None and len(entries) > maxsize:
                try:
                    entries.popitem(last=False)
                except KeyError:
                    break
            return result

        def cache_clear():
            entries.clear()

        wrapper.cache_clear = cache_clear
        return wrapper

    return decorator
