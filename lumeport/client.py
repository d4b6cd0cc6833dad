"""The client object and its internal data services (``get_client().execute``)."""

import numpy as np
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
    store = current_store()
    days, ids, weights = store.memo("index_weights", order_book_id, lambda: _compositions(store, order_book_id))
    lo = int(np.searchsorted(days, to_day(start_date).to_datetime64(), side="left"))
    hi = int(np.searchsorted(days, to_day(end_date).to_datetime64(), side="right"))
    # One pass over the rows: a document per run of equal dates.
    starts = [lo] + (lo + 1 + np.flatnonzero(days[lo + 1:hi] != days[lo:hi - 1])).tolist() if hi > lo else []
    return [{"date": pd.Timestamp(days[a]),
             "data": [{"order_book_id": i, "weight": w} for i, w in zip(ids[a:b], weights[a:b])]}
            for a, b in zip(starts, starts[1:] + [hi])]


def _compositions(store, order_book_id):
    """Every stored row of one index, by date (stable): dates, ids, weights."""
    frame = store.select("stock_index_weights", where={"index_id": order_book_id},
                         columns=["date", "order_book_id", "weight"]).sort_values("date", kind="stable")
    return frame["date"].to_numpy(), frame["order_book_id"].tolist(), frame["weight"].tolist()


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
