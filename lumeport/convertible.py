"""The convertible-bond namespace of the client (``lumeport.convertible``)."""

import pandas as pd

from lumeport import _common
from lumeport._store import current_store

_CONVERTIBLE = {"type": "Convertible"}
_DATES = ("listed_date", "de_listed_date", "maturity_date")


def _dated(fields):
    # Dates of this namespace are timestamps; a placeholder ("0000-00-00") is no date.
    for name in _DATES:
        if name in fields:
            text = str(fields.pop(name))
            if text[:1] not in ("0", "9"):
                fields[name] = pd.Timestamp(text)
    return fields


def all_instruments():
    """Every convertible bond as one row of a frame."""
    return current_store().select("instruments", where=_CONVERTIBLE)


def instruments(order_book_ids):
    """The record of one convertible (None when unknown), or the records of the
    convertibles of a list (unknown ids left out). Records carry ``stock_code``,
    ``par_value`` and ``listed_date`` (a timestamp)."""
    return _common.lookup("instruments", order_book_ids, where=_CONVERTIBLE, convert=_dated)


def get_conversion_price(order_book_ids, start_date=None, end_date=None):
    """Conversion-price history on (``order_book_id``, ``info_date``) with columns
    ``effective_date`` and ``conversion_price``, each bond's rows in the order they
    take effect; the window bounds the effective dates. None when there is none."""
    frame = current_store().select("conversion_prices", where={
        "order_book_id": _common.id_list(order_book_ids),
        "effective_date": _common.date_range(start_date, end_date)})
    if frame.empty:
        return None
    frame = frame.sort_values(["order_book_id", "effective_date"], kind="stable")
    return frame.set_index(["order_book_id", "info_date"])[["effective_date", "conversion_price"]]
