"""Times both bond models end to end on one fund of the sample market: a fund of
34 sample bonds (95 %) and cash, held over 2023, against the bond index
ZVB001.INDX:

- multiperiod_bond_factor_attribution (the bond factor attribution, the fund's
  daily returns given), and
- bond_campisi_analysis (the Campisi analysis with its category decomposition);

processor and wall time, first call and the median of the repeats. Then, for
the bond factor attribution, where its time goes: one more run with a timer on
every name the module looks up when it calls it (its own functions, the
CashFlowBuilder's construction, the market-data client), which says which
calls build which CashFlowBuilder for how many bonds and dates, and a
profile of the Python functions (pandas') that the run spends its time in.

Run by hand from the repository root, after a build, on the sample market
(make sample-market):

    /usr/bin/python3 bench/bond_fund.py [--size N] [--start D] [--end D] [--repeat N] [--quick]
"""

import argparse
import cProfile
import functools
import io
import pstats
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "bench"))

import lumeport  # noqa: E402
from _timing import clock, machine, measure  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402
from norvane.analysis.campisi import analysis  # noqa: E402
from norvane.const import AssetType, BenchmarkType  # noqa: E402

INDEX = "ZVB001.INDX"

# The module's names it looks up at call time, timed in the breakdown.
MODULE_CALLS = ["_multiperiod_bond_factor_attribution", "daily_holding_factor_attribution",
                "get_bond_index_attributions", "get_index_attributions_from_cache", "calc_bond_index_attributions",
                "save_bond_index_attributions", "_find_cache_missed_period", "daily_bond_factor_attribution_terms",
                "_get_china_bond_valuation", "collect_data", "get_classification_exposure",
                "calc_daily_holding_returns", "calc_daily_attribution_terms", "calc_sector_spread_return",
                "get_benchmark_daily_return", "linking_coef", "calc_tiltpick_attribution"]
# pandas' entry points (not its internals) in the profile
PANDAS_ENTRIES = r"pandas/core/(frame|series|generic|indexing|reshape/concat|groupby/groupby|indexes/multi)\.py"


class Timers:
    """Inclusive seconds and calls of wrapped callables, each call filed under
    the chain of timed calls it ran inside."""

    def __init__(self):
        self.seconds, self.calls, self.stack, self.builders, self.undo = {}, {}, [], [], []

    def wrap(self, owner, name, label=None):
        real = getattr(owner, name)
        # a class keeps its methods as descriptors: put back the descriptor itself
        kept = owner.__dict__[name] if isinstance(owner, type) else real
        label = label or name

        @functools.wraps(real)
        def timed(*args, **kwargs):
            self.stack.append(label)
            start = time.process_time()
            try:
                return real(*args, **kwargs)
            finally:
                spent = time.process_time() - start
                self.seconds[label] = self.seconds.get(label, 0.0) + spent
                self.calls[label] = self.calls.get(label, 0) + 1
                self.stack.pop()
        setattr(owner, name, timed)
        self.undo.append((owner, name, kept))

    def wrap_builder(self):
        real = attribution.CashFlowBuilder

        def build(bond_list, basic_infos, chinabond_valuation, trading_dates):
            start = time.process_time()
            out = real(bond_list, basic_infos, chinabond_valuation, trading_dates)
            self.builders.append((" > ".join(self.stack), len(bond_list), len(trading_dates),
                                  time.process_time() - start))
            return out
        attribution.CashFlowBuilder = build
        self.undo.append((attribution, "CashFlowBuilder", real))
        # Its methods are not wrapped: the builder takes the functions' way for a
        # replaced method, and the breakdown would time that way instead.

    def restore(self):
        for owner, name, real in reversed(self.undo):
            setattr(owner, name, real)
        self.undo.clear()


def bond_fund_weights(start, end, size=30):
    """A fund of `size` bonds valued over the whole period, 95 % bonds and 5 % cash."""
    days = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))
    closes = pd.DatetimeIndex([lumeport.get_previous_trading_date(days[0])]).append(days[:-1])
    # Bonds of another index, valued on the first and the last date.
    members = lumeport.bond.index_weights("ZVB002.INDX", closes[0])
    valued = set(members.index.get_level_values("order_book_id"))
    for day in (closes[0], days[-1]):
        rows = lumeport.bond.get_valuation(sorted(valued), day, day, fields=["dirty_price_eod"], valuation_type="short")
        valued &= set(rows.index.get_level_values("order_book_id"))
    ids = sorted(valued)[:size]
    w = np.random.default_rng(7).uniform(0.5, 1.5, (len(closes), len(ids)))
    held = pd.DataFrame(0.95 * w / w.sum(axis=1, keepdims=True), index=closes, columns=ids).assign(CNY=0.05)
    held.columns = pd.MultiIndex.from_arrays([held.columns, [AssetType.BOND] * len(ids) + [AssetType.CASH]],
                                             names=["order_book_id", "asset_type"])
    return held.rename_axis("date").stack([0, 1]).sort_index().rename("weight")


