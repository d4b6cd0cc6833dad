"""Times the category decomposition (norvane.analysis.gainsplit) and industry
Brinson (norvane.analysis.brinson.brinson) on the sample market over 250 dates,
with the market data already fetched, against a straightforward pandas
rendering of the same steps run in the same process; the results are checked
equal.

Run by hand from the repository root, after a build and `make sample-market`:

    /usr/bin/python3 bench/gainsplit.py [--repeat N] [--market PATH]

The portfolio holds three stocks, three bonds, an exchange fund, a public fund
and cash, its weights moving daily, against 0.6 x 000901.XSHG + 0.4 x
ZVB001.INDX. The timed decomposition is the whole entry (classification by
asset type, benchmark categories, alignment, the tree) with the benchmark's
index holding returns served from memory; the timed Brinson takes the industry
frames of both sides (Shenwan), classified beforehand. Ours and the rendering
are called in turns, the order rotated each round, after their results are
checked equal (to 1e-12). Prints the median processor times, the ratio
(pandas / ours: above 1 means ours is faster), the largest difference between
the two results and the share of our time spent inside pandas (from a profiled
run: pandas functions called from outside pandas, their whole time).
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "bench"))

import lumeport  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from _timing import machine, measure_in_turns, timed  # noqa: E402
from kernels import pandas_aligned, pandas_linking_coef  # noqa: E402
from norvane.analysis import benchmark, classification, fundview, gainsplit  # noqa: E402
from norvane.analysis.brinson import brinson  # noqa: E402
from norvane.const import AssetType, BenchmarkType  # noqa: E402
from norvane.marketdata.secmaster import maybe_bond_index  # noqa: E402

N_DATES = 250
HELD = [(o, AssetType.STOCK) for o in ("000002.XSHE", "600000.XSHG", "000010.XSHE")] + \
       [(o, AssetType.BOND) for o in ("180004.IB", "190010.IB", "200006.IB")] + \
       [("510901.XSHG", AssetType.FUND), ("009001", AssetType.PUBLIC_FUND), ("CASH", AssetType.CASH)]
DETAIL = {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}
MIXED = BenchmarkType.MIXED_INDEX


# ---- pandas rendering --------------------------------------------------------------------

def pandas_classify_by_asset_type(weights, returns, dates):
    keys = [weights.index.get_level_values("date"), weights.index.get_level_values("asset_type")]
    sums = pd.DataFrame({"w": weights, "wr": weights * returns}).groupby(keys).sum()
    w = sums["w"].unstack().rename(columns=AssetType.chinese)
    r = (sums["wr"] / sums["w"]).unstack().rename(columns=AssetType.chinese)
    return w.reindex(dates).fillna(0), r.reindex(dates).fillna(0)


def pandas_benchmark_categories(detail, dates, holding_returns):
    bond, stock = AssetType.chinese(AssetType.BOND), AssetType.chinese(AssetType.STOCK)
    columns = list(dict.fromkeys(AssetType.chinese(t) for t in AssetType.members() if t != AssetType.BOND))
    weights = pd.DataFrame(0.0, index=dates, columns=columns)
    returns = pd.DataFrame(0.0, index=dates, columns=columns)
    contributions, shares = {}, {}
    for id_, share in detail.items():
        label = bond if maybe_bond_index(id_) else stock
        if label not in weights:
            weights[label] = 0.0
            returns[label] = 0.0
        weights[label] += share
        contributions[label] = contributions.get(label, 0) + share * holding_returns(id_, dates)
        shares[label] = shares.get(label, 0) + share
    for label, contribution in contributions.items():
        returns[label] = contribution / shares[label]
    return weights, returns


def node(factor, value, children=None):
    return {"factor": factor, "value": value, "children": children}


def pandas_tree(pw, pr, bw, br, rp, rb):
    m = 1.0
    pw = pw * m
    h_p, h_b = (pw * pr).sum(axis=1), (bw * br).sum(axis=1)
    lp = pandas_linking_coef(rp, pd.Series(0.0, index=rp.index))
    lb = pandas_linking_coef(rb, pd.Series(0.0, index=rb.index))
    allocation = ((pw - bw) * br.mul(lb, axis=0)).sum()
    selection = (pw * (pr.mul(lp, axis=0) - br.mul(lb, axis=0))).sum()
    p_return, b_return, b_holding = rp.dot(lp), rb.dot(lb), h_b.dot(lb)
    trading, leverage, p_holding = (m * rp - h_p).dot(lp), (rp * (1 - m)).dot(lp), h_p.dot(lp)
    active = [node(c + "收益", allocation[c] + selection[c],
                   [node(c + "配置收益", allocation[c]), node(c + "选择收益", selection[c])]) for c in allocation.index]
    return [node("总收益", p_return, [
        node("交易收益", trading), node("杠杆收益", leverage),
        node("持仓收益", p_holding, [
            node("超额收益", sum(n["value"] for n in active), active),
            node("基准持仓收益", b_holding, [node("基准收益", b_return), node("穿透效应", b_holding - b_return)])])])]


def pandas_decomposition(weights, returns, rp, rb, dates, holding_returns):
    pw, pr = pandas_classify_by_asset_type(weights, returns, dates)
    bw, br = pandas_benchmark_categories(DETAIL, dates, holding_returns)
    pw, pr, bw, br = pandas_aligned(pw, pr, bw, br)
    return pandas_tree(pw, pr, bw, br, rp, rb)


def pandas_brinson(pw, pr, bw, br):
    pw, pr, bw, br = pandas_aligned(pw, pr, bw, br)
    h_p, h_b = (pw * pr).sum(axis=1), (bw * br).sum(axis=1)
    lp, lb = pandas_linking_coef(h_p, h_p * 0), pandas_linking_coef(h_b, h_b * 0)
    pr = pr.where(pw != 0, br)
    br = br.where(bw != 0, pr)
    daily_allocation = (pw - bw) * br.mul(lb, axis=0)
    daily_selection = pw * (pr.mul(lp, axis=0) - br.mul(lb, axis=0))
    active = h_p - h_b
    risk = active.std()
    return {"allocation": daily_allocation.sum(), "selection": daily_selection.sum(),
            "p_industry_weight": pw.mean(), "b_industry_weight": bw.mean(),
            "allocation_risk": daily_allocation.apply(active.cov) / risk,
            "selection_risk": daily_selection.apply(active.cov) / risk}


# ---- the run -------------------------------------------------------------------------------

def leaf_values(tree):
    out = {}

    def walk(n):
        out[n["factor"]] = n["value"]
        for c in n["children"] or []:
            walk(c)
    walk(tree[0])
    return out


def pandas_share(fn):
    """Share of fn's time spent inside pandas: from entering an outermost pandas
    frame to leaving it (the profiler's own cost inflates both sides)."""
    marker = f"{os.sep}pandas{os.sep}"
    state = {"depth": 0, "since": 0.0, "inside": 0.0}

    def watch(frame, event, _):
        if event not in ("call", "return") or marker not in frame.f_code.co_filename:
            return
        if event == "call":
            if state["depth"] == 0:
                state["since"] = time.perf_counter()
            state["depth"] += 1
        else:
            state["depth"] -= 1
            if state["depth"] == 0:
                state["inside"] += time.perf_counter() - state["since"]
    started = time.perf_counter()
    sys.setprofile(watch)
    try:
        fn()
    finally:
        sys.setprofile(None)
    return state["inside"] / (time.perf_counter() - started)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--market", default=str(sample_market_path()))
    args = parser.parse_args(argv)

    with lumeport.using(lumeport.SqliteStore(args.market)):
        days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-07-03", "2024-12-31")[:N_DATES + 1])
        rng = np.random.default_rng(3)
        rows = [(d, oid, kind, w) for d in days for (oid, kind), w in zip(HELD, rng.dirichlet(np.ones(len(HELD))))]
        index = pd.MultiIndex.from_tuples([r[:3] for r in rows], names=["date", "order_book_id", "asset_type"])
        info = {"type": MIXED, "detail": DETAIL}
        view = fundview.Fundview(pd.Series([r[3] for r in rows], index=index), info)
        b_view = fundview.Fundview(benchmark.get_benchmark_weights(MIXED, DETAIL, days), info)
        dates = view.dates
        weights, returns = view.shifted_asset_weight, view.asset_holding_return
        rp, rb = view.portfolio_daily_return, view.benchmark_daily_return
        fetched = {oid: benchmark.get_index_holding_return(oid, dates) for oid in DETAIL}
        p_industry = classification.classify_by_industry(weights, returns, dates, "sws")
        b_industry = classification.classify_by_industry(b_view.shifted_asset_weight, b_view.asset_holding_return,
                                                          b_view.dates, "sws")

    served = lambda oid, asked: fetched[oid].copy()  # noqa: E731
    gainsplit.get_index_holding_return = served
    print(f"{len(dates)} dates, {len(HELD)} holdings; industries: portfolio {p_industry[0].shape[1]}, "
          f"benchmark {b_industry[0].shape[1]}")

    ours_tree = lambda: gainsplit.gainsplit_by_category_of_assets(  # noqa: E731
        weights, returns, MIXED, DETAIL, rp, rb, dates)
    theirs_tree = lambda: pandas_decomposition(weights, returns, rp, rb, dates, served)  # noqa: E731
    ours_brinson = lambda: brinson.brinson_attribution(*p_industry, *b_industry)  # noqa: E731
    theirs_brinson = lambda: pandas_brinson(*p_industry, *b_industry)  # noqa: E731
    both = lambda: (ours_tree(), ours_brinson())  # noqa: E731
    # The parts of the decomposition: classification (the classification
    # module's own), and the tree alone on frames already aligned.
    ours_classify = lambda: classification.classify_by_asset_type(weights, returns, dates)  # noqa: E731
    theirs_classify = lambda: pandas_classify_by_asset_type(weights, returns, dates)  # noqa: E731
    aligned = []
    real_tree = gainsplit._returns_decomposition_by_categories_of_assets
    gainsplit._returns_decomposition_by_categories_of_assets = lambda *a: aligned.append(a) or real_tree(*a)
    ours_tree()
    gainsplit._returns_decomposition_by_categories_of_assets = real_tree
    ours_alone = lambda: real_tree(*aligned[0])  # noqa: E731
    theirs_alone = lambda: pandas_tree(*aligned[0][:6])  # noqa: E731

    print(f"{'step':<16}{'ours ms':>10}{'pandas ms':>11}{'ratio':>8}{'max diff':>11}   (processor time; {machine()})")
    steps = (("decomposition", ours_tree, theirs_tree), ("  classify", ours_classify, theirs_classify),
             ("  tree alone", ours_alone, theirs_alone), ("brinson", ours_brinson, theirs_brinson))
    for name, ours, theirs in steps:
        diffs = []

        def check(r_ours, r_theirs):
            if name == "  classify":
                diff = max(np.abs(o.reindex_like(t).to_numpy() - t.to_numpy()).max()
                           for o, t in zip(r_ours, r_theirs))
            elif name != "brinson":
                a, b = leaf_values(r_ours), leaf_values(r_theirs)
                assert list(a) == list(b), "trees differ in shape"
                diff = max(abs(a[k] - b[k]) for k in a)
            else:
                assert list(r_ours) == list(r_theirs)
                for k in r_ours:
                    assert r_ours[k].index.equals(r_theirs[k].index), k
                diff = max(np.nanmax(np.abs(r_ours[k].to_numpy() - r_theirs[k].to_numpy())) for k in r_ours)
            assert diff < 1e-12, diff
            diffs.append(diff)
        t_ours, t_theirs = measure_in_turns([ours, theirs], args.repeat, check)
        print(f"{name:<16}{t_ours.cpu * 1e3:>10.2f}{t_theirs.cpu * 1e3:>11.2f}{t_theirs.cpu / t_ours.cpu:>8.2f}"
              f"{diffs[0]:>11.1e}")
    _, t_both, _ = timed(both, args.repeat)
    print(f"both together: {t_both * 1e3:.2f} ms (target under 500 ms); "
          f"share inside pandas (profiled): {pandas_share(both):.0%}")


if __name__ == "__main__":
    main()
