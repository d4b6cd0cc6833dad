"""Times the hedging deliverable and the convertible terms against straightforward
pandas renderings of the same steps (bench/pandas_hedging.py), results checked
equal, in the same run:

- look-through of a portfolio holding two index futures on a 300-stock index
  (and 50 of its stocks directly) over 250 dates: target under 1 s;
- hedging attribution of 300 stocks, two short index futures, a fund and cash
  over 250 dates, with and without look-through: target under 0.2 s;
- convertible terms of 50 convertibles on each of 250 dates: target under 0.5 s.

The market is an in-memory store built here (the sample market has no index of
300 stocks). The look-through is timed end to end (the constituent weights
come from basketmix reading the store) and on the arithmetic alone (the weights
handed over ready-made). The convertible terms are timed with the client's five
answers per date handed over ready-made, since the stand-in's own reading of
its store would otherwise be most of what is measured.

Ours and the rendering are called in turns, the order rotated each round,
after their results are checked equal (to 1e-12 relative). Prints wall times
against the targets and the ratio pandas / ours in processor time.

Run by hand from the repository root after a build:

    /usr/bin/python3 bench/hedging.py [--dates N] [--stocks N] [--bonds N] [--repeat N]
"""

import argparse
import functools
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import lumeport  # noqa: E402
import pandas_hedging as ref  # noqa: E402
from _timing import machine, measure_in_turns  # noqa: E402
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms  # noqa: E402
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution  # noqa: E402
from norvane.analysis.hedging.lookthru import equity_lookthru  # noqa: E402
from norvane.const import AssetType  # noqa: E402
from norvane.marketdata import basketmix, secmaster  # noqa: E402

INDEX = "000300.XSHG"
FUTURES = ("IF2406", "IF2409")
LEVELS = ["date", "order_book_id", "asset_type"]


