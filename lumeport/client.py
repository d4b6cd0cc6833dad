"""The client object and its internal data services (``get_client().execute``)."""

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
    frame = current_store().select("stock_index_weights", where={
        "index_id": order_book_id, "date": (to_day(start_date), to_day(end_date))},
        columns=["date", "order_book_id", "weight"])
    frame = frame.sort_values("date", kind="stable")
    return [{"date": day, "data": rows[["order_book_id", "weight"]].to_dict("records")}
            for day, rows in frame.groupby("date", sort=True)]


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
