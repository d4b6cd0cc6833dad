"""The interbank (bond) market namespace of the client: calendar, ChinaBond
valuations and curves, bond terms and cash flows, bond indexes.

Frames on bonds are indexed by ``order_book_id``, in the order asked for, or by
(``order_book_id``, ``date``), sorted; a call that finds nothing returns None.
"""

import numpy as np
import pandas as pd

from lumeport import _calendar, _common, _schema
from lumeport._store import current_store

_INTERBANK = "interbank"


def is_trading_date(date):
    return _calendar.is_trading_date(_INTERBANK, date)


def get_previous_trading_date(date, n=1):
    return _calendar.previous_trading_date(_INTERBANK, date, n)


def get_next_trading_date(date, n=1):
    return _calendar.next_trading_date(_INTERBANK, date, n)


def get_trading_dates(start_date, end_date):
    return _calendar.trading_dates(_INTERBANK, start_date, end_date)


def _columns(table, drop=()):
    return [c for c in _schema.columns(table) if c not in ("order_book_id", "date") + tuple(drop)]


_VALUATION_FIELDS = _columns("bond_valuations", drop=("valuation_type",))
_EXPOSURE_FIELDS = _columns("bond_exposures", drop=("valuation_type",))
_BASIC_FIELDS = _columns("bond_info", drop=("type", "interbank_code"))
_INDEX_FIELDS = _columns("bond_index_valuations")
_VALUATION_TYPES = ("short", "long")
_CURVE_TYPES = ("yield_curve", "spot_rate_curve", "forward_rate_curve")
_ADJUSTMENT_GROUPS = ("coupon_rate",)


def _ids(order_book_ids):
    return [] if order_book_ids is None else _common.id_list(order_book_ids)


def _in_request_order(frame, ids):
    """Rows grouped by bond in request order, each bond's rows in the store's order."""
    rank = frame["order_book_id"].map({oid: i for i, oid in enumerate(ids)}).to_numpy()
    return frame.iloc[np.argsort(rank, kind="stable")].reset_index(drop=True)


def _dated(table, ids, fields, where=None):
    """Rows of ``table`` for ``ids`` on (``order_book_id``, ``date``), or None.

    Sorted by bond code, then date, so that callers' lookups by bond find a
    sorted index; a day the store repeats keeps the store's order."""
    if not ids:
        return None
    frame = current_store().select(table, where={"order_book_id": ids, **(where or {})},
                                   columns=["order_book_id", "date"] + fields)
    if frame.empty:
        return None
    order = np.lexsort((frame["date"].to_numpy(), frame["order_book_id"].to_numpy()))
    return frame.iloc[order].set_index(["order_book_id", "date"])


def _choice(value, known, what):
    if value not in known:
        raise ValueError(f"unknown {what} {value!r}; known: {', '.join(known)}")
    return value


def get_valuation(order_book_ids, start_date=None, end_date=None, fields=None, valuation_type="short",
                  source="chinabond"):
    """ChinaBond valuations on (``order_book_id``, ``date``), one column per field.

    "short" values an option-bearing bond to its next exercise date, "long" to
    its maturity (only such bonds have long rows). Only the ChinaBond source
    has data; any other gives None.
    """
    fields = _common.field_list(fields, _VALUATION_FIELDS)
    _choice(valuation_type, _VALUATION_TYPES, "valuation type")
    if str(source).lower() != "chinabond":
        return None
    return _dated("bond_valuations", _ids(order_book_ids), fields,
                  {"valuation_type": valuation_type, "date": _common.date_range(start_date, end_date)})


def get_exposure(order_book_ids, start_date=None, end_date=None, fields=None, valuation_type="short"):
    """Key-rate durations (``krd_3m`` ... ``krd_30y``), effective duration and
    convexity from bumps of the treasury spot curve, on (``order_book_id``, ``date``)."""
    fields = _common.field_list(fields, _EXPOSURE_FIELDS)
    _choice(valuation_type, _VALUATION_TYPES, "valuation type")
    return _dated("bond_exposures", _ids(order_book_ids), fields,
                  {"valuation_type": valuation_type, "date": _common.date_range(start_date, end_date)})


