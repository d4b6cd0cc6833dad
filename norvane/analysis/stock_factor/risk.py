"""Risk-free return of the stock factor regressions."""

import lumeport
import pandas as pd

# The treasury yield of this tenor stands for the risk-free rate.
RISK_FREE_TENOR = "3M"
# The client's rates are annual decimal fractions; a year counts this many trading days.
TRADING_DAYS_PER_YEAR = 250.0
# How far back to look for the rate in force on the first date.
_LOOKBACK = pd.Timedelta(days=31)


def get_risk_free_rate(start_date, end_date):
    """Per-day risk-free return (decimal fraction) on every exchange trading date from
    ``start_date`` through ``end_date``: the latest treasury rate on or before each date,
    compounded down to one trading day."""
    start, end = pd.Timestamp(start_date), pd.Timestamp(end_date)
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(start, end), name="date")
    curve = lumeport.get_yield_curve(start - _LOOKBACK, end, tenor=RISK_FREE_TENOR)
    if curve is None or RISK_FREE_TENOR not in curve.columns:
        return pd.Series(0.0, index=dates, name="risk_free_rate")
    annual = curve[RISK_FREE_TENOR].sort_index()
    annual = annual.reindex(annual.index.union(dates)).ffill().bfill().reindex(dates)
    daily = (1.0 + annual) ** (1.0 / TRADING_DAYS_PER_YEAR) - 1.0
    return daily.rename("risk_free_rate")
