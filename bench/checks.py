"""The share of the input checks in each main analysis on a large fund: the
processor time an analysis spends checking its arguments (its readers and
refusals, the kind, shape and code checks before native code reads a buffer,
and the plausibility warnings of weights, returns and dating: every function
and every entry's block of them that opens with a CheckClock,
src/bridge/check_clock.hpp) over the time of the whole call, measured inside
that same call.

- factor_equity_daily_attribution on 5,000 stocks x 250 days x 40 factors,
  synthesized as in bench/stock_factor.py (the client serves a prebuilt
  loadings frame, so the time is the attribution's own);
- the hedging attribution of bench/hedging.py's mixed fund (300 stocks, two
  short index futures, a fund and cash over 250 days, on its own market);
- on the sample market, the demo's balanced fund enlarged to every stock and
  bond it can hold over a year (48 stocks, 50 bonds, a convertible, an ETF,
  the index-future hedge and cash; 24,582 weights): Fundview (construction and
  the members the analyses read), the category decomposition, the hedging
  attribution, and the Campisi analysis and the bond factor attribution of its
  bond part against the bond index, composed as scripts/fund_analyses.py does.

Each analysis is called once, then `--repeat` rounds of one call each, every
round starting one analysis further on, each call on fresh copies of its
arguments (a MultiIndex's codes are swept once while they live: a call on the
same objects again would skip what a caller's first call pays). Prints per
analysis the medians of the call's processor time and of its checks' (wall
time beside), and the median and range of the per-call shares. A check added
later counts once it opens with a CheckClock; the bench needs no change for it.

Run by hand from the repository root, after a build and `make sample-market`:

    /usr/bin/python3 bench/checks.py [--repeat N] [--market PATH]
"""

import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "bench"))

import balanced_fund as bf  # noqa: E402
import lumeport  # noqa: E402
import lumeport_fund  # noqa: E402,F401
import hedging as mixed_fund  # noqa: E402  (bench/hedging.py: its market of 300 stocks)
import stock_factor  # noqa: E402
from _timing import machine  # noqa: E402
from fund_analyses import underlying_map  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from lumeport.sample import calendars  # noqa: E402
from norvane.analysis import gainsplit  # noqa: E402
from norvane.analysis.fundview import Fundview  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402
from norvane.analysis.campisi import analysis  # noqa: E402
from norvane.analysis.hedging import hedging  # noqa: E402
from norvane.analysis.stock_factor import loadings  # noqa: E402
from norvane.const import AssetType  # noqa: E402
from norvane.marketdata import quotebook  # noqa: E402

BRIDGE = ctypes.CDLL(str(ROOT / "norvane" / "libnorvane_bridge.so"))   # the one the modules loaded
BRIDGE.norvane_check_clock_reset.argtypes = [ctypes.c_int]
BRIDGE.norvane_check_clock_cpu.restype = ctypes.c_double
BRIDGE.norvane_check_clock_wall.restype = ctypes.c_double
START, END = "2023-07-03", "2024-06-28"
FUND_MEMBERS = ("shifted_asset_weight", "asset_holding_return", "portfolio_daily_return", "benchmark_daily_return",
                "portfolio_holding_return_no_leverage", "dates")


def fresh(value):
    """A copy of a Series or DataFrame whose index (and columns) own new code
    arrays, as a caller's fresh input has: the bridge sweeps a MultiIndex's
    codes once while they live, and a repeated call on the same objects would
    skip what a first call pays."""
    if not isinstance(value, (pd.Series, pd.DataFrame)):
        return value
    out = value.copy()
    out.index = value.index.copy(deep=True)
    if isinstance(value, pd.DataFrame):
        out.columns = value.columns.copy(deep=True)
    return out


def with_checks(fn, args):
    """(cpu, wall, the checks' cpu, the checks' wall) of one call of `fn(*args)`."""
    BRIDGE.norvane_check_clock_reset(1)
    cpu, wall = time.process_time(), time.perf_counter()
    try:
        fn(*args)
        cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
        return cpu, wall, BRIDGE.norvane_check_clock_cpu(), BRIDGE.norvane_check_clock_wall()
    finally:
        BRIDGE.norvane_check_clock_reset(0)


def in_turns(named, repeat):
    """`named` maps a name to (fn, its arguments). One first call each, then
    `repeat` rounds, the order rotated, each call on fresh copies of the
    arguments (made before its clock starts); per name the list of (cpu, wall,
    checks' cpu, checks' wall)."""
    names = list(named)
    calls = {name: [] for name in names}
    for turn in range(-1, repeat):
        for k in range(len(names)):
            name = names[(turn + k) % len(names)]
            fn, args = named[name]
            timing = with_checks(fn, [fresh(a) for a in args])
            if turn >= 0:
                calls[name].append(timing)
    return calls


def report(calls):
    for name, rows in calls.items():
        cpu, wall, check_cpu, check_wall = (statistics.median(column) for column in zip(*rows))
        shares = [c / t for t, _, c, _ in rows]
        print(f"  {name:42s} cpu {cpu * 1000:8.1f} ms (wall {wall * 1000:8.1f})   checks cpu "
              f"{check_cpu * 1000:7.2f} ms (wall {check_wall * 1000:7.2f})   share {statistics.median(shares):6.2%} "
              f"({min(shares):.2%}-{max(shares):.2%})")


