"""Rates: the treasury yield curve (top-level) and interbank offered rates (bond namespace)."""

import pandas as pd

from lumeport import _common
from lumeport._store import current_store


def get_yield_curve(start_date=None, end_date=None, tenor=None):
    """Treasury yields (decimal fractions) by date, one column per tenor label
    ("0S", "1M", ..., "10Y", ...); ``tenor`` keeps the given label(s), and a label
    the curve lacks has no column. None when the window has no curve."""
    frame = current_store().select("exchange_yield_curve", where={"date": _common.date_range(start_date, end_date)})
    if frame.empty:
        return None
    labels = list(pd.unique(frame["tenor"]))
    if tenor is not None:
        wanted = [tenor] if isinstance(tenor, str) else list(tenor)
        labels = [t for t in wanted if t in labels]
    wide = frame.drop_duplicates(["date", "tenor"]).pivot(index="date", columns="tenor", values="rate")
    wide = wide.reindex(columns=labels).sort_index()
    wide.columns = pd.Index(labels)
    wide.index.name = "date"
    return wide


def get_interbank_offered_rate(order_book_id, start_date=None, end_date=None):
    """One offered rate (decimal fraction) by date, a series named after the rate id;
    None when the window has none or the id is unknown."""
    if not isinstance(order_book_id, str):
        return None
    frame = current_store().select("offered_rates", where={"rate_id": order_book_id,
                                                           "date": _common.date_range(start_date, end_date)},
                                   columns=["date", "rate"])
    if frame.empty:
        return None
    frame = frame.drop_duplicates("date").sort_values("date", kind="stable")
    return pd.Series(frame["rate"].to_numpy(dtype=float), index=pd.DatetimeIndex(frame["date"], name="date"),
                     name=order_book_id)
