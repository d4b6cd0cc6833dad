"""Times a mixed benchmark of three indexes (two stock indexes and a bond
index) over the last 500 exchange trading days of the sample market.

Run by hand from the repository root, after a build and `make sample-market`:

    /usr/bin/python3 bench/benchmark.py [--market PATH] [--dates N] [--repeat N]

Prints the first call and the median of the following ones for the daily
return (prices and valuations of the indexes themselves) and for the holding
return (each index's constituents at the previous date's weights). The target
is the daily return of the mixed benchmark: under 1 s. Every call asks the
client again; the times include the stand-in client reading the SQLite file.
"""

import argparse
import sys
from pathlib import Path

import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from _timing import timed  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from norvane.analysis import benchmark  # noqa: E402

MIXED = {"000901.XSHG": 0.4, "399901.XSHE": 0.3, "ZVB002.INDX": 0.3}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--market", type=Path, default=sample_market_path())
    parser.add_argument("--dates", type=int, default=500)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)

    with lumeport.using(lumeport.SqliteStore(args.market)):
        all_days = lumeport.get_trading_dates("2022-07-01", "2024-12-31")
        dates = pd.DatetimeIndex(all_days[-args.dates:], name="date")
        print(f"mixed benchmark {MIXED}")
        print(f"{len(dates)} dates {dates[0]:%Y-%m-%d} .. {dates[-1]:%Y-%m-%d}, first call and median of "
              f"{args.repeat}")
        for label, fn in (("daily return", benchmark.get_benchmark_daily_return),
                          ("holding return", benchmark.get_benchmark_daily_holding_return)):
            first, median, out = timed(lambda: fn("mixed_index", MIXED, dates), args.repeat)
            growth = (1 + out).prod() - 1
            print(f"  {label:15s} first {first * 1000:8.1f} ms   median {median * 1000:8.1f} ms   "
                  f"period return {growth:+.4%}")


if __name__ == "__main__":
    main()
