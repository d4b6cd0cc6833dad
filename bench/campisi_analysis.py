"""Times one bond Campisi analysis end to end: a fund of 60 sample-market bonds
and some cash held over a year (2022-07-01 to 2023-06-30, across the 2023
Spring Festival make-up days) against a bond index of 200 bonds.

The sample market has fewer bonds than that, so the index is built on a copy
of it: the bonds valued over the whole year, cloned under new ids until there
are 200, weighted at random and written as the index "ZVB900.INDX".

Prints:
- the end-to-end time of `bond_campisi_analysis` (first call, then the median);
- where the time goes: the Fundview's members, the portfolio's Campisi terms,
  the index's Campisi terms, the category decomposition, the attribution, and
  the analysis's own steps;
- the analysis's own steps (bond weights, benchmark side, ordering, report)
  against a pandas rendering of the same steps, the model's results handed to
  both alike, results checked equal first, the two called in turns with the
  order rotated each round.

Run by hand from the repository root after a build:

    /usr/bin/python3 bench/campisi_analysis.py [--repeat N]

with the sample market at NORVANE_SAMPLE_MARKET (or its default path), or generated into a
temporary directory.
"""

import argparse
import copy
import json
import math
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from _timing import machine, measure_in_turns, timed  # noqa: E402
from lumeport import _schema  # noqa: E402
from norvane.analysis import fundview  # noqa: E402
from norvane.analysis.campisi import analysis  # noqa: E402
from norvane.analysis.context import analysis_context  # noqa: E402
from norvane.analysis.ratingrank import credit_sector_score  # noqa: E402
from norvane.const import AssetType, BenchmarkType  # noqa: E402

START, END = pd.Timestamp("2022-07-01"), pd.Timestamp("2023-06-30")
INDEX_ID = "ZVB900.INDX"
INDEX_SIZE = 200
FUND_SIZE = 60
BOND_TABLES = ("bond_info", "bond_sectors", "bond_valuations", "bond_exposures", "bond_coupon_adjustments",
               "bond_prepayments", "bond_cash_flows", "bond_options")


def sample_path(tmp):
    path = str(sample_market_path())
    if path and Path(path).exists():
        return Path(path)
    from lumeport.sample import generate
    path = Path(tmp) / "sample.sqlite3"
    generate.main([str(path)])
    return path


def build_market(source, target):
    """The sample market with a 200-bond index; returns the fund's bond ids."""
    store = lumeport.SqliteStore(source)
    tables = {t: store.select(t) for t in _schema.TABLES}
    short = tables["bond_valuations"]
    short = short[short["valuation_type"] == "short"]
    life = short.groupby("order_book_id")["date"].agg(["min", "max"])
    alive = sorted(life[(life["min"] < START - pd.Timedelta(days=10))
                        & (life["max"] > END + pd.Timedelta(days=10))].index)
    members = list(alive)
    clone = 1
    while len(members) < INDEX_SIZE:
        renamed = {oid: "9%d%s" % (clone, oid) for oid in alive}
        for table in BOND_TABLES:
            frame = tables[table]
            rows = frame[frame["order_book_id"].isin(renamed)].copy()
            rows["order_book_id"] = rows["order_book_id"].map(renamed)
            tables[table] = pd.concat([frame, rows], ignore_index=True)
        members += [renamed[o] for o in alive]
        clone += 1
    members = members[:INDEX_SIZE]
    with lumeport.using(store):
        days = pd.DatetimeIndex(lumeport.bond.get_trading_dates(START - pd.Timedelta(days=20), END))
    weights = np.random.default_rng(11).uniform(0.5, 1.5, len(members))
    weights /= weights.sum()
    index_rows = pd.DataFrame({"order_book_id": INDEX_ID, "date": np.repeat(days, len(members)),
                               "constituent": np.tile(members, len(days)),
                               "weight": np.tile(weights, len(days))})
    tables["bond_index_weights"] = pd.concat([tables["bond_index_weights"], index_rows], ignore_index=True)
    lumeport.SqliteStore.write(target, tables)
    return alive[:FUND_SIZE]


def fund_weights(ids):
    days = pd.DatetimeIndex(lumeport.get_trading_dates(START, END))
    closes = pd.DatetimeIndex([lumeport.get_previous_trading_date(days[0])]).append(days[:-1])
    w = np.random.default_rng(7).uniform(0.5, 1.5, (len(closes), len(ids)))
    w = 0.95 * w / w.sum(axis=1, keepdims=True)
    names = ["date", "order_book_id", "asset_type"]
    bonds = pd.Series(w.ravel(), index=pd.MultiIndex.from_product([closes, ids, [AssetType.BOND]], names=names))
    cash = pd.Series(0.05, index=pd.MultiIndex.from_product([closes, ["CNY"], [AssetType.CASH]], names=names))
    return pd.concat([bonds, cash]).sort_index().rename("weight")


