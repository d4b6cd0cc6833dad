"""Times the daily factor attribution of stock holdings: a 300-stock index and a
5,000-stock universe over 250 exchange trading days, 40 factors (10 styles, 29
industries and the country factor). The sample market has too few stocks, so
the holdings and loadings are synthesized; the client serves a prebuilt
loadings frame (a shallow copy, so that the module may set its index), so the
times are those of the attribution itself. The frame is served in both
layouts a frame can have: column-major (as the client's come) and row-major.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/stock_factor.py [--dates N] [--repeat N]

Prints, per case and layout, the median processor and wall time of the native
module and of the fastest fair rendering of the same steps (`numpy_rendering`
below: vectorised numpy and one sparse product over whole arrays, no Python
per row), called in turns, the order rotated each round, so that both see the
same load, their ratio, and the machine's load. Both results are checked equal
before any time counts: the rendering sums each day in the module's order, so
the cells agree bit for bit.
The pandas rendering of tests/python/factor_reference.py stays the oracle: the
module is checked against it once per case (timed once, for scale). The index
check of the weights against the returns (pandas' assert_index_equal, which
the module must call first) is timed by itself; the renderings leave it out,
and the ratio is given without it too.
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd
import scipy.sparse as sparse

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import lumeport  # noqa: E402
from _timing import machine, measure_in_turns  # noqa: E402
from factor_reference import daily_factor_attribution as pandas_rendering  # noqa: E402
from lumeport.sample import calendars, factors  # noqa: E402
from norvane.analysis.stock_factor import loadings  # noqa: E402
from norvane.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS  # noqa: E402
from norvane.utils.debug import assert_index_equal  # noqa: E402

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


def _days(stamps):
    return np.asarray(stamps, dtype="datetime64[D]").astype(np.int64)


def _carry_down(panel):
    """Each NaN cell takes the latest earlier value of its column."""
    rows = np.where(np.isnan(panel), 0, np.arange(len(panel))[:, None])
    np.maximum.accumulate(rows, axis=0, out=rows)
    return np.take_along_axis(panel, rows, axis=0)


def numpy_rendering(stock_weights, stock_returns, dates, model):
    """The module's steps over whole arrays, for one row per (date, stock) on
    each side and finite weights. Each day's cells are summed in the module's
    order (stocks in id order), so the results agree bit for bit."""
    held = stock_weights.index.remove_unused_levels()
    ids = held.levels[1]
    requested = pd.DatetimeIndex(dates)
    start = pd.Timestamp(lumeport.get_previous_trading_date(requested[0]))
    end = pd.Timestamp(lumeport.get_previous_trading_date(requested[-1]))
    frame = lumeport.get_loadings(ids, start, end, model=model)
    lindex = frame.index
    d_level = list(lindex.names).index("date")

    # Holdings: day numbers and stocks ranked in id order.
    scode = held.codes[1]
    rows = np.arange(len(scode))
    rank = pd.factorize(ids, sort=True)[0]
    hstock = rank[scode]
    w = stock_weights.to_numpy(np.float64)
    r = stock_returns.to_numpy(np.float64)

    # Loadings: each row's effective day, one next-trading-day per distinct loading date.
    level = lindex.levels[d_level]
    dcodes = lindex.codes[d_level]
    used = np.flatnonzero(np.bincount(dcodes, minlength=len(level)))
    used = used[np.argsort(level[used].asi8, kind="stable")]
    shifted = _days(pd.to_datetime([lumeport.get_next_trading_date(d) for d in level[used]]))
    values = frame.to_numpy(np.float64)

    days = np.union1d(_days(held.levels[0]), shifted)
    nd, ns = len(days), len(ids)
    hd = np.searchsorted(days, _days(held.levels[0]))[held.codes[0]]
    effective = np.empty(len(level), np.int64)
    effective[used] = np.searchsorted(days, shifted)
    ld = effective[dcodes]
    held_at = ids.get_indexer(lindex.levels[1 - d_level])
    lstock = np.where(held_at >= 0, rank[held_at], -1)[lindex.codes[1 - d_level]]

    # Stocks x days grids: the loading row effective on the day, and the day of
    # the latest one at or before it.
    mine = lstock >= 0
    own = np.full((ns, nd), -1, np.int64)
    own[lstock[mine], ld[mine]] = np.flatnonzero(mine)
    latest = np.where(own >= 0, np.arange(nd), -1)
    np.maximum.accumulate(latest, axis=1, out=latest)

    # The holding rows day by day, stocks in order: a days x stocks grid read flat.
    grid = np.full(nd * ns, -1, np.int64)
    grid[hd * ns + hstock] = rows
    cell = np.flatnonzero(grid >= 0)
    order = grid[cell]
    day, stock = cell // ns, cell % ns
    w, r = w[order], r[order]
    last = latest[stock, day]
    found = last >= 0
    carried_at = own[stock, np.maximum(last, 0)]
    raw_at = own[stock, day]
    exact = raw_at >= 0

    raw = carried = values
    if np.isnan(values).any():
        # Cell by cell, along each stock's loading rows in day order.
        flat = own.ravel()
        by_stock = flat[flat >= 0]
        position = np.empty(len(values), np.int64)
        position[by_stock] = np.arange(len(by_stock))
        ordered = values[by_stock]
        stock_start = np.searchsorted(lstock[by_stock], lstock[by_stock], side="left")
        at = np.where(np.isnan(ordered), -1, np.arange(len(ordered))[:, None])
        np.maximum.accumulate(at, axis=0, out=at)
        carried = np.where(at >= stock_start[:, None],
                           np.take_along_axis(ordered, np.maximum(at, 0), axis=0), 0.0)
        carried_at = position[carried_at]
        raw = np.nan_to_num(values, nan=0.0)

    weight_sum = np.bincount(day, weights=np.nan_to_num(w, nan=0.0), minlength=nd)
    normal = w / weight_sum[day]
    earned = w * r

    def sums(parts, matrix):
        """One sparse product: each part a block of nd rows (cells, kept, loading row)."""
        kept = [keep for _, keep, _ in parts]
        counts = np.concatenate([np.bincount(day[keep], minlength=nd) for keep in kept])
        indptr = np.concatenate([[0], np.cumsum(counts)])
        data = np.concatenate([cells[keep] for cells, keep, _ in parts])
        cols = np.concatenate([at[keep] for _, keep, at in parts])
        product = sparse.csr_matrix((data, cols, indptr), shape=(nd * len(parts), len(values))) @ matrix
        return [product[k * nd:(k + 1) * nd] for k in range(len(parts))]

    by_weight = (w, found & ~np.isnan(w), carried_at)
    by_normal = (normal, found & ~np.isnan(normal), carried_at)
    by_earned = (earned, exact & ~np.isnan(earned), raw_at)
    if carried is raw:
        exposure_sums, normal_sums, loaded = sums([by_weight, by_normal, by_earned], carried)
    else:
        (exposure_sums, normal_sums), (loaded,) = sums([by_weight, by_normal], carried), sums([by_earned], raw)

    # Onto the requested days: the latest day at or before each, NaN before the first.
    req = _days(requested)
    at_day = np.searchsorted(days, req, side="right") - 1
    before = (at_day < 0)[:, None]
    exposure = np.where(before, np.nan, _carry_down(exposure_sums)[np.maximum(at_day, 0)])
    normalized = np.where(before, np.nan, _carry_down(normal_sums)[np.maximum(at_day, 0)])
    columns = frame.columns
    industry_at = [k for k, c in enumerate(columns) if c not in STYLE_FACTORS and c not in COUNTRY_FACTORS]
    own = np.searchsorted(days, req)
    own_day = (own < nd) & (days[np.minimum(own, nd - 1)] == req)
    with np.errstate(divide="ignore", invalid="ignore"):
        returns = loaded[np.minimum(own, nd - 1)][:, industry_at] / exposure[:, industry_at]
    returns = np.where(own_day[:, None] & ~np.isnan(returns), returns, 0.0)

    index = requested.copy()
    if not isinstance(dates, pd.Index):
        index.name = "date"
    industries = pd.Index(columns[industry_at], dtype=columns.dtype, name=columns.name)
    return {"exposure": pd.DataFrame(exposure, index=index, columns=columns),
            "normalized_exposure": pd.DataFrame(normalized, index=index, columns=columns),
            "industry_exposure": pd.DataFrame(exposure[:, industry_at], index=index, columns=industries),
            "industry_returns": pd.DataFrame(returns, index=index, columns=industries)}


def check_equal(got, expected, what):
    for key in got:
        pd.testing.assert_frame_equal(got[key], expected[key], rtol=1e-15, atol=0.0, obj=f"{what} {key}")
    same = all(np.array_equal(got[k].to_numpy(), expected[k].to_numpy(), equal_nan=True) for k in got)
    return "bit for bit" if same else "within 1e-15"


def run_case(n_stocks, dates, repeat):
    loading_dates = pd.DatetimeIndex([lumeport.get_previous_trading_date(d) for d in dates])
    weights, returns, built = synthesize(n_stocks, dates, loading_dates)
    # The client's frames come out column-major (the sample market's do); a
    # frame built from one row-major array stays row-major.
    layouts = {"column-major": pd.DataFrame(np.asfortranarray(built.to_numpy()), index=built.index,
                                            columns=built.columns),
               "row-major": built}
    print(f"{n_stocks:5d} stocks x {len(dates)} dates x {len(COLUMNS)} factors, medians of {repeat}; {machine()}")
    for layout, frame in layouts.items():
        lumeport.get_loadings = lambda ids, start, end, model=None, frame=frame: frame.copy(deep=False)
        # The index check is timed alone on indexes the module has warmed: what
        # is left of the module without it is if anything overstated.
        agreement = []
        ours, check, fair = measure_in_turns([
            lambda: loadings.factor_equity_daily_attribution(weights, returns, dates, "v1"),
            lambda: assert_index_equal(weights.index, returns.index, check_names=False),
            lambda: numpy_rendering(weights, returns, dates, "v1")], repeat,
            check=lambda got, _, expected: agreement.append(check_equal(got, expected, "numpy rendering")))
        print(f"  {layout:12s} module cpu {ours.cpu:.4f} s wall {ours.wall:.4f} s (its index check "
              f"{check.cpu:.4f} s) | numpy cpu {fair.cpu:.4f} s wall {fair.wall:.4f} s | numpy/module "
              f"cpu {fair.cpu / ours.cpu:.1f}x wall {fair.wall / ours.wall:.1f}x, without the check "
              f"{fair.cpu / (ours.cpu - check.cpu):.1f}x | equal {agreement[0]} (load {os.getloadavg()[0]:.1f})")
    started = time.process_time()
    oracle = pandas_rendering(weights, returns, dates, "v1")
    oracle_cpu = time.process_time() - started
    for key in ours.result:
        pd.testing.assert_frame_equal(ours.result[key], oracle[key], rtol=1e-9)
    print(f"  pandas oracle once: cpu {oracle_cpu:.2f} s, agrees to 1e-9")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dates", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=7)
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
