"""The client object and its internal data services (``get_client().execute``)."""

import bisect

import pandas as pd

from lumeport._calendar import to_day
from lumeport._store import current_store


def _shenwan_industry():
    """The whole Shenwan table: one mapping per stock and classification start
    (``order_book_id``, ``version``, ``index_code``, ``index_name``, ``start_date``)."""
    return current_store().select("sw_industry").to_dict("records")


def _zx2019_industry():
    """The whole CITIC table (``order_book_id``, ``start_date``, ``first_industry_code``,
    ``first_industry_name``)."""
    return current_store().select("citic_industry").to_dict("records")


def _index_weights(order_book_id, start_date, end_date):
    """Stored compositions of a stock index dated from ``start_date`` to ``end_date``
    (yyyymmdd integers or dates), ascending: ``{"date": ..., "data": [{"order_book_id":
    ..., "weight": ...}, ...]}`` each. Empty when nothing is stored."""
    start, end = to_day(start_date), to_day(end_date)
    if end < start:
        return []
    store = current_store()
    held = store.memo("index_weights", order_book_id, dict)
    # The days read so far form one span (empty at first); a call reads only what lies
    # outside it, so a first call reads its window, not the index's whole history. The
    # span is one value, replaced whole: threads reading at once each extend the span
    # they found, and whichever is kept last is still one span read once.
    lo, hi, groups, days = held.get("span") or (start, start - _DAY, [], [])
    if start < lo:
        groups = _stored(store, order_book_id, start, lo - _DAY) + groups
    if end > hi:
        groups = groups + _stored(store, order_book_id, hi + _DAY, end)
    if start < lo or end > hi:
        days = [day for day, _ in groups]
        held["span"] = (min(start, lo), max(end, hi), groups, days)
    a, b = bisect.bisect_left(days, start), bisect.bisect_right(days, end)
    # Fresh records every call: callers write into them.
    return [{"date": day, "data": [{"order_book_id": i, "weight": w} for i, w in rows]}
            for day, rows in groups[a:b]]


def _stored(store, order_book_id, start, end):
    return store.groups("stock_index_weights", "date", ["order_book_id", "weight"],
                        where={"index_id": order_book_id, "date": (start, end)})


_DAY = pd.Timedelta(days=1)


_SERVICES = {
    "__internal__shenwan_industry": _shenwan_industry,
    "__internal__zx2019_industry": _zx2019_industry,
    "__internal__index_weights": _index_weights,
}


class Client:
    """Answers the internal service calls from the current store."""

    def execute(self, method, *args, **kwargs):
        try:
            service = _SERVICES[method]
        except (KeyError, TypeError):
            raise ValueError(f"unknown service method {method!r}") from None
        return service(*args, **kwargs)


def get_client():
    return Client()