# ---- the pandas rendering of the analysis's own steps -----------------------------------

def pandas_body(pp):
    bond = AssetType.BOND
    if bond in pp.shifted_asset_weight.index.get_level_values("asset_type"):
        w = pp.shifted_asset_weight.xs(bond, level="asset_type")
        r = pp.asset_holding_return.xs(bond, level="asset_type")
        p_bond = (w * r).groupby(level="date").sum().reindex(pp.dates).fillna(0.0)
    else:
        p_bond = pd.Series(0.0, index=pp.dates, name="returns")
    wdates = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(pp.dates[0])] + list(pp.dates[:-1]))
    raw = pp.asset_weight.xs(bond, level="asset_type")
    p_weights = raw.reset_index().pivot(index="date", columns="order_book_id", values="weight")
    p_weights = p_weights.reindex(wdates).fillna(0)
    p_terms, p_tilt = analysis.calc_portfolio_attribution_terms(p_weights, last_return_date=pp.dates[-1])
    b_terms = analysis.get_index_attribution_terms(pp.benchmark_type, pp.benchmark_detail, pp.dates)
    b_bond = pp.benchmark_holding_return
    b_frame = b_terms.pop("terms")
    p_link = analysis.linking_coef(pp.portfolio_daily_return, pd.Series(0.0, index=pp.portfolio_daily_return.index))
    b_link = analysis.linking_coef(pp.benchmark_daily_return, pd.Series(0.0, index=pp.benchmark_daily_return.index))
    terms = analysis.daily_campisi_attribution(p_bond, p_terms, b_bond, b_frame)
    overall, spread = analysis.multiperiod_campisi_attribution(p_bond, b_bond, terms, p_tilt, b_terms,
                                                               portfolio_linking=p_link, benchmark_linking=b_link)

    def score(index):
        return pd.Index([credit_sector_score(x) for x in index])
    for key in ("implied_rate", "sector"):
        spread[key].sort_index(key=score, inplace=True, ascending=False)
    gainsplit = analysis.gainsplit_by_category_of_assets()
    p_cum = (pp.portfolio_daily_return + 1).cumprod() - 1
    b_cum = (pp.benchmark_daily_return + 1).cumprod() - 1
    weights = pp.shifted_asset_weight.drop(AssetType.CASH, level="asset_type", errors="ignore") \
        .groupby(level="date").sum()
    trends = [{"date": d.strftime("%Y-%m-%d"), "weight": weights.get(d), "portfolio": p_cum.iloc[i],
               "benchmark": b_cum.get(d)} for i, d in enumerate(pp.dates)]

    def node(name, level):
        out = {"factor": name, "portfolio": overall.loc[name, "portfolio"],
               "benchmark": overall.loc[name, "benchmark"], "active": overall.loc[name, "active"]}
        out["children"] = None if level is None else [node(k, v) for k, v in level.items()]
        return out
    summary = node("total", {"income_return": {"coupon_return": None, "premium_discount_return": None},
                             "yield_curve_return": {"twist_return": None, "shift_return": None},
                             "spread_return": {"selection_return": None, "allocation_return": None},
                             "residual": None})
    p_hold = pp.portfolio_holding_return_no_leverage.dot(p_link)
    b_hold = pp.benchmark_holding_return.dot(b_link)
    total = overall.loc["total"]
    summary["children"].append({"factor": "other", "active": p_hold - b_hold - total["active"],
                                "benchmark": b_hold - total["benchmark"],
                                "portfolio": p_hold - total["portfolio"], "children": None})
    cols = ["portfolio_modified_duration", "benchmark_modified_duration", "active_modified_duration",
            "spread_return", "allocation_return", "selection_return"]

    def rows(frame, key, rename):
        return [{key: ("无评级" if rename and label == "other" else label), **{c: row[c] for c in cols}}
                for label, row in frame.iterrows()]
    return {"returns_decomposition": gainsplit, "excel_report": {"income_trends": trends},
            "attribution": {"campisi_summary": summary,
                            "rating_spread": rows(spread["implied_rate"], "rating", True),
                            "sector_spread": rows(spread["sector"], "sector", False)}}


def same(a, b):
    def clean(x):
        if isinstance(x, dict):
            return {k: clean(v) for k, v in x.items()}
        if isinstance(x, list):
            return [clean(v) for v in x]
        if isinstance(x, float) and math.isnan(x):
            return "nan"
        return x
    return json.dumps(clean(a), default=float) == json.dumps(clean(b), default=float)


