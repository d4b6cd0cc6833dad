"""Argument forms and result shapes shared by the client's namespaces."""

import pandas as pd

from lumeport._calendar import to_day
from lumeport._store import current_store


class Instrument:
    """An instrument record: one attribute per field the market knows for it.

    Callers build frames from ``vars(record)``, so the record holds nothing else.
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items())
        return f"Instrument({fields})"


def id_list(order_book_ids):
    """The requested ids as distinct text, in request order. A Series gives its
    values (callers pass a column of stock ids indexed by other ids)."""
    if order_book_ids is None:
        raise ValueError("order_book_ids is required")
    if isinstance(order_book_ids, str):
        return [order_book_ids]
    if isinstance(order_book_ids, pd.Series):
        order_book_ids = order_book_ids.to_numpy()
    try:
        values = list(order_book_ids)
    except TypeError:
        raise ValueError(f"order_book_ids must be text or a list of text, got {order_book_ids!r}") from None
    return list(dict.fromkeys(str(v) for v in values if isinstance(v, str)))


def field_list(fields, known, what="field"):
    """The requested fields as a list; ``None`` means all of ``known``."""
    if fields is None:
        return list(known)
    names = [fields] if isinstance(fields, str) else list(fields)
    unknown = [f for f in names if f not in known]
    if unknown or not names:
        raise ValueError(f"unknown {what}(s) {unknown or names!r}; known: {', '.join(known)}")
    return list(dict.fromkeys(names))


def day_or_none(value):
    return None if value is None else to_day(value)


def date_range(start_date, end_date):
    return (day_or_none(start_date), day_or_none(end_date))


def lookup(table, order_book_ids, where=None, convert=None):
    """Records of ``table`` by id: one id gives a record or None; a list gives the
    records of the ids the table knows, in request order (the first row of an id
    meeting ``where``, a mapping of column to value, wins)."""
    if order_book_ids is None:
        return None
    single = isinstance(order_book_ids, str)
    rows = current_store().rows_by_id(table)
    found = []
    for oid in ([order_book_ids] if single else id_list(order_book_ids)):
        fields = next((f for f in rows.get(oid, ()) if all(f.get(k) == v for k, v in (where or {}).items())), None)
        if fields is not None:
            found.append(Instrument(**(convert(dict(fields)) if convert else fields)))
    if single:
        return found[0] if found else None
    return found


def shaped(frame, fields, ids, single_id, expect_df):
    """The client's result forms of a long frame (``order_book_id``, ``date``, fields):
    the long frame on (``order_book_id``, ``date``) when ``expect_df``; otherwise a
    dates-by-ids frame for one field, a series for one id and one field, a
    dates-by-fields frame for one id. None when there is no row."""
    if frame.empty:
        return None
    frame = frame.sort_values(["order_book_id", "date"], kind="stable")
    if expect_df or (len(fields) > 1 and not single_id):
        return frame.set_index(["order_book_id", "date"])[fields]
    if single_id:
        out = frame.set_index("date")[fields]
        out.index.name = "date"
        return out[fields[0]].copy() if len(fields) == 1 else out
    wide = frame.pivot(index="date", columns="order_book_id", values=fields[0])
    wide = wide.reindex(columns=pd.Index(ids, name="order_book_id"))
    wide.index.name = "date"
    return wide
