"""Exchange instruments, index weights, prices, splits and dividends (top-level namespace)."""

import pandas as pd

from lumeport import _common
from lumeport._calendar import to_day
from lumeport._store import current_store

PRICE_FIELDS = ("close", "settlement")
ADJUST_TYPES = ("none", "post", "pre")


def _placeholder(text):
    return text is None or (isinstance(text, float) and text != text) or str(text)[:1] in ("0", "9")


def all_instruments(type=None, date=None):
    """Every instrument as one row of a frame (``order_book_id``, ``type``, ...),
    optionally of the given type code(s) and listed on ``date``."""
    where = None if type is None else {"type": [type] if isinstance(type, str) else list(type)}
    frame = current_store().select("instruments", where=where)
    if date is not None:
        day = to_day(date).strftime("%Y-%m-%d")
        listed = frame["listed_date"].map(lambda d: _placeholder(d) or d <= day)
        alive = frame["de_listed_date"].map(lambda d: _placeholder(d) or d > day)
        frame = frame[listed & alive].reset_index(drop=True)
    return frame


def instruments(order_book_ids):
    """The record of one id (None when unknown), or the records of a list of ids."""
    return _common.lookup("instruments", order_book_ids)


def index_weights(order_book_id, date=None):
    """Constituent weights of a stock index as of ``date`` (the latest composition
    when None): a series by constituent id, or None when the index has none.
    An id that is not an index is refused with ValueError."""
    if not isinstance(order_book_id, str):
        raise ValueError(f"not an index id: {order_book_id!r}")
    store = current_store()
    rows = store.rows_by_id("instruments").get(order_book_id, ())
    if not rows or rows[0].get("type") != "INDX":
        raise ValueError(f"{order_book_id!r} is not an index")
    bounds = (None, None if date is None else to_day(date))
    dates = store.select("stock_index_weights", where={"index_id": order_book_id, "date": bounds}, columns=["date"])
    if dates.empty:
        return None
    rows = store.select("stock_index_weights", where={"index_id": order_book_id, "date": dates["date"].max()},
                        columns=["order_book_id", "weight"])
    constituents = pd.Index(rows["order_book_id"], name="order_book_id")
    return pd.Series(rows["weight"].to_numpy(dtype=float), index=constituents, name="weight")


def _adjust(frame, fields, ids, adjust_type):
    factors = current_store().select("ex_factors", where={"order_book_id": ids})
    if factors.empty:
        return frame
    factors = factors.sort_values("ex_date", kind="stable")
    merged = pd.merge_asof(frame.reset_index().sort_values("date", kind="stable"), factors,
                           left_on="date", right_on="ex_date", by="order_book_id", direction="backward")
    merged = merged.set_index("index").sort_index()
    factor = merged["ex_cum_factor"].fillna(1.0)
    if adjust_type == "pre":
        latest = factors.groupby("order_book_id")["ex_cum_factor"].last()
        factor = factor / merged["order_book_id"].map(latest).fillna(1.0)
    out = frame.copy()
    for name in fields:
        out[name] = frame[name] * factor.to_numpy()
    return out


def get_price(order_book_ids, start_date=None, end_date=None, frequency="1d", fields=None, adjust_type="none",
              expect_df=False):
    """Daily prices from ``start_date`` to ``end_date`` (both included).

    ``expect_df=True`` gives a frame on (``order_book_id``, ``date``) with one column
    per field; otherwise one field gives a dates-by-ids frame (every requested id a
    column). Days without a price are absent; None when nothing is found.
    ``adjust_type``: "none", "post" (split- and dividend-adjusted from listing) or "pre".
    """
    if frequency != "1d":
        raise ValueError(f"only daily prices are served, not frequency {frequency!r}")
    if adjust_type not in ADJUST_TYPES:
        raise ValueError(f"adjust_type must be one of {', '.join(ADJUST_TYPES)}, got {adjust_type!r}")
    names = _common.field_list(fields, PRICE_FIELDS)
    ids = _common.id_list(order_book_ids)
    window = _common.date_range(start_date, end_date)
    frame = current_store().select("prices", where={"order_book_id": ids, "date": window},
                                   columns=["order_book_id", "date", *names])
    frame = frame.dropna(subset=names, how="all").reset_index(drop=True)
    if adjust_type != "none" and not frame.empty:
        frame = _adjust(frame, names, ids, adjust_type)
    return _common.shaped(frame, names, ids, isinstance(order_book_ids, str), expect_df)


def _events(table, order_book_ids, start_date, end_date, index, columns):
    frame = current_store().select(table, where={"order_book_id": _common.id_list(order_book_ids),
                                                 "ex_dividend_date": _common.date_range(start_date, end_date)})
    if frame.empty:
        return None
    frame = frame.sort_values(["order_book_id", "ex_dividend_date"], kind="stable")
    return frame.set_index(index)[columns]


def get_split(order_book_ids, start_date=None, end_date=None):
    """Splits with an ex-date in the window, on (``order_book_id``, ``ex_dividend_date``);
    None when there is none."""
    return _events("splits", order_book_ids, start_date, end_date, ["order_book_id", "ex_dividend_date"],
                   ["split_coefficient_from", "split_coefficient_to"])


def get_dividend(order_book_ids, start_date=None, end_date=None):
    """Cash dividends with an ex-date in the window, on (``order_book_id``,
    ``declaration_announcement_date``); ``dividend_cash_before_tax`` is paid per
    ``round_lot`` shares. None when there is none."""
    return _events("dividends", order_book_ids, start_date, end_date,
                   ["order_book_id", "declaration_announcement_date"],
                   ["book_closure_date", "ex_dividend_date", "payable_date", "dividend_cash_before_tax", "round_lot"])