def fund(start, end, size):
    weights = bond_fund_weights(start, end, size=size)
    bonds = weights.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index()
    days = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))
    # The fund's own daily returns, made once as the demo makes them: its bonds' weighted
    # holding returns, cash earning nothing. That builds a CashFlowBuilder too.
    t = Timers()
    t.wrap_builder()
    try:
        cpu, wall, out = clock(lambda: attribution.daily_holding_factor_attribution(bonds, days[0], days[-1]))
    finally:
        t.restore()
    terms = out[0]
    print(f"the fund's daily returns through daily_holding_factor_attribution (made once, not timed below): "
          f"cpu {cpu:.2f} s, of it CashFlowBuilder " +
          ", ".join(f"{s:.2f} s ({b} bonds x {d} dates)" for _, b, d, s in t.builders))
    daily = terms["holding_return"].groupby(level="date").sum()
    returns = ((1 + daily).groupby(days[days.searchsorted(daily.index)]).prod() - 1).reindex(days, fill_value=0.0)
    return weights, bonds, returns


def breakdown(bonds, returns, top):
    """One run of the bond factor attribution under timers, then one under cProfile."""
    t = Timers()
    for name in MODULE_CALLS:
        t.wrap(attribution, name)
    for name in [n for n in dir(lumeport.bond) if not n.startswith("_") and callable(getattr(lumeport.bond, n))]:
        t.wrap(lumeport.bond, name, "lumeport.bond." + name)
    t.wrap_builder()
    try:
        cpu, wall, _ = clock(lambda: attribution.multiperiod_bond_factor_attribution(bonds.copy(), returns, INDEX))
    finally:
        t.restore()
    print(f"\nwhere multiperiod_bond_factor_attribution spends its time (one run under timers: "
          f"cpu {cpu:.2f} s, wall {wall:.2f} s; inclusive processor seconds, nested calls counted in their callers):")
    for label, seconds in sorted(t.seconds.items(), key=lambda kv: -kv[1]):
        if seconds >= 0.01 * cpu:
            print(f"  {seconds:8.3f} s {100 * seconds / cpu:5.1f} %  {t.calls[label]:6d} calls  {label}")
    built = sum(b[3] for b in t.builders)
    print(f"  CashFlowBuilder built {len(t.builders)} times, {built:.2f} s ({100 * built / cpu:.0f} % of the run):")
    for chain, n_bonds, n_dates, seconds in t.builders:
        print(f"    {seconds:7.3f} s  {n_bonds} bonds x {n_dates} dates  inside {chain}")

    profiler = cProfile.Profile()
    profiler.enable()
    attribution.multiperiod_bond_factor_attribution(bonds.copy(), returns, INDEX)
    profiler.disable()
    out = io.StringIO()
    stats = pstats.Stats(profiler, stream=out)
    stats.sort_stats("cumulative").print_stats(PANDAS_ENTRIES, top)
    print(f"\nthe pandas calls the run spends its time in (cProfile, inclusive, top {top}; the module's C++ "
          "is not seen, its calls into pandas are, and the profiler slows them):")
    lines = out.getvalue().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith("ncalls"))
    for line in lines[start:]:
        if line.strip():
            print("  " + line.replace(str(Path(pd.__file__).parent) + "/", "pandas/"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=34)
    parser.add_argument("--start", default="2023-01-01")
    parser.add_argument("--end", default="2023-12-31")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--top", type=int, default=25, help="lines of the profile")
    parser.add_argument("--quick", action="store_true", help="2023 Q1, 1 repeat")
    args = parser.parse_args(argv)
    if args.quick:
        args.end, args.repeat = "2023-03-31", 1
    print(machine())
    print(f"sample market {lumeport.current_store().path}")

    weights, bonds, returns = fund(args.start, args.end, args.size)
    n = bonds.index.get_level_values("order_book_id").nunique()
    print(f"a fund of {n} bonds and cash against {INDEX}, {returns.index[0]:%Y-%m-%d} .. {returns.index[-1]:%Y-%m-%d} "
          f"({len(returns)} dates)")

    factor = measure(lambda: attribution.multiperiod_bond_factor_attribution(bonds.copy(), returns, INDEX),
                     args.repeat)
    info = {"type": BenchmarkType.INDEX, "detail": INDEX}
    campisi = measure(lambda: analysis.bond_campisi_analysis(weights, None, info), args.repeat)
    for label, t in (("multiperiod_bond_factor_attribution", factor), ("bond_campisi_analysis", campisi)):
        print(f"{label:<38} first cpu {t.first_cpu:7.2f} s wall {t.first_wall:7.2f} s;  "
              f"median of {t.repeats}: {t}")
    breakdown(bonds, returns, args.top)
    return {"factor": factor, "campisi": campisi}


if __name__ == "__main__":
    main()
