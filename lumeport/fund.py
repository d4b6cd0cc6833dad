"""The public-fund namespace of the client (``lumeport.fund``)."""

from lumeport import _common
from lumeport._store import current_store

NAV_FIELDS = ("unit_net_value", "acc_net_value", "adjusted_net_value", "daily_profit", "weekly_yield")


def _flag(value):
    # NaN stays NaN: an unknown daily-accrual flag is not the same as False.
    return value if value != value else bool(value)


def all_instruments():
    """Every public fund as one row (``order_book_id``, ``symbol``, ``type``,
    ``accrued_daily``, ...). A fund may be listed twice."""
    frame = current_store().select("funds")
    frame["accrued_daily"] = frame["accrued_daily"].astype(object).map(_flag)
    return frame


def _convert(fields):
    if "accrued_daily" in fields:
        fields["accrued_daily"] = bool(fields["accrued_daily"])
    return fields


def instruments(order_book_ids):
    """The fund record of one id (None when unknown), or the records of a list of ids;
    ``type`` is the fund-type code ("Bond", "Money", ...)."""
    return _common.lookup("funds", order_book_ids, convert=_convert)


def get_nav(order_book_ids, start_date=None, end_date=None, fields=None, expect_df=True):
    """Fund values from ``start_date`` to ``end_date`` on the fund's own publication
    days (daily-profit funds publish on every calendar day): a frame on
    (``order_book_id``, ``date``) with one column per field; ``daily_profit`` is per
    10,000 units. None when nothing is found."""
    names = _common.field_list(fields, NAV_FIELDS)
    ids = _common.id_list(order_book_ids)
    frame = current_store().select("fund_navs", where={"order_book_id": ids,
                                                       "date": _common.date_range(start_date, end_date)},
                                   columns=["order_book_id", "date", *names])
    return _common.shaped(frame, names, ids, isinstance(order_book_ids, str), expect_df)
