"""Times the CashFlowBuilder of the bond factor module against numpy renderings
of the same steps (bench/bond_numpy.py), in the same process, on generated
bonds (1,000 bonds x 250 dates by default):

- its construction: the client's data fetched, the bond information of every
  date (a frame per date) and the per-bond cash flows, repayments and
  coupon-rate changes;
- get_cash_flow_at on every date: each bond's remaining payments by tenor, one
  Series per bond-date, as the daily loop of the factor terms asks for them.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/cash_flows.py [--bonds N] [--days N] [--repeat N] [--quick]

The client is replaced by one that hands out generated frames: fixed-rate
bonds (annual and semi-annual), bonds repaid in instalments, zero-coupon
bonds, irregular bonds with an expected cash flow and put bonds with an
initial one. Option data exists, so every bond without an option is rebuilt:
its schedule is computed (the library keeps up to 65,536 schedules in its
shared cache, one per bond and set of terms, emptied before each timed pass;
the builder also keeps each bond's last one). Like the daily loop, a timed
pass of get_cash_flow_at keeps one date's map at a time.

Results are checked before any timing counts: the rendering's frames, Series
and maps equal the library's (dicts in the same order; frames exactly; tenors
and amounts to 1e-15). Both sides are called in turns, the order rotated each
round. Prints processor and wall time (medians) and the ratio fair / library
(above 1: the library is faster).
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from norvane.analysis.bond_factor import attribution as at  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bond_numpy  # noqa: E402
from _timing import machine, measure_in_turns, ratio_line  # noqa: E402

FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]


def market(n_bonds, n_days, seed=7):
    """The builder's inputs and the client's frames for a generated bond universe."""
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2023-01-03", periods=n_days)
    ids = [f"{i:06d}.IB" for i in range(n_bonds)]
    kind = rng.choice(["fixed", "semi", "amortising", "zero", "irregular", "put"], n_bonds,
                      p=[0.45, 0.15, 0.1, 0.1, 0.1, 0.1])
    value = pd.Timestamp("2019-01-31") + pd.to_timedelta(rng.integers(0, 1400, n_bonds), unit="D")
    years = np.where(kind == "zero", 1, rng.choice([3, 5, 7, 10], n_bonds))
    maturity = pd.DatetimeIndex([v + pd.DateOffset(years=int(y)) for v, y in zip(value, years)])
    maturity = maturity.where(kind != "irregular", value + pd.Timedelta(days=1800))
    freq = np.select([kind == "semi", kind == "zero"], [2.0, 0.0], 1.0)
    basic = pd.DataFrame({
        "sector1": "企业债", "coupon_frequency": freq, "coupon_rate": rng.uniform(0.02, 0.05, n_bonds).round(4),
        "coupon_method": np.where(kind == "zero", "zero_coupon", "fixed_rate"), "value_date": value,
        "maturity_date": maturity, "maturity_year": np.where(kind == "irregular", 4.93, years.astype(float)),
        "initial_maturity_date": maturity, "par_value": 100.0}, index=pd.Index(ids, name="order_book_id"))
    alive = [(i, d) for i in range(n_bonds) for d in days if value[i] <= d < maturity[i]]
    rows = pd.DataFrame(alive, columns=["i", "date"])
    put = pd.DatetimeIndex([v + pd.DateOffset(years=3) for v in value])
    horizon = np.where(kind == "put", put, maturity)[rows["i"]]
    short = pd.DataFrame({
        "accrued_interest_intraday": 0.0, "accrued_interest_eod": 0.0, "residual_principal": 100.0,
        "dirty_price_eod": 100.0, "clean_price": 100.0, "ytm": 0.03,
        "time_to_maturity": (pd.DatetimeIndex(horizon) - pd.DatetimeIndex(rows["date"])).days / 365,
        "curve_name": "中债企业债收益率曲线(AAA)", "implied_credit_rate": "AAA"},
        index=pd.MultiIndex.from_arrays([np.array(ids)[rows["i"]], rows["date"]], names=["order_book_id", "date"]))
    is_put = (kind == "put")[rows["i"]]
    long = short.loc[is_put, ["time_to_maturity", "ytm"]].copy()
    long["time_to_maturity"] = (pd.DatetimeIndex(maturity[rows["i"][is_put]]) -
                                long.index.get_level_values("date")).days / 365

    def frame(records, columns):
        return pd.DataFrame(records, columns=["order_book_id", "date"] + columns).set_index(["order_book_id", "date"])

    adjust = frame([(ids[i], value[i], basic["coupon_rate"].iloc[i], value[i] - pd.Timedelta(days=3))
                    for i in range(n_bonds) if freq[i]], ["coupon_rate", "publish_date"])
    prepay = frame([(ids[i], value[i] + pd.DateOffset(years=int(y)), "面值还本", 0.2)
                    for i in np.nonzero(kind == "amortising")[0] for y in range(years[i] - 4, years[i] + 1)
                    if y > 0], ["pay_type", "prepay_ratio"])
    initial = frame([(ids[i], put[i] - pd.DateOffset(years=k), 3.0 + 100 * (k == 0)) for i in
                     np.nonzero(kind == "put")[0] for k in (2, 1, 0)], ["total_payment"])
    expected = frame([(ids[i], maturity[i] - pd.DateOffset(years=k), 3.5 + 100 * (k == 0)) for i in
                      np.nonzero(kind == "irregular")[0] for k in (4, 3, 2, 1, 0)], ["total_payment"])
    options = pd.DataFrame({"order_book_id": np.array(ids)[kind == "put"], "clause_type": "回售",
                            "exec_date": put[kind == "put"], "exec_price": 100.0}).set_index("order_book_id")
    client = {"get_basic_info_adjustment": adjust, "get_prepayment_info": prepay, "get_initial_cash_flow": initial,
              "get_expected_cash_flow": expected, "get_options": options, "get_valuation": long}
    return ids, basic, short, days, client


def library_maps(builder, dates, keep=None):
    """get_cash_flow_at on every date, the schedule cache emptied first."""
    at.CashFlowBuilder.cash_flow_cache.clear()
    for date in dates:
        result = builder.get_cash_flow_at(date)
        if keep is not None:
            keep[date] = result
    return keep


def numpy_maps(builder, dates, ids, keep=None):
    """The same maps: every date's payments on whole arrays, then one Series per
    bond-date (the collector left as it is, as the library leaves it)."""
    flows = bond_numpy.builder_flows(builder, dates, ids)
    for d, date in enumerate(dates):
        result = bond_numpy.map_at(flows, d, ids)
        if keep is not None:
            keep[date] = result
    return keep


def largest_difference(a, b):
    """Largest difference of two {date: {id: (Series, regular)}} maps, which must
    list the same dates and bonds in the same order, with the same flags and gaps."""
    worst = 0.0
    assert list(a) == list(b), "dates differ"
    for date in a:
        assert list(a[date]) == list(b[date]), f"bonds differ on {date}"
        for oid, (flow, regular) in a[date].items():
            other, other_regular = b[date][oid]
            assert regular == other_regular and (flow is None) == (other is None), (date, oid)
            if flow is None:
                continue
            assert len(flow) == len(other) and flow.index.dtype == other.index.dtype, (date, oid)
            if len(flow):
                worst = max(worst, np.abs(flow.index.values - other.index.values).max(),
                            np.abs(flow.values - other.values).max())
    return worst


def same_builder(mine, theirs):
    """The rendering's builder attributes equal the library's, exactly."""
    assert list(mine.bond_information_dict) == list(theirs.bond_information_dict), "dates differ"
    for date, frame in theirs.bond_information_dict.items():
        pd.testing.assert_frame_equal(mine.bond_information_dict[date], frame, check_exact=True)
    for name in ("expect_cash_flows", "initial_cash_flows", "prepayment_infos", "coupon_rate_adjustment"):
        a, b = getattr(mine, name), getattr(theirs, name)
        assert list(a) == list(b), name
        for key, value in b.items():
            if isinstance(value, pd.Series):
                pd.testing.assert_series_equal(a[key], value, check_exact=True)
            else:
                pd.testing.assert_frame_equal(a[key], value, check_exact=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="200 bonds x 60 days")
    args = parser.parse_args(argv)
    if args.quick:
        args.bonds, args.days = 200, 60
    print(machine())

    ids, basic, short, days, client = market(args.bonds, args.days)
    for name, frame in client.items():
        setattr(lumeport.bond, name, lambda *a, _f=frame, **k: None if _f is None else _f.copy())
    rows = {}

    # construction
    lib, fair = measure_in_turns([lambda: at.CashFlowBuilder(ids, basic, short, days),
                                  lambda: bond_numpy.builder_records(lumeport, ids, basic, short, days)],
                                 args.repeat, check=lambda mine, theirs: same_builder(theirs, mine))
    builder = lib.result
    print(f"{args.bonds} bonds x {args.days} dates; the rendering's records equal the library's")
    print(ratio_line("CashFlowBuilder construction", lib, fair))
    rows["construction"] = (lib, fair)

    # get_cash_flow_at on every date
    dates = [d for d in days if d in builder.bond_information_dict]
    code = pd.Index(ids)
    got, want = library_maps(builder, dates, {}), numpy_maps(builder, dates, code, {})
    diff = largest_difference(want, got)
    assert diff <= 1e-15, f"the rendering's maps differ by {diff:.1e}"
    pairs = sum(len(m) for m in got.values())
    series = sum(f is not None for m in got.values() for f, _ in m.values())
    del got, want
    print(f"get_cash_flow_at: {len(dates)} dates, {pairs} bond-dates, {series} Series; "
          f"largest difference {diff:.1e}")
    lib, fair, arrays = measure_in_turns([lambda: library_maps(builder, dates), lambda: numpy_maps(builder, dates, code),
                                          lambda: bond_numpy.builder_flows(builder, dates, code)], args.repeat)
    print(ratio_line("get_cash_flow_at, every date", lib, fair))
    print(f"  of the rendering: the payments on whole arrays {arrays}; the rest is making the Series")
    rows["get_cash_flow_at"] = (lib, fair, arrays)
    return rows


if __name__ == "__main__":
    main()
