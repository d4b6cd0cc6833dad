"""Times the groupings of norvane.analysis.classification on a mixed portfolio of
500 holdings x 250 trading days of the sample market, under every standard of
classify_by_industry and by asset type.

Run by hand from the repository root, after a build and `make sample-market`:

    /usr/bin/python3 bench/classification.py [--repeat N]

The holdings are every stock, bond, convertible, fund, future, option and index
of the sample market, then made-up Hong Kong stocks up to 500, and cash; each
date holds a random four fifths of them. Prints, per standard, the first call
(the stock-industry tables load then) and the median of the following calls;
the target is under 1 s for each. The lookups of asset classes, industries and
sectors ask the client on every call, by design, so they are in every figure.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from norvane.analysis import classification  # noqa: E402
from norvane.const import AssetType, BrinsonStandard  # noqa: E402

N_HOLDINGS = 500
N_DATES = 250
TYPE_OF_CODE = {"CS": AssetType.STOCK, "ETF": AssetType.FUND, "LOF": AssetType.FUND, "INDX": AssetType.INDEX,
                "Future": AssetType.FUTURES, "Option": AssetType.OPTION, "Convertible": AssetType.CONVERTIBLE}


def portfolio(rng):
    store = lumeport.current_store()
    instruments = store.select("instruments", columns=["order_book_id", "type"])
    held = [(oid, TYPE_OF_CODE[code]) for oid, code in instruments.itertuples(index=False) if code in TYPE_OF_CODE]
    held += [(oid, AssetType.BOND) for oid in store.select("bond_info", columns=["order_book_id"])["order_book_id"]]
    held += [(oid, AssetType.PUBLIC_FUND) for oid in store.select("funds", columns=["order_book_id"])["order_book_id"]]
    held = list(dict.fromkeys(held))[:N_HOLDINGS - 1]
    held += [(f"{i:05d}.XHKG", AssetType.HK_STOCK) for i in range(N_HOLDINGS - 1 - len(held))]
    held.append(("CNY", AssetType.CASH))
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-02", "2025-06-30")[:N_DATES])
    rows = [(d, oid, kind) for d in dates for oid, kind in held if rng.random() < 0.8]
    index = pd.MultiIndex.from_tuples(rows, names=["date", "order_book_id", "asset_type"]).sort_values()
    weights = pd.Series(rng.uniform(0.0, 2.0 / len(held), len(index)), index=index)
    returns = pd.Series(rng.normal(0.0, 0.01, len(index)), index=index)
    return weights, returns, dates


def timed(fn, repeat):
    started = time.perf_counter()
    first = fn()
    first_time = time.perf_counter() - started
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        fn()
        times.append(time.perf_counter() - started)
    return first, first_time, statistics.median(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)

    weights, returns, dates = portfolio(np.random.default_rng(20240102))
    print(f"{weights.index.get_level_values('order_book_id').nunique()} holdings x {len(dates)} dates "
          f"-> {len(weights):,} rows")
    runs = [("asset type", lambda: classification.classify_by_asset_type(weights, returns, dates))]
    for standard in BrinsonStandard.members():
        runs.append((standard, lambda s=standard: classification.classify_by_industry(weights, returns, dates, s)))
    print(f"{'grouping':<20}{'columns':>8}{'first call':>12}{'median':>10}")
    for name, fn in runs:
        (w, _), first, median = timed(fn, args.repeat)
        print(f"{name:<20}{w.shape[1]:>8}{first:>11.3f}s{median:>9.3f}s")


if __name__ == "__main__":
    main()
