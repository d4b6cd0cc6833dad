"""Stock factor models: loadings and factor returns (top-level namespace)."""

import pandas as pd

from lumeport import _common
from lumeport._store import current_store

METHODS = ("implicit", "explicit")


def _factors(model):
    """The model's factors by kind, in column order; ValueError for an unknown model."""
    spec = current_store().select("factor_models", where={"model": model}) if isinstance(model, str) else None
    if spec is None or spec.empty:
        raise ValueError(f"unknown factor model {model!r}")
    kinds = {kind: list(spec.loc[spec["kind"] == kind, "factor"]) for kind in ("style", "industry", "country")}
    return kinds, list(spec["factor"])


def get_loadings(order_book_ids, start_date=None, end_date=None, model="v1"):
    """Factor loadings of stocks on each date of the window: a frame on
    (``order_book_id``, ``date``) with the model's style factors, one 0/1 column per
    industry and the country factor (1). None when no stock has loadings."""
    kinds, order = _factors(model)
    frame = current_store().select(
        "factor_loadings",
        where={"model": model, "order_book_id": _common.id_list(order_book_ids),
               "date": _common.date_range(start_date, end_date)},
        columns=["order_book_id", "date", "industry", *kinds["style"]])
    if frame.empty:
        return None
    out = frame[["order_book_id", "date", *kinds["style"]]].astype({f: float for f in kinds["style"]})
    for name in kinds["industry"]:
        out[name] = (frame["industry"] == name).astype(float)
    for name in kinds["country"]:
        out[name] = 1.0
    out = out.sort_values(["order_book_id", "date"], kind="stable").set_index(["order_book_id", "date"])
    return out[order]


def get_factor_return(start_date=None, end_date=None, factors=None, model="v1", method="implicit"):
    """Daily factor returns (decimal fractions) by date, one column per factor of the
    model in its order (the labels of the loadings). None when the window has none."""
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, got {method!r}")
    _, order = _factors(model)
    names = _common.field_list(factors, order, what="factor")
    frame = current_store().select("factor_returns", where={"model": model, "factor": names,
                                                            "date": _common.date_range(start_date, end_date)},
                                   columns=["date", "factor", "value"])
    if frame.empty:
        return None
    wide = frame.drop_duplicates(["date", "factor"]).pivot(index="date", columns="factor", values="value")
    wide = wide.reindex(columns=names).sort_index()
    wide.columns = pd.Index(list(wide.columns))
    wide.index.name = "date"
    return wide