def market(n_dates, n_stocks, n_bonds, rng):
    store = lumeport.MemoryStore()
    days = pd.bdate_range("2023-01-02", periods=n_dates + 1)
    store.set_calendar("exchange", days)
    stocks = [f"{600000 + i:06d}.XSHG" for i in range(max(n_stocks, n_bonds))]
    store.insert("instruments", [{"order_book_id": s, "type": "CS"} for s in stocks]
                 + [{"order_book_id": INDEX, "type": "INDX"}]
                 + [{"order_book_id": f, "type": "Future", "underlying_order_book_id": INDEX} for f in FUTURES])
    # Monthly compositions of the index.
    rows = []
    for day in days[::21]:
        w = rng.dirichlet(np.ones(n_stocks))
        rows += [{"index_id": INDEX, "date": day, "order_book_id": s, "weight": v} for s, v in zip(stocks, w)]
    store.insert("stock_index_weights", rows)
    # Prices: stocks, the index, futures near it; convertibles on the first stocks.
    closes = pd.DataFrame(10 * np.exp(rng.normal(0, 0.02, (len(days), len(stocks))).cumsum(axis=0)),
                          index=days, columns=stocks)
    level = pd.Series(3000 * np.exp(rng.normal(0, 0.012, len(days)).cumsum()), index=days)
    prices = {INDEX: level}
    for k, f in enumerate(FUTURES):
        prices[f] = level * (1 - 0.01 * (k + 1)) + rng.normal(0, 2, len(days))
    bonds = [f"1139{i:02d}.XSHG" for i in range(n_bonds)]
    conversion = rng.uniform(8, 12, n_bonds)
    for b, s, c in zip(bonds, stocks, conversion):
        prices[b] = 100 / c * closes[s] * rng.uniform(1.0, 1.3) + rng.normal(0, 0.3, len(days))
    wide = pd.concat([closes, pd.DataFrame(prices)], axis=1)
    long = wide.stack().rename("close").reset_index()
    long.columns = ["date", "order_book_id", "close"]
    store.insert("prices", long)
    listed = {b: "2020-01-06" for b in bonds}
    listed[bonds[-1]] = days[n_dates // 2].strftime("%Y-%m-%d")   # one lists inside the period
    store.insert("instruments", [{"order_book_id": b, "type": "Convertible", "stock_code": s, "par_value": 100.0,
                                  "listed_date": listed[b]} for b, s in zip(bonds, stocks)])
    resets = [{"order_book_id": b, "info_date": "2019-12-20", "effective_date": "2019-12-25", "conversion_price": c}
              for b, c in zip(bonds, conversion)]
    resets += [{"order_book_id": b, "info_date": days[n_dates // 3], "effective_date": days[n_dates // 3 + 5], "conversion_price": c * 0.9}
               for b, c in zip(bonds[::5], conversion[::5])]
    store.insert("conversion_prices", resets)
    return store, days, stocks, bonds, wide


def holdings(rows):
    index = pd.MultiIndex.from_tuples([r[:3] for r in rows], names=LEVELS)
    return pd.Series([r[3] for r in rows], index=index).sort_index()


def compare(name, ours, theirs, repeat, target, check):
    """Ours and the pandas rendering in turns, `check` run on their first results."""
    mine, pandas_ = measure_in_turns([ours, theirs], repeat, check)
    print(f"{name:<44} ours {mine.wall * 1e3:8.1f} ms (first {mine.first_wall * 1e3:7.1f})   pandas "
          f"{pandas_.wall * 1e3:8.1f} ms   ratio {pandas_.cpu / mine.cpu:6.1f}x cpu   target {target * 1e3:.0f} ms: "
          f"{'met' if mine.wall < target else 'MISSED'}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dates", type=int, default=250)
    parser.add_argument("--stocks", type=int, default=300)
    parser.add_argument("--bonds", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    print(machine())
    rng = np.random.default_rng(7)
    store, days, stocks, bonds, wide = market(args.dates, args.stocks, args.bonds, rng)
    dates = pd.DatetimeIndex(days[1:], name="date")
    with lumeport.using(store):
        secmaster._type_cache = secmaster.AssetTypeCache()

        # Look-through.
        rows = [(d, f, AssetType.FUTURES, w) for d in dates for f, w in zip(FUTURES, (-0.5, -0.3))]
        rows += [(d, s, AssetType.STOCK, 0.015) for d in dates for s in stocks[:50]]
        rows += [(d, "CNY", AssetType.CASH, 0.05) for d in dates]
        weights = holdings(rows)
        mapping = {f: INDEX for f in FUTURES}
        same_series = functools.partial(pd.testing.assert_series_equal, check_exact=False, rtol=1e-12, atol=1e-15,
                                        check_index_type=False)
        compare("look-through, end to end", lambda: equity_lookthru(weights, mapping),
                lambda: ref.equity_lookthru(weights, mapping), args.repeat, 1.0, same_series)
        ready = basketmix.get_stock_index_weight(INDEX, dates)
        real = basketmix.get_stock_index_weight
        basketmix.get_stock_index_weight = lambda oid, d: ready.copy()
        try:
            compare("look-through, arithmetic only", lambda: equity_lookthru(weights, mapping),
                    lambda: ref.equity_lookthru(weights, mapping), args.repeat, 1.0, same_series)
        finally:
            basketmix.get_stock_index_weight = real

        # Hedging attribution.
        stock_w = rng.dirichlet(np.ones(args.stocks), size=len(dates)) * 0.9
        rows = [(d, s, AssetType.STOCK, v) for i, d in enumerate(dates) for s, v in zip(stocks, stock_w[i])]
        rows += [(d, f, AssetType.FUTURES, w) for d in dates for f, w in zip(FUTURES, (-0.5, -0.3))]
        rows += [(d, "510300.XSHG", AssetType.FUND, 0.05) for d in dates]
        rows += [(d, "CNY", AssetType.CASH, 0.05) for d in dates]
        weights = holdings(rows)
        stock_r = wide[stocks].pct_change().iloc[1:].stack()
        returns = holdings([(d, s, AssetType.STOCK, v) for (d, s), v in stock_r.items()])
        prices = wide[list(FUTURES) + [INDEX]]
        p = pd.Series(rng.normal(0, 0.01, len(dates)), index=dates, name="p")
        underlying_map = {f: INDEX for f in FUTURES}
        underlying_map["510300.XSHG"] = "000905.XSHG"          # not priced: not decomposed
        same_frame = functools.partial(pd.testing.assert_frame_equal, check_exact=False, rtol=1e-12, atol=1e-15,
                                       check_freq=False)
        for flag in (False, True):
            compare(f"hedging attribution, lookthru={flag}",
                    lambda: get_daily_hedging_attribution(weights, returns, prices, p, underlying_map, flag),
                    lambda: ref.daily_hedging_attribution(weights, returns, prices, p, underlying_map, flag),
                    args.repeat, 0.2, same_frame)

        # Convertible terms, the client's answers ready-made per date.
        answers = {}
        for day in dates:
            prev = lumeport.get_previous_trading_date(day)
            info = lumeport.convertible.instruments(bonds)
            codes = pd.Series([i.stock_code for i in info], index=pd.Index([i.order_book_id for i in info]))
            answers[day] = (prev, info, lumeport.get_price(bonds, prev, day, fields="close", expect_df=False),
                            lumeport.get_price(codes, prev, day, fields="close"))
        history = lumeport.convertible.get_conversion_price(bonds)
    current = {}
    canned = {
        "get_previous_trading_date": lambda d: current.setdefault("day", d) and answers[d][0],
        "instruments": lambda ids: answers[current["day"]][1],
        "get_price": lambda ids, *a, **k: (answers[current["day"]][2] if "expect_df" in k
                                           else answers[current["day"]][3]).copy(),
        "get_conversion_price": lambda ids: history.copy(),
    }
    saved = {name: getattr(lumeport, name) for name in ("get_previous_trading_date", "get_price")}
    saved_cv = {name: getattr(lumeport.convertible, name) for name in ("instruments", "get_conversion_price")}

    def run(fn):
        out = []
        for day in dates:
            current.clear()
            out.append(fn(bonds, day))
        return out

    def same_terms(ours, theirs):
        for (a, a_prev), (b, b_prev) in zip(ours, theirs):
            pd.testing.assert_frame_equal(a, b, check_exact=False, rtol=1e-12, atol=1e-15, check_names=False)
            pd.testing.assert_series_equal(a_prev, b_prev, check_exact=False, rtol=1e-12, check_names=False,
                                           check_index_type=False)
    try:
        for name in saved:
            setattr(lumeport, name, canned[name])
        for name in saved_cv:
            setattr(lumeport.convertible, name, canned[name])
        compare(f"convertible terms, {len(bonds)} bonds x {len(dates)} dates",
                lambda: run(calc_convertible_attribution_terms), lambda: run(ref.convertible_terms), args.repeat,
                0.5, same_terms)
    finally:
        for name, fn in saved.items():
            setattr(lumeport, name, fn)
        for name, fn in saved_cv.items():
            setattr(lumeport.convertible, name, fn)


if __name__ == "__main__":
    main()
