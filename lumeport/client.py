"""The client object and its internal data services (``get_client().execute``)."""

import numpy as np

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
    read = store.memo("index_weights", order_book_id, dict)
    if not read or start < read["start"] or end > read["end"]:
        # Only the span asked for, grown to cover what was read before: a first call
        # reads one window, not the index's whole history.
        lo, hi = min(start, read.get("start", start)), max(end, read.get("end", end))
        groups = store.groups("stock_index_weights", "date", ["order_book_id", "weight"],
                              where={"index_id": order_book_id, "date": (lo, hi)})
        days = np.array([day.to_datetime64() for day, _ in groups], dtype="datetime64[ns]")
        read.update(start=lo, end=hi, days=days, groups=groups)
    a = int(np.searchsorted(read["days"], start.to_datetime64(), side="left"))
    b = int(np.searchsorted(read["days"], end.to_datetime64(), side="right"))
    # Fresh records every call: callers write into them.
    return [{"date": day, "data": [{"order_book_id": i, "weight": w} for i, w in rows]}
            for day, rows in read["groups"][a:b]]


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
