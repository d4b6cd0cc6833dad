"""Funds of the sample market: exchange-traded funds and LOFs (with closes and net
values) and public funds of every fund type, daily-profit and net-value ones."""

import numpy as np
import pandas as pd

from lumeport.sample import stocks

SEED = 20220603

ETF_A, ETF_C = "510901.XSHG", "159901.XSHE"

# Exchange funds: id, type code, fund type, name, tracked index, beta, noise.
EXCHANGE_FUNDS = (
    (ETF_A, "ETF", "StockIndex", "样本龙头ETF", stocks.INDEX_A[0], 1.0, 0.0),
    (ETF_C, "ETF", "StockIndex", "样本综合ETF", stocks.INDEX_C[0], 1.0, 0.0),
    ("160901.XSHE", "LOF", "Hybrid", "样本混合LOF", stocks.INDEX_C[0], 0.6, 0.003),
    ("501901.XSHG", "LOF", "Stock", "样本股票LOF", stocks.INDEX_A[0], 0.9, 0.004),
)

# Public funds: id, fund type, name, beta to the composite index, noise, yearly drift.
NET_VALUE_FUNDS = (
    ("009001", "Stock", "样本股票基金", 0.95, 0.004, 0.0),
    ("009002", "Hybrid", "样本混合基金", 0.6, 0.003, 0.0),
    ("009003", "Bond", "样本债券基金", 0.02, 0.0004, 0.03),
    ("009005", "ShortBond", "样本短债基金", 0.0, 0.0002, 0.025),
    ("009006", "StockIndex", "样本指数基金", 1.0, 0.001, 0.0),
    ("009007", "BondIndex", "样本债券指数基金", 0.0, 0.0005, 0.028),
    ("009008", "Related", "样本联接基金", 0.95, 0.0015, 0.0),
    ("009009", "QDII", "样本QDII基金", 0.3, 0.008, 0.02),
    ("009010", "Other", "样本其他基金", 0.2, 0.002, 0.01),
    ("009011", "REITs", "样本REITs基金", 0.1, 0.006, 0.03),          # a type code outside the vocabulary
    ("009013", "Bond", "样本新发债券基金", 0.02, 0.0004, 0.03),
)
DAILY_PROFIT_FUNDS = (("009004", "Money", "样本货币基金", 1.0), ("009012", "Money", "样本现金宝", None))

FIRST_PUBLISHED = {"009013": pd.Timestamp("2023-05-08")}
MISSING_DAYS = {"009003": (pd.Timestamp("2023-03-06"), pd.Timestamp("2023-03-08"))}
MISSING_VALUE = {"009003": pd.Timestamp("2023-04-12")}
LISTED_TWICE = "009002"


def _nav_frame(oid, dates, values, **columns):
    return pd.DataFrame({"order_book_id": oid, "date": dates, "unit_net_value": values, "acc_net_value": values,
                         "adjusted_net_value": values, **columns})


def build(days, calendar_days, closes):
    """Tables of the funds: exchange funds trade on ``days``, daily-profit funds
    publish on ``calendar_days``; ``closes`` holds the index levels."""
    rng = np.random.default_rng(SEED)
    index_returns = closes.pct_change().fillna(0.0)
    instruments, funds, navs, prices = [], [], [], []
    for oid, code, fund_type, name, index_id, beta, noise in EXCHANGE_FUNDS:
        growth = 1 + beta * index_returns[index_id].to_numpy() + rng.normal(0.0, noise, len(days))
        growth[0] = 1.0
        start = closes[index_id].iloc[0] / 1000 if code == "ETF" else 1.0
        nav = np.round(start * np.cumprod(growth) * (1 - 0.005 / 244) ** np.arange(len(days)), 4)
        premium = np.exp(stocks._ar1(rng, (len(days),), 0.9, 0.0015 if code == "ETF" else 0.006))
        prices.append(pd.DataFrame({"order_book_id": oid, "date": days, "close": np.round(nav * premium, 3)}))
        navs.append(_nav_frame(oid, days, nav))
        instruments.append({"order_book_id": oid, "symbol": name, "type": code, "exchange": oid[-4:],
                            "listed_date": "2019-05-20", "de_listed_date": "0000-00-00", "round_lot": 100})
        funds.append({"order_book_id": oid, "symbol": name, "type": fund_type, "accrued_daily": 0.0,
                      "exchange": oid[-4:], "listed_date": "2019-05-20", "de_listed_date": "0000-00-00"})

    composite = index_returns[stocks.INDEX_C[0]].to_numpy()
    for oid, fund_type, name, beta, noise, drift in NET_VALUE_FUNDS:
        growth = 1 + beta * composite + rng.normal(drift / 244, noise, len(days))
        growth[0] = 1.0
        nav = np.round(rng.uniform(0.9, 2.5) * np.cumprod(growth), 4)
        frame = _nav_frame(oid, days, nav)
        if oid in FIRST_PUBLISHED:
            frame = frame[frame["date"] >= FIRST_PUBLISHED[oid]].copy()
            frame[["unit_net_value", "acc_net_value", "adjusted_net_value"]] /= frame["unit_net_value"].iloc[0]
        if oid in MISSING_DAYS:
            lo, hi = MISSING_DAYS[oid]
            frame = frame[(frame["date"] < lo) | (frame["date"] > hi)].copy()
            frame.loc[frame["date"] == MISSING_VALUE[oid], "adjusted_net_value"] = np.nan
        navs.append(frame)
        listed = FIRST_PUBLISHED.get(oid, pd.Timestamp("2018-03-01")).strftime("%Y-%m-%d")
        row = {"order_book_id": oid, "symbol": name, "type": fund_type, "accrued_daily": 0.0, "listed_date": listed,
               "de_listed_date": "0000-00-00"}
        funds += [row, dict(row)] if oid == LISTED_TWICE else [row]

    for oid, fund_type, name, flag in DAILY_PROFIT_FUNDS:
        yearly = np.clip(stocks._ar1(rng, (len(calendar_days),), 0.995, 0.003, mean=0.018), 0.005, None)
        profit = np.round(10000 * yearly / 365, 4)
        weekly = pd.Series(yearly).rolling(7, min_periods=1).mean().round(5).to_numpy()
        navs.append(pd.DataFrame({"order_book_id": oid, "date": calendar_days, "unit_net_value": 1.0,
                                  "acc_net_value": np.round(1 + np.cumsum(profit) / 10000, 4),
                                  "adjusted_net_value": np.round(np.cumprod(1 + profit / 10000), 6),
                                  "daily_profit": profit, "weekly_yield": weekly}))
        funds.append({"order_book_id": oid, "symbol": name, "type": fund_type, "accrued_daily": flag,
                      "listed_date": "2016-09-01", "de_listed_date": "0000-00-00"})
    return {"instruments": pd.DataFrame(instruments), "funds": pd.DataFrame(funds),
            "fund_navs": pd.concat(navs, ignore_index=True), "prices": pd.concat(prices, ignore_index=True)}
