"""A pandas rendering of the daily factor attribution's steps, for checks and timings."""

import lumeport
import pandas as pd

from norvane.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS


def daily_factor_attribution(stock_weights, stock_returns, dates, model):
    weights = stock_weights.copy()
    returns = stock_returns.copy()
    for s in (weights, returns):
        s.index = s.index.remove_unused_levels().set_names(["date", "order_book_id"])
    start = pd.Timestamp(lumeport.get_previous_trading_date(dates[0]))
    end = pd.Timestamp(lumeport.get_previous_trading_date(dates[-1]))
    ids = weights.index.levels[1]
    loadings = lumeport.get_loadings(ids, start, end, model=model)
    loadings = loadings.reorder_levels(["date", "order_book_id"])
    normalized = weights / weights.groupby(level="date").transform("sum")
    loading_dates = loadings.index.get_level_values("date")
    distinct = loading_dates.unique().sort_values()
    shift = dict(zip(distinct, pd.to_datetime([lumeport.get_next_trading_date(d) for d in distinct])))
    loadings.index = pd.MultiIndex.from_arrays(
        [loading_dates.map(shift), loadings.index.get_level_values("order_book_id")], names=["date", "order_book_id"])
    joined = pd.concat([loadings, weights.rename("__weight")], axis=1).sort_index()
    carried = joined.groupby(level="order_book_id").ffill()[loadings.columns]
    w = weights.reindex(carried.index)
    raw = carried.mul(w, axis=0).groupby(level="date").sum()
    norm = carried.mul(normalized.reindex(carried.index), axis=0).groupby(level="date").sum()
    total = raw.index.union(pd.DatetimeIndex(dates))
    exposure = raw.reindex(total).ffill().reindex(dates)
    normalized_exposure = norm.reindex(total).ffill().reindex(dates)
    industries = [c for c in loadings.columns if c not in STYLE_FACTORS and c not in COUNTRY_FACTORS]
    industry_exposure = exposure[industries]
    moved = loadings[industries].reindex(carried.index)
    earned = (weights * returns).reindex(carried.index)
    numerator = moved.mul(earned, axis=0).groupby(level="date").sum()
    industry_returns = (numerator / industry_exposure).reindex(dates).fillna(0.0)
    return {"exposure": exposure, "normalized_exposure": normalized_exposure,
            "industry_exposure": industry_exposure, "industry_returns": industry_returns}
