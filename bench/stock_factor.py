"""Times the daily factor attribution of stock holdings: a 300-stock index and a
5,000-stock universe over 250 exchange trading days, 40 factors (10 styles, 29
industries and the country factor). The sample market has too few stocks, so
the holdings and loadings are synthesized; the client serves a prebuilt
loadings frame, so the times are those of the attribution itself.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/stock_factor.py [--dates N] [--repeat N]

Prints, per case, the first call and the median of the following ones, for the
native module and for a pandas rendering of the same steps, whose results are
checked equal. Targets: under 2 s (300 stocks) and under 20 s (5,000 stocks).
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import lumeport  # noqa: E402
from _timing import timed  # noqa: E402
from factor_reference import daily_factor_attribution as pandas_rendering  # noqa: E402
from lumeport.sample import calendars, factors  # noqa: E402
from norvane.analysis.stock_factor import loadings  # noqa: E402

STYLES = list(factors.MODEL_STYLE_FACTORS["v1"])
INDUSTRIES = [f"industry{k:02d}" for k in range(29)]
COLUMNS = STYLES + INDUSTRIES + [factors.COUNTRY_FACTOR]


def synthesize(n_stocks, dates, loading_dates, seed=5):
    rng = np.random.default_rng(seed)
    ids = [f"{600000 + i:06d}.XSHG" for i in range(n_stocks)]
    # Holdings change a little from day to day; a few stocks lack loadings on some days.
    index = pd.MultiIndex.from_product([dates, ids], names=["date", "order_book_id"])
    keep = rng.random(len(index)) > 0.05
    weights = pd.Series(rng.random(len(index)), index=index)[keep]
    weights = weights / weights.groupby(level="date").transform("sum")
    returns = pd.Series(rng.normal(0.0, 0.02, len(index)), index=index)[keep]
    lindex = pd.MultiIndex.from_product([ids, loading_dates], names=["order_book_id", "date"])
    industry = rng.integers(0, len(INDUSTRIES), n_stocks)
    values = np.zeros((len(lindex), len(COLUMNS)))
    values[:, :len(STYLES)] = rng.normal(0.0, 1.0, (len(lindex), len(STYLES)))
    rows = np.arange(len(lindex))
    values[rows, len(STYLES) + np.repeat(industry, len(loading_dates))] = 1.0
    values[:, -1] = 1.0
    frame = pd.DataFrame(values, index=lindex, columns=COLUMNS)
    frame = frame[rng.random(len(frame)) > 0.02]
    return weights, returns, frame


def run_case(n_stocks, dates, repeat):
    loading_dates = pd.DatetimeIndex([lumeport.get_previous_trading_date(d) for d in dates])
    weights, returns, frame = synthesize(n_stocks, dates, loading_dates)
    lumeport.get_loadings = lambda ids, start, end, model=None: frame.copy()
    first_n, native_t, got = timed(lambda: loadings.factor_equity_daily_attribution(weights, returns, dates, "v1"),
                                   repeat)
    first_p, pandas_t, expected = timed(lambda: pandas_rendering(weights, returns, dates, "v1"), repeat)
    for key in got:
        pd.testing.assert_frame_equal(got[key], expected[key], rtol=1e-9)
    print(f"{n_stocks:5d} stocks x {len(dates)} dates x {len(COLUMNS)} factors: "
          f"native first {first_n:.3f} s, median {native_t:.3f} s; "
          f"pandas first {first_p:.3f} s, median {pandas_t:.3f} s; ratio pandas/native {pandas_t / native_t:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dates", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    store = lumeport.MemoryStore()
    days = calendars.exchange_days()
    store.set_calendar("exchange", days)
    with lumeport.using(store):
        dates = pd.DatetimeIndex(days[days >= "2024-01-02"][:args.dates], name="date")
        for n in (300, 5000):
            run_case(n, dates, args.repeat)


if __name__ == "__main__":
    main()
