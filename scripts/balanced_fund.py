"""A balanced fund of the sample market, on which the demo runs every analysis.

The fund holds stocks, interbank bonds, a convertible, an exchange-traded fund,
a short index-future hedge rolled before each expiry, and cash. It is rebalanced
to the same target weights at every close, and its daily return is what its
holdings earn (no fees, no trading).
"""

from dataclasses import dataclass

import numpy as np
import pandas as pd

import lumeport
from norvane.analysis.fundview import Fundview
from norvane.const import AssetType, BenchmarkType
from norvane.utils.framekit import shift1_by_trading_date

STOCK_INDEX = "000901.XSHG"
BOND_INDEX = "ZVB001.INDX"
ETF = "510901.XSHG"
CONVERTIBLE = "113901.XSHG"
CASH = "CNY"
BENCHMARK = {"type": BenchmarkType.MIXED_INDEX, "detail": {STOCK_INDEX: 0.6, BOND_INDEX: 0.4}}
STOCK_SHARE = BENCHMARK["detail"][STOCK_INDEX]
MODEL = "v1"

TARGETS = {"stocks": 0.45, "bonds": 0.33, "convertible": 0.03, "etf": 0.08, "future": -0.10}
N_STOCKS, N_BONDS = 20, 12
ROLL_DAYS = 7           # calendar days before expiry at which the hedge moves to the next contract
SEED = 2024
LEVELS = ["date", "order_book_id", "asset_type"]


@dataclass
class Fund:
    dates: pd.DatetimeIndex          # analysis dates: the exchange trading days of the period
    closes: pd.DatetimeIndex         # the closes whose weights earn them: the day before each date
    weights: pd.Series               # raw weights at each close, a HoldingSeries
    stocks: list
    bonds: list
    futures: list

    def view(self):
        """The portfolio side of an analysis: virtual holdings, daily returns, the benchmark."""
        return Fundview(self.weights, BENCHMARK)

    def bond_part(self):
        """The fund's bonds as a portfolio of their own, weighted within the bond part."""
        bonds = self.weights.xs(AssetType.BOND, level="asset_type", drop_level=False)
        return (bonds / bonds.groupby(level="date").transform("sum")).rename("weight")

    def bond_part_view(self):
        """The bond part against the bond index."""
        return Fundview(self.bond_part(), {"type": BenchmarkType.INDEX, "detail": BOND_INDEX})


def trading_dates(start, end):
    return pd.DatetimeIndex(lumeport.get_trading_dates(start, end), name="date")


def build_fund(start, end):
    """The fund's raw weights at every close from the day before `start` to the day before `end`."""
    dates = trading_dates(start, end)
    closes = shift1_by_trading_date(dates, right=False)
    rng = np.random.default_rng(SEED)
    stocks = _stocks(closes, dates[-1], rng)
    bonds = _bonds(closes[0], dates[-1])
    contract = _front_contracts(closes)
    rows = []

    def hold(kind, ids, shares):
        for day in closes:
            rows.extend((day, i, kind, s) for i, s in zip(ids, shares))

    hold(AssetType.STOCK, stocks, _shares(rng, len(stocks), TARGETS["stocks"]))
    hold(AssetType.BOND, bonds, _shares(rng, len(bonds), TARGETS["bonds"]))
    hold(AssetType.CONVERTIBLE, [CONVERTIBLE], [TARGETS["convertible"]])
    hold(AssetType.FUND, [ETF], [TARGETS["etf"]])
    rows.extend((day, contract[day], AssetType.FUTURES, TARGETS["future"]) for day in closes)
    # Cash is what the long positions leave; the future's margin sits in it.
    cash = 1.0 - sum(v for k, v in TARGETS.items() if k != "future")
    hold(AssetType.CASH, [CASH], [cash])
    index = pd.MultiIndex.from_tuples([r[:3] for r in rows], names=LEVELS)
    weights = pd.Series([r[3] for r in rows], index=index, name="weight").sort_index()
    return Fund(dates, closes, weights, stocks, bonds, sorted(set(contract.values())))


def _shares(rng, n, total):
    w = rng.uniform(0.5, 1.5, n)
    return total * w / w.sum()


def _stocks(closes, last, rng):
    """Stocks priced on every day of the period: most from the stock index, a few outside it."""
    ids = lumeport.all_instruments(type="CS")["order_book_id"].tolist()
    prices = lumeport.get_price(ids, closes[0], last, fields="close", expect_df=False)
    priced = set(prices.columns[prices.notna().all()])
    members = set(lumeport.index_weights(STOCK_INDEX, closes[0]).index)
    inside = sorted(priced & members)
    outside = sorted(priced - members)
    n_out = N_STOCKS // 4
    picks = list(rng.choice(inside, N_STOCKS - n_out, replace=False)) + list(rng.choice(outside, n_out, replace=False))
    return sorted(str(i) for i in picks)


def _bonds(first_close, last):
    """Fixed-rate bonds, half from the treasury index and half from the credit index,
    valued on the first close and on the last day."""
    picks = []
    for index in (BOND_INDEX, "ZVB002.INDX"):
        members = lumeport.bond.index_weights(index, first_close).index.get_level_values("order_book_id")
        ids = sorted(set(members) - set(picks))
        info = lumeport.bond.get_basic_info(ids, fields=["coupon_method"])
        ids = [i for i in ids if info.loc[i, "coupon_method"] == "fixed_rate"]
        for day in (first_close, last):
            rows = lumeport.bond.get_valuation(ids, day, day, fields=["dirty_price_eod"], valuation_type="short")
            valued = set(rows.index.get_level_values("order_book_id"))
            ids = [i for i in ids if i in valued]
        picks += ids[:N_BONDS // 2]
    return sorted(picks)


def _front_contracts(closes):
    """The index future held at each close: the nearest contract not expiring within ROLL_DAYS."""
    futures = lumeport.all_instruments(type="Future")
    futures = futures[futures["underlying_order_book_id"] == STOCK_INDEX]
    listed = pd.to_datetime(futures["listed_date"])
    expiry = pd.to_datetime(futures["de_listed_date"])
    held = {}
    for day in closes:
        live = futures[(listed <= day) & (expiry > day + pd.Timedelta(days=ROLL_DAYS))]
        held[day] = live.loc[expiry[live.index].idxmin(), "order_book_id"]
    return held
