"""Times a Fundview of 500 holdings over 250 exchange trading days of the sample
market: every stock, bond, convertible, exchange fund and public fund of the
market, the futures and options that trade in the period, cash, and special
assets (Hong Kong stocks with given returns) up to 500 ids, held every day,
against a stock-index benchmark, with a leverage series.

Run by hand from the repository root, after a build and `make sample-market`:

    /usr/bin/python3 bench/fundview.py [--market PATH] [--dates N] [--holdings N] [--repeat N]

Prints the first build and the median of the following ones: construction
(virtual holdings and the portfolio's daily return) and then the first read of
every member. The target is under 2 s for both together. Every build asks the
client again; the times include the stand-in client reading the SQLite file.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from _timing import timed  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from norvane.analysis import fundview  # noqa: E402
from norvane.const import AssetType  # noqa: E402

BENCHMARK = {"type": "index", "detail": "000901.XSHG"}
MEMBERS = ("shifted_asset_weight", "asset_holding_return", "shifted_asset_weight_no_leverage",
           "portfolio_holding_return_no_leverage", "dates", "benchmark_daily_return", "benchmark_holding_return")
EXCHANGE_TYPES = {"CS": AssetType.STOCK, "Convertible": AssetType.CONVERTIBLE, "ETF": AssetType.FUND,
                  "LOF": AssetType.FUND, "Future": AssetType.FUTURES, "Option": AssetType.OPTION}


def universe(dates, size):
    """(id, asset type) of the holdings: the market's own instruments first."""
    store = lumeport.current_store()
    listed = lumeport.all_instruments()
    prices = store.select("prices", where={"date": (dates[0], dates[-1])})
    trading = set(prices["order_book_id"])
    ids = []
    for oid, code in zip(listed["order_book_id"], listed["type"]):
        if code in EXCHANGE_TYPES and (code not in ("Future", "Option") or oid in trading):
            ids.append((oid, EXCHANGE_TYPES[code]))
    ids += [(oid, AssetType.BOND) for oid in store.select("bond_info")["order_book_id"]]
    funds = lumeport.fund.all_instruments()["order_book_id"]
    once = funds[~funds.duplicated(keep=False)]
    ids += [(oid, AssetType.PUBLIC_FUND) for oid in once if oid not in {i for i, _ in ids}]
    ids.append(("CNY", AssetType.CASH))
    ids += [(f"{i:05d}.XHKG", AssetType.HK_STOCK) for i in range(size - len(ids))]
    return ids[:size]


def build(dates, size):
    ids = universe(dates, size)
    rng = np.random.default_rng(1)
    values = rng.dirichlet(np.ones(len(ids)), size=len(dates)).ravel()
    index = pd.MultiIndex.from_tuples([(d, oid, kind) for d in dates for oid, kind in ids],
                                      names=["date", "order_book_id", "asset_type"])
    weights = pd.Series(values, index=index).sort_index()
    hk = weights[weights.index.get_level_values("asset_type") == AssetType.HK_STOCK]
    special = pd.Series(rng.normal(0, 1e-5, len(hk)), index=hk.index, name="return")
    return weights, special


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--market", type=Path, default=sample_market_path())
    parser.add_argument("--dates", type=int, default=250)
    parser.add_argument("--holdings", type=int, default=500)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)

    with lumeport.using(lumeport.SqliteStore(args.market)):
        all_days = lumeport.get_trading_dates("2022-07-01", "2024-12-31")
        dates = pd.DatetimeIndex(all_days[-args.dates - 1:-1], name="date")
        weights, special = build(dates, args.holdings)
        kinds = weights.index.get_level_values("asset_type").value_counts()
        print(f"{args.holdings} holdings x {len(dates)} dates {dates[0]:%Y-%m-%d} .. {dates[-1]:%Y-%m-%d} "
              f"({len(weights)} rows): " + ", ".join(f"{k} {n // len(dates)}" for k, n in kinds.items()))

        def construct():
            leverage = pd.Series(np.linspace(1.0, 1.4, len(dates)))
            return fundview.Fundview(weights, BENCHMARK, None, special, leverage)

        def members():
            view = construct()
            for name in MEMBERS:
                getattr(view, name)
            return view

        for label, fn in (("construction", construct), ("construction + members", members)):
            first, median, view = timed(fn, args.repeat)
            growth = (1 + view.portfolio_daily_return).prod() - 1
            print(f"  {label:24s} first {first * 1000:8.1f} ms   median {median * 1000:8.1f} ms   "
                  f"period return {growth:+.4%}")


if __name__ == "__main__":
    main()