# ---- timing ---------------------------------------------------------------------------

class Stopwatch:
    """Times the calls of the analysis's outside functions, patched on its module."""

    def __init__(self):
        self.seconds = {}

    def wrap(self, name):
        real = getattr(analysis, name)

        def timed_call(*args, **kwargs):
            start = time.perf_counter()
            try:
                return real(*args, **kwargs)
            finally:
                self.seconds[name] = self.seconds.get(name, 0.0) + time.perf_counter() - start
        setattr(analysis, name, timed_call)
        return real


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        market = Path(tmp) / "market.sqlite3"
        ids = build_market(sample_path(tmp), market)
        store = lumeport.SqliteStore(market)
        with lumeport.using(store):
            weights = fund_weights(ids)
            info = {"type": BenchmarkType.INDEX, "detail": INDEX_ID}

            first, median, report = timed(lambda: analysis.bond_campisi_analysis(weights, None, info), args.repeat)
            print("bond fund of %d bonds over %d days against a %d-bond index; %s" % (
                len(ids), len(report["excel_report"]["income_trends"]), INDEX_SIZE, machine()))
            print("end to end: first %.3f s, median %.3f s" % (first, median))

            # Where the time goes: the Fundview's members first, then the stages.
            with analysis_context.do(7, "bench"):
                start = time.perf_counter()
                pp = fundview.get_fundview_from_context(weights, info, None, None, None)
                for member in ("shifted_asset_weight", "asset_holding_return", "portfolio_daily_return",
                               "benchmark_daily_return", "benchmark_holding_return",
                               "portfolio_holding_return_no_leverage"):
                    getattr(pp, member)
                members = time.perf_counter() - start
                watch = Stopwatch()
                names = ("calc_portfolio_attribution_terms", "get_index_attribution_terms",
                         "gainsplit_by_category_of_assets", "daily_campisi_attribution",
                         "multiperiod_campisi_attribution", "linking_coef", "get_index_holding_return")
                reals = {n: watch.wrap(n) for n in names}
                try:
                    start = time.perf_counter()
                    analysis._bond_campisi_analysis(pp)
                    body = time.perf_counter() - start
                finally:
                    for n, f in reals.items():
                        setattr(analysis, n, f)
            print("  Fundview members (virtual holdings, benchmark returns): %.3f s" % members)
            for n in names:
                if n in watch.seconds:
                    print("  %-36s %.3f s" % (n, watch.seconds[n]))
            print("  the analysis's own steps: %.3f s" % (body - sum(watch.seconds.values())))

            # The analysis's own steps against pandas, the model's results handed to both.
            with analysis_context.do(7, "bench"):
                raw = pp.asset_weight.xs(AssetType.BOND, level="asset_type")
                wdates = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(pp.dates[0])]
                                          + list(pp.dates[:-1]))
                p_weights = raw.reset_index().pivot(index="date", columns="order_book_id", values="weight")
                p_result = reals["calc_portfolio_attribution_terms"](p_weights.reindex(wdates).fillna(0),
                                                                     last_return_date=pp.dates[-1])
                b_result = reals["get_index_attribution_terms"](pp.benchmark_type, pp.benchmark_detail, pp.dates)
                split = reals["gainsplit_by_category_of_assets"](
                    pp.shifted_asset_weight, pp.asset_holding_return, pp.benchmark_type, pp.benchmark_detail,
                    pp.portfolio_daily_return, pp.benchmark_daily_return, pp.dates,
                    leverage_ratio=pp.shifted_leverage_ratio)
                stubs = {"calc_portfolio_attribution_terms": lambda *a, **k: copy.deepcopy(p_result),
                         "get_index_attribution_terms": lambda *a, **k: copy.deepcopy(b_result),
                         "gainsplit_by_category_of_assets": lambda *a, **k: split}
                for n, f in stubs.items():
                    setattr(analysis, n, f)
                def check(ours_out, theirs_out):
                    assert same(ours_out, theirs_out), "results differ"
                try:
                    ours, theirs = measure_in_turns([lambda: analysis._bond_campisi_analysis(pp),
                                                     lambda: pandas_body(pp)], args.repeat, check)
                finally:
                    for n in stubs:
                        setattr(analysis, n, reals[n])
            print("own steps with the model's results given, in turns: ours %.3f s, pandas %.3f s, ratio %.2f "
                  "(pandas / ours, processor time), results equal" % (ours.wall, theirs.wall, theirs.cpu / ours.cpu))


if __name__ == "__main__":
    main()