def get_yield_curves(names=None, type="yield_curve", start_date=None, end_date=None):
    """Curve points on (``curve_name``, ``date``) with columns ``tenor`` (years)
    and ``rate`` (decimal); curves in the order named (all when None), dates
    ascending, tenors ascending within a date."""
    _choice(type, _CURVE_TYPES, "curve type")
    if names is not None:
        names = [names] if isinstance(names, str) else list(dict.fromkeys(names))
        if not names:
            return None
    store = current_store()
    where = {"curve_type": type} if names is None else {"curve_type": type, "curve_name": names}
    known = store.select("bond_curve_names", where=where).drop_duplicates("curve_id")
    if known.empty:
        return None
    frame = store.select("bond_curves", where={"curve_id": list(known["curve_id"]),
                                               "date": _common.date_range(start_date, end_date)})
    if frame.empty:
        return None
    order = names or list(dict.fromkeys(known["curve_name"]))
    name_of = dict(zip(known["curve_id"], known["curve_name"]))
    frame.insert(0, "curve_name", frame.pop("curve_id").map(name_of))
    rank = frame["curve_name"].map({n: i for i, n in enumerate(order)}).to_numpy()
    frame = frame.iloc[np.lexsort((frame["tenor"].to_numpy(), frame["date"].to_numpy(), rank))]
    return frame.set_index(["curve_name", "date"])


def get_secu_market_code(order_book_ids):
    """Codes of each bond on every market, indexed by the ids asked for: ``NIB``
    (interbank), ``XSHG`` and ``XSHE``, missing where the bond is not listed there."""
    ids = _ids(order_book_ids)
    if not ids:
        return None
    store = current_store()
    asked = store.select("bond_info", where={"order_book_id": ids}, columns=["order_book_id", "interbank_code"])
    if asked.empty:
        return None
    twins = store.select("bond_info", where={"interbank_code": list(asked["interbank_code"].dropna().unique())},
                         columns=["order_book_id", "exchange", "interbank_code"])
    listing = {(code, exchange): oid for oid, exchange, code in twins.itertuples(index=False)}
    rows = []
    for oid, nib in _in_request_order(asked.drop_duplicates("order_book_id"), ids).itertuples(index=False):
        own = oid.rsplit(".", 1)[-1]
        rows.append({"order_book_id": oid, "NIB": nib,
                     **{ex: oid if own == ex else listing.get((nib, ex)) for ex in ("XSHG", "XSHE")}})
    return pd.DataFrame(rows, columns=["order_book_id", "NIB", "XSHG", "XSHE"]).set_index("order_book_id")


def get_basic_info(order_book_ids, fields=None):
    """Terms of each bond, indexed by ``order_book_id`` (a column per field, a
    single field given as text included); bonds the store does not know are left out."""
    fields = _common.field_list(fields, _BASIC_FIELDS)
    ids = _ids(order_book_ids)
    if not ids:
        return None
    frame = current_store().select("bond_info", where={"order_book_id": ids}, columns=["order_book_id"] + fields)
    if frame.empty:
        return None
    frame = _in_request_order(frame.drop_duplicates("order_book_id"), ids)
    return frame.set_index("order_book_id")


def get_sector_classification(order_book_ids, standard="ch_concept", level=1):
    """The bond sector under a classification standard: column ``sector`` by ``order_book_id``."""
    ids = _ids(order_book_ids)
    if not ids:
        return None
    frame = current_store().select("bond_sectors", where={"order_book_id": ids, "standard": standard,
                                                          "level": level}, columns=["order_book_id", "sector"])
    if frame.empty:
        return None
    return _in_request_order(frame, ids).set_index("order_book_id")


def _instrument_fields(fields):
    out = {k: (v.strftime("%Y-%m-%d") if isinstance(v, pd.Timestamp) else v) for k, v in fields.items()}
    out["de_listed_date"] = out.get("maturity_date", "0000-00-00")
    return out