def stock_factor_analysis(repeat):
    store = lumeport.MemoryStore()
    days = calendars.exchange_days()
    store.set_calendar("exchange", days)
    with lumeport.using(store):
        dates = pd.DatetimeIndex(days[days >= "2024-01-02"][:250], name="date")
        loading_dates = pd.DatetimeIndex([lumeport.get_previous_trading_date(d) for d in dates])
        weights, returns, frame = stock_factor.synthesize(5000, dates, loading_dates)
        real = lumeport.get_loadings
        lumeport.get_loadings = lambda ids, start, end, model=None: frame.copy(deep=False)
        try:
            return in_turns({"factor_equity_daily_attribution, 5,000 x 250": (
                loadings.factor_equity_daily_attribution, (weights, returns, dates, "v1"))}, repeat)
        finally:
            lumeport.get_loadings = real


def hedging_of_300_stocks(repeat):
    """The hedging attribution of bench/hedging.py's mixed fund: 300 stocks, two
    short index futures, a fund and cash over 250 dates, on its own market."""
    rng = np.random.default_rng(7)
    store, days, stocks, _, wide = mixed_fund.market(250, 300, 50, rng)
    dates = pd.DatetimeIndex(days[1:], name="date")
    with lumeport.using(store):
        futures = mixed_fund.FUTURES
        stock_w = rng.dirichlet(np.ones(len(stocks)), size=len(dates)) * 0.9
        rows = [(d, s, AssetType.STOCK, v) for i, d in enumerate(dates) for s, v in zip(stocks, stock_w[i])]
        rows += [(d, f, AssetType.FUTURES, w) for d in dates for f, w in zip(futures, (-0.5, -0.3))]
        rows += [(d, "510300.XSHG", AssetType.FUND, 0.05) for d in dates]
        rows += [(d, "CNY", AssetType.CASH, 0.05) for d in dates]
        weights = mixed_fund.holdings(rows)
        stock_r = wide[stocks].pct_change().iloc[1:].stack()
        returns = mixed_fund.holdings([(d, s, AssetType.STOCK, v) for (d, s), v in stock_r.items()])
        prices = wide[list(futures) + [mixed_fund.INDEX]]
        p = pd.Series(rng.normal(0, 0.01, len(dates)), index=dates, name="p")
        underlying = {f: mixed_fund.INDEX for f in futures}
        return in_turns({"hedging attribution, 300 stocks x 250": (hedging.get_daily_hedging_attribution, (
            weights, returns, prices, p, underlying, False))}, repeat)


def fund_analyses(market, repeat):
    with lumeport.using(lumeport.SqliteStore(market)):
        bf.N_STOCKS, bf.N_BONDS = 48, 60
        fund = bf.build_fund(START, END)
        fv, bond_part = fund.view(), fund.bond_part_view()
        for view in (fv, bond_part):
            for member in FUND_MEMBERS:
                getattr(view, member)
        underlying = underlying_map(fund)
        days = pd.DatetimeIndex([fund.closes[0]]).append(fv.dates)
        prices = pd.concat([quotebook.get_futures_price(fund.futures, days),
                            quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
        bond_weights = bond_part.asset_weight.droplevel("asset_type").swaplevel().sort_index()
        print(f"the balanced fund, {len(fund.stocks)} stocks and {len(fund.bonds)} bonds over {len(fund.dates)} dates "
              f"{fund.dates[0]:%Y-%m-%d} .. {fund.dates[-1]:%Y-%m-%d} ({len(fund.weights)} weights), "
              f"medians of {repeat}")

        def view(weights):
            made = Fundview(weights, bf.BENCHMARK)
            for member in FUND_MEMBERS:
                getattr(made, member)

        return in_turns({
            "Fundview": (view, (fund.weights,)),
            "category decomposition": (gainsplit.gainsplit_by_category_of_assets, (
                fv.shifted_asset_weight, fv.asset_holding_return, fv.benchmark_type, fv.benchmark_detail,
                fv.portfolio_daily_return, fv.benchmark_daily_return, fv.dates)),
            "hedging attribution": (hedging.get_daily_hedging_attribution, (
                fv.shifted_asset_weight, fv.asset_holding_return, prices, fv.portfolio_holding_return_no_leverage,
                underlying, False)),
            "Campisi analysis, bond part": (analysis.bond_campisi_analysis, (
                bond_part.asset_weight, None, bond_part.benchmark_info)),
            "bond factor attribution, bond part": (attribution.multiperiod_bond_factor_attribution, (
                bond_weights, bond_part.portfolio_daily_return, bf.BOND_INDEX)),
        }, repeat)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--market", type=Path, default=sample_market_path())
    args = parser.parse_args(argv)
    print(machine())
    print(f"synthesized stocks, medians of {args.repeat}")
    report(stock_factor_analysis(args.repeat))
    report(hedging_of_300_stocks(args.repeat))
    report(fund_analyses(args.market, args.repeat))


if __name__ == "__main__":
    main()
