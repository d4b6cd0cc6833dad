"""Times the bond daily factor terms on synthetic bonds built the sample
market's way (its curves, fixed-rate schedules, prices at the yields that the
payments reproduce), 1,000 bonds x 250 days by default.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/bond_factor_terms.py [--bonds N] [--days N] [--repeat N]
                                                [--engine prepared|module]

The client's data is in memory: the market-data collection and the valuation
fetch are replaced by functions that hand out the prepared frames, and the
cash-flow engine by one that hands out each day's prepared cash-flow map
(--engine module: the module's own CashFlowBuilder, serving the bonds'
published cash flows, its cache emptied before each pass, so its time counts). Prints
the median time of daily_bond_factor_attribution_terms, of its two native
passes (holding returns and the daily loop) against the vectorised pandas
rendering of the same steps (tests/python/bond_terms_pandas.py), the ratio
(pandas / ours), the largest difference, and the peak memory of the process
after our runs (before the pandas rendering runs).
"""

import argparse
import resource
import sys
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench"))

from _timing import timed  # noqa: E402
import bond_terms_pandas as ref  # noqa: E402
from lumeport.sample import bondcurves, bondmath  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402

KRD = ref.KRD


def build(n_bonds, n_days, seed=20240901):
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2023-01-03", periods=n_days + 1)
    _, gov, spot, issuers = bondcurves.simulate(n_days + 1)
    names = list(issuers)
    ids = np.array([f"{i:06d}.IB" for i in range(n_bonds)], dtype=object)
    freq = rng.choice([1.0, 2.0], n_bonds)
    coupon = rng.uniform(0.018, 0.045, n_bonds)
    years = rng.integers(1, 30, n_bonds)  # whole years left after the period, at most 60 payments
    # Every bond outlives the period: matured bonds have no valuations.
    maturity = days[-1] + pd.to_timedelta(rng.integers(30, 365, n_bonds), "D") + pd.to_timedelta(
        (years - 1) * 365, "D")
    curve_of = rng.integers(0, len(names), n_bonds)
    own = rng.normal(0, 0.0008, (n_bonds, 1)) + np.cumsum(rng.normal(0, 0.00004, (n_bonds, n_days + 1)), axis=1)

    val_cols = {c: [] for c in ["accrued_interest_intraday", "accrued_interest_eod", "residual_principal",
                                "dirty_price_eod", "clean_price", "ytm", "time_to_maturity"]}
    schedules, paid = [], []
    for b in range(n_bonds):
        step = 12 // int(freq[b])
        pay = pd.date_range(end=maturity[b], periods=int(years[b] * freq[b]), freq=pd.DateOffset(months=step))
        amounts = np.full(len(pay), 100 * coupon[b] / freq[b])
        amounts[-1] += 100
        t = bondmath.tenor_years(pay.values, days.values)
        cf, tt, count = bondmath.remaining(np.broadcast_to(amounts, t.shape), t)
        ttm = (maturity[b] - days).days.to_numpy() / 365.0
        curve = issuers[names[curve_of[b]]]
        ytm = np.array([np.interp(ttm[k], bondcurves.ISSUER_TENORS, curve[k]) for k in range(len(days))]) + own[b]
        dirty = bondmath.price(cf, tt, ytm, freq[b], count)
        last = np.array([pay[pay <= d].max() if (pay <= d).any() else pay[0] - pd.DateOffset(months=step)
                         for d in days], dtype="datetime64[ns]")
        ai = 100 * coupon[b] * ((days.values - last) / np.timedelta64(1, "D")) / 365.0
        val_cols["accrued_interest_eod"].append(ai)
        val_cols["accrued_interest_intraday"].append(ai - 100 * coupon[b] / 365.0)
        val_cols["residual_principal"].append(np.full(len(days), 100.0))
        val_cols["dirty_price_eod"].append(dirty)
        val_cols["clean_price"].append(dirty - ai)
        val_cols["ytm"].append(ytm)
        val_cols["time_to_maturity"].append(ttm)
        schedules.append((amounts, t))
        paid.append(pd.DataFrame({"order_book_id": ids[b], "date": pay, "total_payment": amounts}))

    # Each day's map made together, as an engine making them date by date would.
    flows = []
    for k in range(len(days)):
        day = {}
        for b, (amounts, t) in enumerate(schedules):
            live = t[k] > 0
            day[ids[b]] = (pd.Series(amounts[live], index=t[k][live]), True)
        flows.append(day)
    index = pd.MultiIndex.from_product([ids, days], names=["order_book_id", "date"])
    vals = pd.DataFrame({c: np.concatenate(v) for c, v in val_cols.items()}, index=index)
    vals["curve_name"] = np.repeat(np.array(names, dtype=object)[curve_of], len(days))
    vals["implied_credit_rate"] = "AAA"
    exposures = pd.DataFrame(rng.uniform(0, 2, (len(index), 8)), index=index, columns=KRD)
    exposures["effective_convexity"] = rng.uniform(0, 40, len(index))
    basic = pd.DataFrame({
        "sector1": "企业债", "coupon_frequency": freq, "coupon_rate": coupon, "coupon_method": "fixed_rate",
        "value_date": maturity - pd.to_timedelta(np.round((years + 1) * 365.25), "D"), "maturity_date": maturity,
        "maturity_year": (years + 1).astype(float), "initial_maturity_date": maturity, "par_value": 100.0},
        index=pd.Index(ids, name="order_book_id"))
    initial = pd.concat(paid).set_index(["order_book_id", "date"])
    gov_curves = pd.DataFrame(gov, index=pd.DatetimeIndex(days, name="date"),
                              columns=pd.Index(bondcurves.TENORS, name="tenor"))
    spot_curves = pd.DataFrame(spot, index=gov_curves.index, columns=gov_curves.columns)
    curve_rows = []
    for name in names:
        c = issuers[name]
        curve_rows.append(pd.DataFrame({"tenor": np.tile(bondcurves.ISSUER_TENORS, len(days)), "rate": c.ravel()},
                                       index=pd.MultiIndex.from_arrays(
                                           [[name] * c.size, np.repeat(days, len(bondcurves.ISSUER_TENORS))],
                                           names=["curve_name", "date"])))
    curve_data = pd.concat(curve_rows)
    return dict(initial=initial, ids=list(ids), days=days, vals=vals, exposures=exposures, basic=basic, gov=gov_curves,
                spot=spot_curves, curve_data=curve_data, flows=dict(zip(days, flows)))