def instruments(order_book_ids):
    """The record of one bond (None when unknown), or the records of a list of
    bonds; dates as "%Y-%m-%d" text, ``de_listed_date`` being the maturity date."""
    return _common.lookup("bond_info", order_book_ids, convert=_instrument_fields)


def get_basic_info_adjustment(order_book_ids, groups=None):
    """Changes of bond terms on (``order_book_id``, ``date``): for the group
    "coupon_rate", the columns ``coupon_rate`` and ``publish_date``."""
    groups = [groups] if isinstance(groups, str) else list(groups or _ADJUSTMENT_GROUPS)
    for group in groups:
        _choice(group, _ADJUSTMENT_GROUPS, "adjustment group")
    return _dated("bond_coupon_adjustments", _ids(order_book_ids), ["coupon_rate", "publish_date"])


def get_prepayment_info(order_book_ids):
    """Principal repayments on (``order_book_id``, ``date``): ``pay_type`` and
    ``prepay_ratio`` (share of the original face value)."""
    return _dated("bond_prepayments", _ids(order_book_ids), ["pay_type", "prepay_ratio"])


def _cash_flow(order_book_ids, kind):
    return _dated("bond_cash_flows", _ids(order_book_ids), ["interest", "principal", "total_payment"],
                  {"kind": kind})


def get_initial_cash_flow(order_book_ids):
    """Payments per 100 of face value as scheduled at issue, on (``order_book_id``,
    ``date``): ``interest``, ``principal`` and ``total_payment``."""
    return _cash_flow(order_book_ids, "initial")


def get_expected_cash_flow(order_book_ids):
    """Payments as expected now, after coupon resets, repayments and exercised calls."""
    return _cash_flow(order_book_ids, "expected")


def get_options(order_book_ids):
    """Option clauses indexed by ``order_book_id`` (a bond may have several):
    ``clause_type`` ("回售" put, "赎回" call, or another clause), ``exec_date``
    (may be missing) and ``exec_price``. None when no bond asked for has any."""
    ids = _ids(order_book_ids)
    if not ids:
        return None
    frame = current_store().select("bond_options", where={"order_book_id": ids})
    if frame.empty:
        return None
    return _in_request_order(frame, ids).set_index("order_book_id")


def index_weights(order_book_id, start_date=None, end_date=None):
    """End-of-day constituent weights (fractions) of a bond index as a series on
    (``date``, ``order_book_id``): every weight date of [start, end]; with a start
    alone, the composition in force that day; with neither, the latest one."""
    if not isinstance(order_book_id, str):
        return None
    store = current_store()
    if end_date is None:
        dates = store.select("bond_index_weights", where={"order_book_id": order_book_id,
                                                          "date": (None, _common.day_or_none(start_date))},
                             columns=["date"])["date"]
        if dates.empty:
            return None
        start_date = end_date = dates.max()
    frame = store.select("bond_index_weights", where={"order_book_id": order_book_id,
                                                      "date": _common.date_range(start_date, end_date)},
                         columns=["date", "constituent", "weight"])
    if frame.empty:
        return None
    frame = frame.iloc[np.lexsort((frame["date"].to_numpy(),))]
    index = pd.MultiIndex.from_arrays([frame["date"], frame["constituent"]], names=["date", "order_book_id"])
    return pd.Series(frame["weight"].to_numpy(dtype=float), index=index, name="weight")


def get_index_valuation(order_book_ids, start_date=None, end_date=None, fields=None):
    """Bond-index valuations on (``order_book_id``, ``date``): ``price_eod``
    (total-return price), ``ytm`` and ``modified_duration``."""
    fields = _common.field_list(fields, _INDEX_FIELDS)
    return _dated("bond_index_valuations", _ids(order_book_ids), fields,
                  {"date": _common.date_range(start_date, end_date)})


# exchange-side data served under the bond namespace
from lumeport._rates import get_interbank_offered_rate  # noqa: E402,F401
