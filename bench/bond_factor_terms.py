"""Times the bond daily factor terms (calc_daily_attribution_terms) on synthetic
bonds built the sample market's way (its curves, fixed-rate schedules, prices at
the yields that the payments reproduce), 1,000 bonds x 250 days by default,
against the numpy rendering of the same steps (bench/bond_numpy.py) and the
arithmetic limit of the repricing in plain C++ (bench/reprice_limit.cpp, built
into a temporary folder twice: scalar exp with g++ -O2, and glibc's vector exp
with -O3 -fopenmp-simd -fno-math-errno -march=native, checked in the machine code).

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
library's to 1e-15, and so do the terms made from the scalar kernel's prices;
the vector kernel's prices equal the scalar one's to 1e-14 (relative). The
library, the rendering and both limits are called in turns, the order rotated
each round. Prints processor and wall time (medians), the ratio fair / library
(above 1: the library is faster) and the library and the rendering against
both limits.
"""

import argparse
import re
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
from _timing import OwnClock, machine, measure_in_turns, ratio_line  # noqa: E402
from lumeport.sample import bondcurves, bondmath  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402

KRD = bond_numpy.KRD
TOLERANCE = 1e-15
VECTOR_TOLERANCE = 1e-14  # relative, prices of the vector-exp limit against the scalar one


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
    """The C++ repricing kernel at the arithmetic limit, built into a temporary
    folder twice: with the scalar exp (g++ -O2), and with the payment loop on
    vectors calling glibc's vector exp (libmvec). The machine code is checked
    for it: the scalar build calls no vector exp, the vector build does."""

    BUILDS = {"scalar exp": ["-O2"],
              "vector exp": ["-DVECTOR_EXP", "-O3", "-fopenmp-simd", "-fno-math-errno", "-march=native"]}

    def __init__(self, folder):
        self.folder = Path(folder)
        self.binaries, self.vector_calls = {}, {}
        for name, flags in self.BUILDS.items():
            binary = self.folder / name.replace(" ", "_")
            subprocess.run(["g++", *flags, "-std=c++17", "-o", str(binary), str(ROOT / "bench" / "reprice_limit.cpp")],
                           check=True)
            code = subprocess.run(["objdump", "-d", str(binary)], check=True, capture_output=True, text=True).stdout
            self.binaries[name] = binary
            self.vector_calls[name] = sorted(set(re.findall(r"call\s.*<(_ZGV\w*_exp)@plt>", code)))
        assert not self.vector_calls["scalar exp"], "the scalar build calls a vector exp"
        assert self.vector_calls["vector exp"], "the vector build calls no vector exp (libmvec)"

    def load(self, r):
        """Writes the pricing inputs of a Repricing for the runs that follow."""
        self.n = len(r.count)
        with open(self.folder / "in.bin", "wb") as f:
            np.array([self.n, len(r.tenors)], dtype=np.int64).tofile(f)
            for a, t in ((r.count, np.int64), (r.start, np.int64), (r.frequency, float), (r.yields[0], float),
                         (r.yields[1], float), (r.yields[2], float), (r.dirty, float), (r.tenors, float),
                         (r.amounts, float)):
                np.ascontiguousarray(a, dtype=t).tofile(f)

    def run(self, name, passes=1):
        """One run of a build on the loaded inputs: its own median processor and
        wall seconds of `passes` passes, and the (carry, change) prices."""
        target = self.folder / "out.bin"
        out = subprocess.run([str(self.binaries[name]), str(self.folder / "in.bin"), str(target), str(passes)],
                             check=True, capture_output=True, text=True).stdout.split()
        prices = np.fromfile(target, dtype=float)
        return OwnClock(float(out[0]), float(out[1]), (prices[:self.n], prices[self.n:]))

    def pricer(self, name):
        """A pricer for bond_numpy.daily_terms: the build's prices of a Repricing."""
        def price(r):
            self.load(r)
            return self.run(name).result
        return price


def vector_agrees(scalar, vector):
    """The largest relative difference of the vector-exp prices from the scalar
    ones, at most VECTOR_TOLERANCE: the vector exp may differ from the scalar
    one in the last bits, and each bond-day's sums add in another order."""
    worst = 0.0
    for s, v in zip(scalar, vector):
        gap = np.isnan(s)
        assert np.array_equal(gap, np.isnan(v)), "the vector-exp prices have other gaps"
        worst = max(worst, float(np.max(np.abs(v[~gap] / s[~gap] - 1.0), initial=0.0)))
    assert worst <= VECTOR_TOLERANCE, f"the vector-exp prices differ from the scalar ones by {worst:.1e}"
    return worst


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
        kept = {}
        via_limit = bond_numpy.daily_terms(*inputs, flows, days, principal, data["curve_data"], ids,
                                           pricer=limit.pricer("scalar exp"), keep=kept)
        checked("terms from the C++ kernel's prices (scalar exp)", via_limit, library(prepared))
        r = kept["repricing"]
        exps = 3 * int(np.sum(r.count[r.count > 1]))
        print(f"arithmetic limit: {len(r.count)} bond-days, {exps / 1e6:.1f} million exp; the vector build calls "
              f"{', '.join(limit.vector_calls['vector exp'])}")
        limit_calls = [lambda name=name: limit.run(name) for name in limit.BUILDS]

        def compare(label, lib_call, fair_call):
            def check(lib_out, fair_out, scalar, vector):
                checked("numpy rendering", fair_out, lib_out)
                worst = vector_agrees(scalar, vector)
                print(f"  vector-exp limit against the scalar one: largest relative difference {worst:.1e}")
            lib, fair, *limits = measure_in_turns([lib_call, fair_call, *limit_calls], args.repeat, check)
            print(ratio_line(f"  daily terms, {label}", lib, fair))
            for name, lim in zip(limit.BUILDS, limits):
                print(f"  arithmetic limit, {name} ({' '.join(f for f in limit.BUILDS[name] if not f.startswith('-D'))}): {lim}; "
                      f"library / limit {lib.cpu / lim.cpu:.1f}x, numpy / limit {fair.cpu / lim.cpu:.1f}x cpu")
            return lib, fair, dict(zip(limit.BUILDS, limits))

        if args.engine in ("prepared", "both"):
            print("prepared cash-flow maps:")
            rows["prepared"] = compare("prepared maps", lambda: library(prepared), lambda: rendering(flows))

        if args.engine in ("module", "both"):
            builder = module_builder(data)
            cache = attribution.CashFlowBuilder.cash_flow_cache

            def cold_library():
                cache.clear()
                return library(builder)

            def cold_rendering():
                return rendering(bond_numpy.builder_flows(builder, days, ids))

            print("the module's CashFlowBuilder serving the maps:")
            rows["module"] = compare("the module's builder", cold_library, cold_rendering)
    return rows


if __name__ == "__main__":
    main()
