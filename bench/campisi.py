"""Times the portfolio Campisi terms and buckets (calc_portfolio_attribution_terms)
against the numpy rendering of the same steps, in the same process:

- the sample market: 60 bonds held over a year of exchange trading days (the
  interbank make-up days between them folded into the next date);
- generated valuations of 1,000 bonds over 250 days.

Run by hand from the repository root, after a build (the sample market at
NORVANE_SAMPLE_MARKET or its default path, or generated into a temporary file):

    /usr/bin/python3 bench/campisi.py [--bonds N] [--days N] [--repeat N] [--quick]

The client is replaced by one that hands out frames fetched beforehand, so the
times are those of the computation after the data is loaded; both sides fetch
through the same library functions (fixedinfo, get_bonds_sector). The numpy
rendering's results are checked equal to the library's (labels, order, gaps,
values to 1e-15) before any timing counts. The two sides are called in turns,
the order rotated each round, so that both see the same load. Prints processor
and wall time (medians) and the ratio fair / library (above 1: the library is
faster) of the whole call, then of the computation alone (the valuation frame
both sides fetch handed out ready), and the time of that shared fetch.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from _timing import machine, measure, measure_in_turns, ratio_line  # noqa: E402
from norvane.analysis.campisi import campisi  # noqa: E402
from norvane.analysis.ratingrank import credit_sector_score  # noqa: E402
from norvane.exceptions import MissingData  # noqa: E402
from norvane.marketdata import fixedinfo  # noqa: E402

TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]


# ---- the numpy rendering ----------------------------------------------------------

FIELDS = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
          "implied_credit_rate"]


def _fill_along_dates(codes, forward=True):
    """Codes (dates x bonds, -1 for a gap) filled from the nearest earlier (or later) date."""
    a = codes if forward else codes[::-1]
    rows = np.where(a >= 0, np.arange(a.shape[0])[:, None], 0)
    np.maximum.accumulate(rows, axis=0, out=rows)
    out = np.take_along_axis(a, rows, axis=0)
    return out if forward else out[::-1]


def _interp_rows(x, y, rows, t):
    """Linear interpolation with extrapolation on row rows[i] of y at t[i]
    (the segment by searchsorted side='left', clipped to the inner points)."""
    hi = np.clip(np.searchsorted(x, t, side="left"), 1, len(x) - 1)
    slope = (y[rows, hi] - y[rows, hi - 1]) / (x[hi] - x[hi - 1])
    return slope * (t - x[hi - 1]) + y[rows, hi - 1]


def _level_positions(index, ids, dates):
    """Positions of a (bond, date) MultiIndex's rows among ids and dates, -1 where absent,
    looked up once per distinct value."""
    levels, codes = index.levels, index.codes

    def at(level, among):
        where = among.get_indexer(levels[level])
        return np.where(codes[level] >= 0, where[codes[level]], -1)
    return at(0, ids), at(1, pd.DatetimeIndex(dates))


def _nz(a):
    return np.where(np.isnan(a), 0.0, a)


def valuations(bond_list, previous, end, calendar):
    """Dense (calendar x bonds, bonds sorted) valuations with the day-over-day
    changes, ratings cleaned and downgraded bonds filled."""
    df = fixedinfo.get_chinabond_valuation(bond_list, list(FIELDS), previous, end)
    ids = pd.Index(sorted(set(bond_list)))
    n_days, n_bonds = len(calendar), len(ids)
    bond, day = _level_positions(df.index, ids, calendar)
    on = (bond >= 0) & (day >= 0)
    cell = day[on] * n_bonds + bond[on]
    exists = np.zeros(n_days * n_bonds, dtype=bool)
    exists[cell] = True
    if not np.all(np.bincount(day[day >= 0], minlength=n_days)):
        exists[:] = True  # a day without valuations: every bond re-dated onto the whole calendar
    exists = exists.reshape(n_days, n_bonds)

    def dense(column):
        out = np.full(n_days * n_bonds, np.nan)
        out[cell] = df[column].to_numpy(dtype=float)[on]
        return out.reshape(n_days, n_bonds)
    v = {k: dense(k) for k in ("ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod",
                               "period_of_repayment")}
    codes, labels = pd.factorize(df["implied_credit_rate"])
    labels = np.array([r[:-3] if isinstance(r, str) and r.endswith("(2)") else r for r in labels], dtype=object)
    rating = np.full(n_days * n_bonds, -1, dtype=np.int64)
    rating[cell] = codes[on]
    rating = rating.reshape(n_days, n_bonds)

    # the previous row of each bond, along the dates
    rows = np.where(exists, np.arange(n_days)[:, None], -1)
    np.maximum.accumulate(rows, axis=0, out=rows)
    prev = np.full_like(rows, -1)
    prev[1:] = rows[:-1]
    has_prev = exists & (prev >= 0)
    cols = np.broadcast_to(np.arange(n_bonds), prev.shape)

    def previous(a):
        return np.where(has_prev, a[np.maximum(prev, 0), cols], np.nan)
    ai = v["accrued_interest_eod"]
    change = ai - previous(ai)
    v["accrued_interest_change"] = np.where(change < 0, ai, change)
    v["delta_ytm"] = v["ytm"] - previous(v["ytm"])
    v["previous_dirty_price_eod"] = previous(v["dirty_price_eod"])
    v["previous_modified_duration"] = previous(v["modified_duration"])

    # downgraded bonds: a rating of C zeroes the data, gaps of a bond rated lower later are zeros
    data = ("ytm", "modified_duration", "accrued_interest_change", "period_of_repayment")
    c_code = np.flatnonzero(labels == "C")
    if len(c_code):
        c_rows = np.isin(rating, c_code)
        for k in data:
            v[k] = np.where(c_rows, 0.0, v[k])
    gaps = (exists & np.logical_or.reduce([np.isnan(v[k]) for k in data])).any(axis=0)
    rated = (rating >= 0).any(axis=0)
    kept = gaps & rated
    if kept.any():
        filled = _fill_along_dates(np.where(exists, rating, -1))
        filled = np.where(filled >= 0, filled, _fill_along_dates(np.where(exists, rating, -1), forward=False))
        rating = np.where(exists & kept[None, :], filled, rating)
        scores = np.array([credit_sector_score(r) for r in labels], dtype=float)
        score = np.where(exists, scores[np.maximum(rating, 0)], np.nan)
        first = score[np.argmax(exists, axis=0), np.arange(n_bonds)]
        down = kept & np.any(score / first < 1.0, axis=0)
        if down.any():
            fill = exists & down[None, :]
            for k in v:
                v[k] = np.where(fill & np.isnan(v[k]), 0.0, v[k])
    v = {k: np.where(exists, a, np.nan) for k, a in v.items()}
    rating = np.where(exists, rating, -1)
    return ids, v, rating, labels


def portfolio_terms(weight, last_return_date=None):
    """calc_portfolio_attribution_terms on whole arrays."""
    start, end = weight.index[0], weight.index[-1]
    shifted_end = pd.Timestamp(lumeport.bond.get_next_trading_date(end))
    if last_return_date is not None and pd.Timestamp(last_return_date) > shifted_end:
        shifted_end = pd.Timestamp(last_return_date)
    bond_list = list(weight.columns)
    previous = lumeport.bond.get_previous_trading_date(start)
    calendar = pd.DatetimeIndex(lumeport.bond.get_trading_dates(previous, shifted_end))
    ids, v, rating, labels = valuations(bond_list, previous, shifted_end, calendar)

    # treasury rates at each bond's remaining term, and their daily change
    curve = fixedinfo.get_treasury_bond_yield(list(calendar))
    curve_row = curve.index.get_indexer(calendar)
    for d, date in enumerate(calendar):
        if curve_row[d] < 0:
            raise MissingData("中债国债收益率曲线", dates=[date])
    x = curve.columns.to_numpy(dtype=float)
    y = curve.to_numpy(dtype=float)
    t = v["period_of_repayment"]
    rates = _interp_rows(x, y, np.repeat(curve_row, t.shape[1]), t.ravel()).reshape(t.shape)
    rate_change = rates[1:] - rates[:-1]  # calendar[1:]

    # mean move of the curve's tenors, summed tenor by tenor
    moves = y[curve_row[1:]] - y[curve_row[:-1]]
    total, n = np.zeros(len(moves)), np.zeros(len(moves))
    for k in range(moves.shape[1]):
        ok = ~np.isnan(moves[:, k])
        total = total + np.where(ok, moves[:, k], 0.0)
        n += ok
    with np.errstate(invalid="ignore"):
        shift = np.where(n > 0, total / n, np.nan)  # calendar[1:]

    spans = np.diff(calendar.asi8) // 86_400_000_000_000
    later = slice(1, None)  # the calendar without the previous date
    static = v["ytm"][later] * (spans[:, None] / 365.0)
    md = v["previous_modified_duration"][later][1:]
    change = rate_change[1:]
    with np.errstate(divide="ignore", invalid="ignore"):
        income = _nz(static[1:])
        coupon = _nz((v["accrued_interest_change"] / v["previous_dirty_price_eod"])[later][1:])
    terms = {"income_return": income, "coupon_return": coupon, "premium_discount_return": income - coupon}
    terms["yield_curve_return"] = -_nz(md * change)
    terms["shift_return"] = -_nz(md * shift[1:, None])
    terms["twist_return"] = _nz(terms["yield_curve_return"] - terms["shift_return"])
    terms["spread_return"] = -_nz(md * (v["delta_ytm"][later][1:] - change))
    term_days = calendar[2:]

    # make-up days of the interbank market go into the next return date
    return_days = weight.index[1:].append(pd.DatetimeIndex([shifted_end])).rename(None)
    keep = np.ones(len(term_days), dtype=bool)
    outside = term_days[~term_days.isin(return_days)]
    if len(outside):
        bank = pd.DatetimeIndex(lumeport.bond.get_trading_dates(outside[0], outside[-1]))
        exchange = pd.DatetimeIndex(lumeport.get_trading_dates(outside[0], outside[-1]))
        targets = return_days.sort_values()
        for day in outside[outside.isin(bank) & ~outside.isin(exchange)]:
            at = targets.searchsorted(day, side="right")
            to = term_days.get_indexer([targets[at]])[0] if at < len(targets) else -1
            if to < 0:
                continue
            r = term_days.get_loc(day)
            for frame in terms.values():
                frame[to] += frame[r]
            keep[r] = False
    for key in terms:
        terms[key] = terms[key][keep]
    term_days = term_days[keep]

    # the weighted sums per date, return dates and term dates together
    days = return_days.union(term_days)
    col = ids.get_indexer(bond_list)
    w = np.full((len(days), len(bond_list)), np.nan)
    w[days.get_indexer(return_days)] = weight.to_numpy(dtype=float)
    term_row = term_days.get_indexer(days)
    sums = {}
    for key, frame in terms.items():
        cells = np.where((term_row >= 0)[:, None], frame[np.maximum(term_row, 0)][:, col], np.nan)
        # bonds along the first axis: each date's products summed in the bonds' order
        sums[key] = np.ascontiguousarray(_nz(w * cells).T).sum(axis=0)
    name = weight.index.name if weight.index.name == "date" else None
    out = pd.DataFrame(sums, index=days.rename(name))

    # buckets by rating on the return date and by bond type
    held = weight.to_numpy(dtype=float)
    r_rows = calendar[1:].get_indexer(return_days) + 1
    t_rows = term_days.get_indexer(return_days)
    if (r_rows < 1).any() or (t_rows < 0).any():
        raise KeyError(return_days[(r_rows < 1) | (t_rows < 0)][0])
    duration = v["previous_modified_duration"][r_rows][:, col]
    spread = terms["spread_return"][t_rows][:, col]
    # rating labels: the cleaned texts (two codes may share one), "other" for none
    text, same = np.unique(np.append(labels, "other").astype(str), return_inverse=True)
    rating_code = same[np.where(rating[r_rows][:, col] >= 0, rating[r_rows][:, col], len(labels))]
    sectors = campisi.get_bonds_sector(pd.Index(sorted(set(bond_list)))).fillna("其他")
    sector_text, sector_of = np.unique(sectors.reindex(bond_list).to_numpy(dtype=object).astype(str),
                                       return_inverse=True)
    sector_code = np.broadcast_to(sector_of, held.shape)
    buckets = {}
    n_rows, n_cols = held.shape
    for name, code, uniques in (("implied_rate", rating_code, text), ("sector", sector_code, sector_text)):
        # labels in the order first met along the dates, those first met on one date sorted
        first = np.array([np.argmax(code == k, axis=None) // n_cols if (code == k).any() else n_rows
                          for k in range(len(uniques))])
        met = first < n_rows
        order = np.lexsort((np.arange(len(uniques)), first))[:met.sum()]
        rank = np.full(len(uniques), -1)
        rank[order] = np.arange(len(order))
        code = rank[code].ravel()
        size = n_rows * len(order)
        key = np.repeat(np.arange(n_rows), n_cols) * len(order) + code
        wv = held.ravel()
        total = np.bincount(key, weights=_nz(wv), minlength=size)
        with np.errstate(divide="ignore", invalid="ignore"):
            share = np.where(total[key] == 0.0, np.nan, wv / total[key])
        dur = np.bincount(key, weights=_nz(share * duration.ravel()), minlength=size)
        spr = np.bincount(key, weights=_nz(share * spread.ravel()), minlength=size)
        columns = pd.Index(uniques[order].astype(object), dtype=object)
        for part, cells in (("modified_duration", dur), ("weight", total), ("spread_return", spr)):
            buckets[f"{name}_{part}"] = pd.DataFrame(cells.reshape(n_rows, len(order)), index=return_days,
                                                     columns=columns)
    return out, buckets


# ---- inputs --------------------------------------------------------------------------

def frozen_client(ids, first, last):
    """Fetch what the run reads once; afterwards the client hands those frames out."""
    bond = lumeport.bond
    valuation = bond.get_valuation(ids, first, last, fields=["ytm", "modified_duration", "dirty_price_eod",
                                                              "accrued_interest_eod", "implied_credit_rate",
                                                              "time_to_maturity"])
    curves = bond.get_yield_curves(names="中债国债收益率曲线", start_date=first, end_date=last)
    info = bond.get_basic_info(ids, fields=["sector1", "sector2"])
    bank = pd.DatetimeIndex(bond.get_trading_dates(first - pd.Timedelta(days=30), last + pd.Timedelta(days=30)))
    exchange = pd.DatetimeIndex(lumeport.get_trading_dates(first - pd.Timedelta(days=30),
                                                           last + pd.Timedelta(days=30)))

    def between(days, a, b):
        return [d for d in days[(days >= pd.Timestamp(a)) & (days <= pd.Timestamp(b))]]

    bond.get_valuation = lambda *a, **k: valuation
    bond.get_yield_curves = lambda *a, **k: curves
    bond.get_basic_info = lambda *a, **k: info
    bond.get_secu_market_code = lambda *a, **k: None
    bond.get_trading_dates = lambda a, b: between(bank, a, b)
    bond.get_previous_trading_date = lambda d, n=1: bank[bank < pd.Timestamp(d)][-1]
    bond.get_next_trading_date = lambda d, n=1: bank[bank > pd.Timestamp(d)][0]
    lumeport.get_trading_dates = lambda a, b: between(exchange, a, b)


def sample_case(path):
    store = lumeport.SqliteStore(path)
    lumeport.use_store(store)
    start, end = pd.Timestamp("2023-07-03"), pd.Timestamp("2024-06-28")
    rows = store.select("bond_valuations", where={"valuation_type": "short"}, columns=["order_book_id", "date"])
    life = rows.groupby("order_book_id")["date"].agg(["min", "max"])
    ids = sorted(life[(life["min"] < start - pd.Timedelta(days=10)) & (life["max"] > end + pd.Timedelta(days=10))].index)[:60]
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))
    holding = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(dates[0])]).append(dates[:-1])
    w = pd.DataFrame(np.random.default_rng(1).uniform(0.5, 1.5, (len(holding), len(ids))), index=holding, columns=ids)
    frozen_client(ids, holding[0] - pd.Timedelta(days=10), dates[-1])
    return w.div(w.sum(axis=1), axis=0), dates[-1]


def generated_case(n_bonds, n_days, seed=7):
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2023-01-02", periods=n_days + 2)
    ids = [f"{i:07d}.IB" for i in range(n_bonds)]
    tenors = np.array([0.0, 0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30, 50])
    level = 0.02 + np.cumsum(rng.normal(0, 0.0003, len(days)))
    curve = level[:, None] + 0.01 * np.sqrt(tenors)[None, :] / 7
    store = lumeport.MemoryStore()
    store.set_calendar("interbank", days)
    store.set_calendar("exchange", days)
    store.insert("bond_curve_names", [{"curve_id": 1, "curve_name": "中债国债收益率曲线", "curve_type": "yield_curve"}])
    store.insert("bond_curves", pd.DataFrame({"curve_id": 1, "date": np.repeat(days, len(tenors)),
                                              "tenor": np.tile(tenors, len(days)), "rate": curve.ravel()}))
    ratings = np.array(["AAA", "AA+", "AA", "AA-", "A+"])
    sectors = np.array(["企业债", "公司债", "中期票据", "金融债", "政府债券"])
    store.insert("bond_info", pd.DataFrame({"order_book_id": ids, "sector1": sectors[rng.integers(0, 5, n_bonds)],
                                            "sector2": "国债", "interbank_code": ids}))
    ttm0 = rng.uniform(0.5, 20, n_bonds)
    ttm = ttm0[:, None] - (days - days[0]).days.to_numpy()[None, :] / 365
    ytm = 0.025 + rng.uniform(0, 0.02, n_bonds)[:, None] + np.cumsum(rng.normal(0, 0.0004, (n_bonds, len(days))), 1)
    md = ttm / (1 + ytm)
    ai = (rng.uniform(0, 3, n_bonds)[:, None] + (days - days[0]).days.to_numpy()[None, :] * 0.01) % 3
    rating = ratings[(rng.integers(0, 5, (n_bonds, 1)) + (rng.random((n_bonds, len(days))) < 0.002).cumsum(1)) % 5]
    store.insert("bond_valuations", pd.DataFrame({
        "order_book_id": np.repeat(ids, len(days)), "date": np.tile(days, n_bonds), "valuation_type": "short",
        "ytm": ytm.ravel(), "modified_duration": md.ravel(), "dirty_price_eod": (100 * (1 + ytm) ** -ttm + ai).ravel(),
        "accrued_interest_eod": ai.ravel(), "time_to_maturity": ttm.ravel(), "implied_credit_rate": rating.ravel()}))
    lumeport.use_store(store)
    w = pd.DataFrame(rng.uniform(0, 1, (n_days, n_bonds)), index=days[1:-1], columns=ids)
    frozen_client(ids, days[0], days[-1])
    return w.div(w.sum(axis=1), axis=0), None


def largest_difference(ours, theirs):
    """Largest absolute difference of the terms and the buckets, which must share
    their labels (in order) and gaps."""
    pairs = [(ours[0], theirs[0])] + [(ours[1][k], theirs[1][k]) for k in theirs[1]]
    assert list(ours[1]) == list(theirs[1]), "bucket keys differ"
    worst = 0.0
    for a, b in pairs:
        assert a.index.equals(b.index) and a.index.name == b.index.name, "dates differ"
        assert list(a.columns) == list(b.columns), f"columns differ: {list(a.columns)} {list(b.columns)}"
        x, y = a.to_numpy(dtype=float), b.to_numpy(dtype=float)
        assert np.array_equal(np.isnan(x), np.isnan(y)), "gaps differ"
        worst = max(worst, float(np.max(np.abs(x - y), initial=0.0, where=~np.isnan(x))))
    return worst


def fetched_once(weight, last):
    """The valuation frame both sides ask for, with the arguments they ask it with."""
    start, end = weight.index[0], weight.index[-1]
    shifted_end = pd.Timestamp(lumeport.bond.get_next_trading_date(end))
    if last is not None and pd.Timestamp(last) > shifted_end:
        shifted_end = pd.Timestamp(last)
    previous = lumeport.bond.get_previous_trading_date(start)
    ask = lambda: fixedinfo.get_chinabond_valuation(list(weight.columns), list(FIELDS), previous, shifted_end)
    return ask


def compare(label, weight, last, repeat):
    lib_call = lambda: campisi.calc_portfolio_attribution_terms(weight, last_return_date=last)
    fair_call = lambda: portfolio_terms(weight, last)
    diffs = []

    def check(ours, theirs):
        diffs.append(largest_difference(theirs, ours))
        assert diffs[-1] <= 1e-15, f"{label}: the numpy rendering differs by {diffs[-1]:.1e}"
    lib, fair = measure_in_turns([lib_call, fair_call], repeat, check)
    print(ratio_line(label, lib, fair) + f"   largest difference {diffs[-1]:.1e}")

    # The same with the valuation frame fetched beforehand: the computation alone.
    ask = fetched_once(weight, last)
    fetch = measure(ask, repeat)
    frame = fetch.result
    real = fixedinfo.get_chinabond_valuation
    fixedinfo.get_chinabond_valuation = lambda *a, **k: frame
    try:
        lib_alone, fair_alone = measure_in_turns([lib_call, fair_call], repeat, check)
    finally:
        fixedinfo.get_chinabond_valuation = real
    print(ratio_line("  without the valuation fetch", lib_alone, fair_alone))
    print(f"  {'the valuation fetch both sides make':<42} {fetch}   (load {os.getloadavg()[0]:.2f})")
    return lib, fair


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--quick", action="store_true", help="200 bonds x 60 days, 3 repeats")
    args = parser.parse_args(argv)
    if args.quick:
        args.bonds, args.days, args.repeat = 200, 60, 3
    print(machine())
    real = {name: getattr(lumeport.bond, name) for name in dir(lumeport.bond) if not name.startswith("_")}
    real_exchange = lumeport.get_trading_dates

    path = str(sample_market_path())
    if not path or not Path(path).exists():
        from lumeport.sample import generate
        path = str(Path(tempfile.mkdtemp()) / "market.sqlite3")
        generate.main([path])
    weight, last = sample_case(path)
    rows = {"sample": compare("sample market, 60 bonds x a year", weight, last, args.repeat)}

    for name, fn in real.items():
        setattr(lumeport.bond, name, fn)
    lumeport.get_trading_dates = real_exchange
    weight, last = generated_case(args.bonds, args.days)
    rows["generated"] = compare(f"generated, {args.bonds} bonds x {args.days} days", weight, last, args.repeat)
    for name, fn in real.items():
        setattr(lumeport.bond, name, fn)
    lumeport.get_trading_dates = real_exchange
    return rows


if __name__ == "__main__":
    main()
