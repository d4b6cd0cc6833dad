"""Times the bond daily factor terms (calc_daily_attribution_terms) on synthetic
bonds built the sample market's way (its curves, fixed-rate schedules, prices at
the yields that the payments reproduce), 1,000 bonds x 250 days by default,
against the numpy rendering of the same steps (bench/bond_numpy.py) and the
arithmetic limit of the repricing in plain C++ (bench/reprice_limit.cpp, built
with g++ -O2 into a temporary folder).

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/bond_factor_terms.py [--bonds N] [--days N] [--repeat N]
                                                [--engine prepared|module|both] [--quick]

The client's data is in memory. The cash-flow maps come either prepared (every
day's map made beforehand, handed out by a stand-in engine; the numpy rendering
receives the same payments as arrays, made beforehand too) or from the module's
own CashFlowBuilder serving the bonds' published cash flows, its schedule cache
emptied before each pass; the numpy rendering then computes the same maps from
the builder's records itself, inside its timing.

Results are checked before any timing counts: the rendering's terms equal the
library's to 1e-15, and so do the terms made from the C++ kernel's prices.
Prints processor and wall time (medians), the ratio fair / library (above 1:
the library is faster) and the library against the arithmetic limit.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "bench"))

import bond_numpy  # noqa: E402
from _timing import Timing, clock, machine, ratio_line  # noqa: E402
from lumeport.sample import bondcurves, bondmath  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402

KRD = bond_numpy.KRD
TOLERANCE = 1e-15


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
    """A cash-flow engine handing out each day's prepared map."""

    def __init__(self, flows):
        self.flows = flows

    def get_cash_flow_at(self, date):
        return dict(self.flows[date])


def module_builder(data):
    """The module's own CashFlowBuilder over the bonds, serving their published initial cash flows."""
    client = {"get_basic_info_adjustment": None, "get_prepayment_info": None, "get_expected_cash_flow": None,
              "get_options": None, "get_valuation": None, "get_initial_cash_flow": data["initial"]}
    for name, frame in client.items():
        setattr(attribution.lumeport.bond, name, lambda *a, _f=frame, **k: None if _f is None else _f.copy())
    return attribution.CashFlowBuilder(data["ids"], data["basic"], data["vals"], data["days"])


def largest_difference(ours, theirs):
    """Largest absolute difference of two term frames, which must share rows, columns and gaps."""
    assert ours.index.equals(theirs.index), "rows differ"
    assert list(ours.columns) == list(theirs.columns), "columns differ"
    a, b = ours.to_numpy(), theirs.to_numpy()
    assert np.array_equal(np.isnan(a), np.isnan(b)), "gaps differ"
    both = ~np.isnan(a)
    return float(np.max(np.abs(a[both] - b[both]), initial=0.0))


def checked(label, ours, theirs):
    diff = largest_difference(ours, theirs)
    exact = np.array_equal(ours.to_numpy(), theirs.to_numpy(), equal_nan=True)
    print(f"  {label}: largest difference {diff:.1e}{' (bit for bit)' if exact else ''}")
    assert diff <= TOLERANCE, f"{label} differs from the library by {diff:.1e}"
    return diff


