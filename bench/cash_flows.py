"""Times CashFlowBuilder.get_cash_flow_at on every date of a built builder
(1,000 bonds x 250 dates by default) against a vectorised numpy/pandas
rendering of the same steps, in the same process.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/cash_flows.py [--bonds N] [--days N] [--repeat N]

The client is replaced by one that hands out generated frames: fixed-rate
bonds (annual and semi-annual), bonds repaid in instalments, zero-coupon
bonds, irregular bonds with an expected cash flow and put bonds with an
initial one. Option data exists, so every bond without an option is rebuilt:
its schedule is computed, the first 65,536 of them kept in the shared cache.
The cache is emptied before each timed pass; like the daily loop of the
factor terms, a pass keeps one date's map at a time (the results are then
compared in a pass of their own). Prints the median seconds of
both (and of our first pass, which also reads each bond's published flows), their ratio (pandas / ours: above 1 means ours is faster) and the
largest difference between the two results.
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
from _timing import timed  # noqa: E402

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


def pandas_maps(builder, dates, kept=None):
    """The same steps, vectorised across bonds per date with numpy and pandas.
    Like the daily loop that uses them, each date's map is dropped once the
    next is made, unless `kept` (a dict) asks for them."""
    flows = {}
    for oid, s in list(builder.initial_cash_flows.items()) + list(builder.expect_cash_flows.items()):
        flows[oid] = (s.index.values.astype("datetime64[D]"), s.to_numpy(dtype=float))
    for date in dates:
        rec = builder.bond_information_dict[date]
        today = np.datetime64(date.date(), "D")
        result = {}
        computed = rec["rebuild"].to_numpy(bool) & rec["regular"].to_numpy(bool)
        zero = rec["coupon_method"].to_numpy() == "zero_coupon"
        value = rec["value_date"].to_numpy("datetime64[D]")
        short = rec["short_maturity_date"].to_numpy("datetime64[D]")
        par = rec["par_value"].to_numpy(float)
        rate = rec["coupon_rate"].to_numpy(float) / rec["coupon_frequency"].to_numpy(float)
        interval = rec["coupon_interval"].to_numpy(float)
        count = np.trunc(rec["total_payment_number"].to_numpy(float) + 1) - 1
        k = np.arange(1, int(np.nanmax(np.where(zero, 0, count))) + 1)
        months = np.where(zero[:, None], 0, k[None, :] * np.where(zero, 0, interval)[:, None]).astype(int)
        first = value.astype("datetime64[M]")
        day = (value - first.astype("datetime64[D]")).astype(int)
        target = first[:, None] + months
        length = ((target + 1).astype("datetime64[D]") - target.astype("datetime64[D]")).astype(int)
        coupon_dates = target.astype("datetime64[D]") + np.minimum(day[:, None], length - 1)
        live = k[None, :] <= count[:, None]
        last = (k[None, :] == count[:, None])
        outstanding = np.full(coupon_dates.shape, 1.0) * par[:, None]
        principal = np.zeros(coupon_dates.shape)
        for i in np.nonzero(rec["prepayment"].to_numpy(bool) & computed)[0]:
            repay = builder.prepayment_infos[rec.index[i]]
            on = repay.index.values.astype("datetime64[D]")
            share = repay["prepay_ratio"].to_numpy(float)[on <= short[i]]
            at_k = np.searchsorted(coupon_dates[i], on[on <= short[i]])
            principal[i, at_k] = share * par[i]
            residual = par[i] - np.cumsum(share) * par[i]
            carried = np.full(len(k), np.nan)
            carried[at_k + 1] = residual
            outstanding[i] = pd.Series(carried).ffill().fillna(par[i]).to_numpy()
        principal = np.where(last, outstanding, principal)
        amounts = np.where(live, outstanding * rate[:, None] + principal, 0.0)
        zero_amount = par + par * ((short - value).astype(int) / 365 * rec["coupon_rate"].to_numpy(float))
        pay = np.where(zero[:, None] & (k[None, :] == 1), short[:, None], coupon_dates)
        amounts = np.where(zero[:, None], np.where(k[None, :] == 1, zero_amount[:, None], 0.0), amounts)
        live = np.where(zero[:, None], k[None, :] == 1, live)
        year = pay.astype("datetime64[Y]").astype(int) + 1970
        leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
        tenor = (pay - today).astype(float) / np.where(leap, 366.0, 365.0)
        keep = live & (tenor > 0)
        for i, oid in enumerate(rec.index):
            if computed[i]:
                result[oid] = (pd.Series(amounts[i, keep[i]], index=tenor[i, keep[i]]), True)
            else:
                when, amount = flows[oid]
                year = when.astype("datetime64[Y]").astype(int) + 1970
                t = (when - today).astype(float) / np.where((year % 4 == 0) & ((year % 100 != 0) |
                                                                                (year % 400 == 0)), 366.0, 365.0)
                result[oid] = (pd.Series(amount[t > 0], index=t[t > 0]), not rec["rebuild"].iat[i])
        if kept is not None:
            kept[date] = result
    return kept


def ours(builder, dates, keep=None):
    at.CashFlowBuilder.cash_flow_cache.clear()
    for date in dates:
        result = builder.get_cash_flow_at(date)
        if keep is not None:
            keep[date] = result
    return keep


def largest_difference(a, b):
    worst = 0.0
    for date in a:
        assert list(a[date]) == list(b[date])
        for oid, (flow, regular) in a[date].items():
            other, other_regular = b[date][oid]
            assert regular == other_regular and len(flow) == len(other), (date, oid)
            if len(flow):
                worst = max(worst, np.abs(flow.index.values - other.index.values).max(),
                            np.abs(flow.values - other.values).max())
    return worst


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)

    ids, basic, short, days, client = market(args.bonds, args.days)
    for name, frame in client.items():
        setattr(lumeport.bond, name, lambda *a, _f=frame, **k: None if _f is None else _f.copy())
    builder = at.CashFlowBuilder(ids, basic, short, days)
    dates = [d for d in days if d in builder.bond_information_dict]
    pairs = sum(len(builder.bond_information_dict[d]) for d in dates)

    first, mine, _ = timed(lambda: ours(builder, dates), args.repeat)
    _, theirs, _ = timed(lambda: pandas_maps(builder, dates), args.repeat)
    got, want = ours(builder, dates, {}), pandas_maps(builder, dates, {})
    print(f"{len(dates)} dates, {pairs} bond-dates")
    print(f"get_cash_flow_at, all dates: {mine:.3f} s (cold cache each pass; {first:.3f} s the builder's first)")
    print(f"pandas rendering:            {theirs:.3f} s")
    print(f"ratio pandas / ours:         {theirs / mine:.1f}")
    print(f"largest difference:          {largest_difference(got, want):.3g}")


if __name__ == "__main__":
    main()