class Builder:
    def __init__(self, flows):
        self.flows = flows

    def get_cash_flow_at(self, date):
        return dict(self.flows[date])


def padded(maps):
    def at(date):
        day = maps(date)
        ids = np.array(list(day), dtype=object)
        width = max(len(f) for f, _ in day.values())
        amounts, tenors = np.zeros((len(ids), width)), np.ones((len(ids), width))
        counts = np.empty(len(ids))
        for i, (f, _) in enumerate(day.values()):
            amounts[i, :len(f)] = f.values
            tenors[i, :len(f)] = f.index.values
            counts[i] = len(f)
        return ids, amounts, tenors, counts, np.array([r for _, r in day.values()], dtype=bool)
    return at


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--engine", choices=["prepared", "module"], default="prepared",
                        help="cash-flow maps prepared in memory, or made by the module's CashFlowBuilder")
    args = parser.parse_args(argv)

    data = build(args.bonds, args.days)
    days = data["days"]
    builder = Builder(data["flows"])
    if args.engine == "module":
        # The module's own engine, serving each bond's published initial cash flow.
        client = {"get_basic_info_adjustment": None, "get_prepayment_info": None, "get_expected_cash_flow": None,
                  "get_options": None, "get_valuation": None, "get_initial_cash_flow": data["initial"]}
        for name, frame in client.items():
            setattr(attribution.lumeport.bond, name, lambda *a, _f=frame, **k: None if _f is None else _f.copy())
        builder = attribution.CashFlowBuilder(data["ids"], data["basic"], data["vals"], days)
        del data["flows"]
    classes = pd.DataFrame({"其他-AAA": 1.0}, index=data["vals"].index)
    collected = (data["basic"], data["gov"], data["spot"], data["exposures"], builder, days, classes,
                 data["curve_data"])
    attribution._get_china_bond_valuation = lambda *a: data["vals"]
    attribution.collect_data = lambda *a: collected
    rss_data = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    maps = builder.get_cash_flow_at

    def cold(fn):
        # The module's engine starts each pass with an empty schedule cache.
        def run():
            if args.engine == "module":
                attribution.CashFlowBuilder.cash_flow_cache.clear()
            return fn()
        return run

    start, end = days[1], days[-1]
    first, whole, (terms, _, _) = timed(
        cold(lambda: attribution.daily_bond_factor_attribution_terms(data["ids"], start, end)), args.repeat)

    weights = pd.Series(1.0 / args.bonds, index=data["vals"].index[
        data["vals"].index.get_level_values("date") < days[-1]], name="weight")
    lumeport_next = attribution.lumeport.bond.get_next_trading_date
    attribution.lumeport.bond.get_next_trading_date = lambda d: pd.Timestamp(d) + pd.offsets.BDay(1)
    _, holding, _ = timed(cold(lambda: attribution.daily_holding_factor_attribution(weights, start, end)),
                          args.repeat)
    attribution.lumeport.bond.get_next_trading_date = lumeport_next

    def ours():
        principal = attribution.calc_daily_holding_returns(data["vals"])
        return principal, attribution.calc_daily_attribution_terms(
            data["basic"], data["vals"], data["gov"], data["spot"], data["exposures"], builder, days,
            principal[2], data["curve_data"])

    _, native, (returns, daily) = timed(cold(ours), args.repeat)
    rss_ours = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    def pandas():
        h = ref.holding_returns(data["vals"])
        return h, ref.daily_terms(data["basic"], data["vals"], data["gov"], data["spot"], data["exposures"],
                                  padded(maps), days, h[2], data["curve_data"])

    _, slow, (p_returns, p_daily) = timed(cold(pandas), max(1, args.repeat // 2))
    aligned = p_daily.reindex(daily.index)
    diff = max(np.nanmax(np.abs(aligned.to_numpy() - daily.to_numpy())),
               np.max(np.abs(p_returns[0].to_numpy() - returns[0].to_numpy())))
    bond_days = args.bonds * args.days
    print(f"cash-flow maps: {args.engine}")
    print(f"{args.bonds} bonds x {args.days} days ({bond_days} bond-days, {len(daily)} decomposed)")
    print(f"daily_bond_factor_attribution_terms: first {first:.3f} s, median {whole:.3f} s")
    print(f"daily_holding_factor_attribution (equal weights): median {holding:.3f} s")
    print(f"holding returns + daily loop: ours {native:.3f} s, pandas {slow:.3f} s, ratio {slow / native:.1f}x")
    print(f"largest difference {diff:.2e}; residual mean |bp| {terms.residual_return.abs().mean() * 1e4:.2e}")
    print(f"peak RSS: {rss_data:.0f} MB with the data in memory, {rss_ours:.0f} MB after our runs")


if __name__ == "__main__":
    main()