class Limit:
    """The C++ repricing kernel, built once into a temporary folder."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.binary = self.folder / "reprice_limit"
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", str(self.binary), str(ROOT / "bench" / "reprice_limit.cpp")],
                       check=True)
        self.cpu = self.wall = None

    def __call__(self, r, repeat=1):
        source, target = self.folder / "in.bin", self.folder / "out.bin"
        n, m = len(r.count), len(r.tenors)
        with open(source, "wb") as f:
            np.array([n, m], dtype=np.int64).tofile(f)
            for a, t in ((r.count, np.int64), (r.start, np.int64), (r.frequency, float), (r.yields[0], float),
                         (r.yields[1], float), (r.yields[2], float), (r.dirty, float), (r.tenors, float),
                         (r.amounts, float)):
                np.ascontiguousarray(a, dtype=t).tofile(f)
        out = subprocess.run([str(self.binary), str(source), str(target), str(repeat)], check=True,
                             capture_output=True, text=True).stdout.split()
        self.cpu, self.wall = float(out[0]), float(out[1])
        prices = np.fromfile(target, dtype=float)
        return prices[:n], prices[n:]


def interleaved(calls, firsts, repeat, limit_pass):
    """Each call and the arithmetic limit timed in turn, round after round, so
    that a change of the machine's load reaches them alike: the calls' Timings,
    and the limit's median processor and wall seconds with the median of the
    rounds' ratios of the first call to the limit."""
    cpus, walls, limits, ratios = [[] for _ in calls], [[] for _ in calls], [], []
    for _ in range(max(1, repeat)):
        for k, fn in enumerate(calls):
            cpu, wall, _ = clock(fn)
            cpus[k].append(cpu)
            walls[k].append(wall)
        limits.append(limit_pass())
        ratios.append(cpus[0][-1] / limits[-1][0])
    timings = [Timing(statistics.median(c), statistics.median(w), f[0], f[1], len(c), f[2])
               for c, w, f in zip(cpus, walls, firsts)]
    return timings, (statistics.median(x[0] for x in limits), statistics.median(x[1] for x in limits),
                     statistics.median(ratios))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--engine", choices=["prepared", "module", "both"], default="both",
                        help="cash-flow maps prepared in memory, made by the module's CashFlowBuilder, or both")
    parser.add_argument("--quick", action="store_true", help="200 bonds x 60 days, 3 repeats")
    args = parser.parse_args(argv)
    if args.quick:
        args.bonds, args.days, args.repeat = 200, 60, 3

    print(machine())
    data = build(args.bonds, args.days)
    days, ids = data["days"], pd.Index(data["ids"])
    principal = attribution.calc_daily_holding_returns(data["vals"])[2]
    inputs = (data["basic"], data["vals"], data["gov"], data["spot"], data["exposures"])
    print(f"{args.bonds} bonds x {args.days} days")
    rows = {}

    def library(engine):
        return attribution.calc_daily_attribution_terms(*inputs, engine, days, principal, data["curve_data"])

    def rendering(flows):
        return bond_numpy.daily_terms(*inputs, flows, days, principal, data["curve_data"], ids)

    with tempfile.TemporaryDirectory() as tmp:
        limit = Limit(tmp)
        prepared = Builder(data["flows"])
        flows = bond_numpy.flows_from_maps(data["flows"], days, ids)
        lib_first = clock(lambda: library(prepared))
        kept = {}
        via_limit = bond_numpy.daily_terms(*inputs, flows, days, principal, data["curve_data"], ids,
                                           pricer=limit, keep=kept)
        r = kept["repricing"]

        def limit_pass():
            limit(r, repeat=1)
            return limit.cpu, limit.wall

        exps = 3 * int(np.sum(r.count[r.count > 1]))
        limit_label = f"arithmetic limit (C++ -O2, {len(r.count)} bond-days, {exps / 1e6:.1f} million exp)"
        if args.engine in ("prepared", "both"):
            fair_first = clock(lambda: rendering(flows))
            print("prepared cash-flow maps:")
            checked("numpy rendering", fair_first[2], lib_first[2])
            checked("terms from the C++ kernel's prices", via_limit, lib_first[2])
            (lib, fair), lim = interleaved([lambda: library(prepared), lambda: rendering(flows)],
                                           [lib_first, fair_first], args.repeat, limit_pass)
            print(ratio_line("  daily terms, prepared maps", lib, fair))
            print(f"  {limit_label}: cpu {lim[0]:.3f} s  wall {lim[1]:.3f} s; library / limit "
                  f"{lib.cpu / lim[0]:.1f}x cpu (median of the rounds' ratios {lim[2]:.1f}x)")
            rows["prepared"] = (lib, fair, lim[0], lim[1])

        if args.engine in ("module", "both"):
            builder = module_builder(data)
            cache = attribution.CashFlowBuilder.cash_flow_cache

            def cold_library():
                cache.clear()
                return library(builder)

            def cold_rendering():
                return rendering(bond_numpy.builder_flows(builder, days, ids))

            lib_first = clock(cold_library)
            fair_first = clock(cold_rendering)
            print("the module's CashFlowBuilder serving the maps:")
            checked("numpy rendering", fair_first[2], lib_first[2])
            (lib, fair), lim = interleaved([cold_library, cold_rendering], [lib_first, fair_first], args.repeat,
                                           limit_pass)
            print(ratio_line("  daily terms, the module's builder", lib, fair))
            print(f"  {limit_label}: cpu {lim[0]:.3f} s  wall {lim[1]:.3f} s; library / limit "
                  f"{lib.cpu / lim[0]:.1f}x cpu (median of the rounds' ratios {lim[2]:.1f}x)")
            rows["module"] = (lib, fair, lim[0], lim[1])
    return rows


if __name__ == "__main__":
    main()
