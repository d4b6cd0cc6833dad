"""Times the bond holding returns (get_bond_daily_returns) against pandas
renderings of the same steps, in the same process, on 3,000 bonds x 250 days
of generated short valuations (coupons, amortisations and a few repeated rows).

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/bond_returns.py [--bonds N] [--days N] [--repeat N]

The client is replaced by one that hands out the prepared valuation frame, so
the times are those of the computation alone. Ours is called in turns with
each of two pandas renderings (the nested per-bond day-interval loop the
computation is described with, once, and a vectorised one), the order rotated
each round, after the results are checked equal (labels, values to 1e-15).
Prints the median processor times, the ratios (pandas / ours: above 1 means
ours is faster) and the largest absolute difference.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from _timing import machine, measure_in_turns  # noqa: E402
from norvane.marketdata import gainfeed  # noqa: E402

FIELDS = ["dirty_price_eod", "accrued_interest_intraday", "accrued_interest_eod", "residual_principal"]


def valuations(n_bonds, n_days, seed=20240601):
    """Short valuations of `n_bonds` bonds on `n_days` + 1 weekdays (the first is
    the base of the first requested date), bond by bond, ascending."""
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2023-01-02", periods=n_days + 1)
    cal = (days - days[0]).days.to_numpy()
    ids = np.array([f"{i:07d}.IB" for i in range(n_bonds)])
    rate = rng.uniform(0.015, 0.06, n_bonds)
    coupon_day = rng.integers(0, cal[-1], n_bonds)               # one coupon inside the window
    repay_day = np.where(rng.random(n_bonds) < 0.1, coupon_day, -1)
    daily = rate[:, None] * 100 / 365 * np.ones((1, len(days)))
    since = np.where(cal[None, :] >= coupon_day[:, None], cal[None, :] - coupon_day[:, None],
                     cal[None, :] - coupon_day[:, None] + 365)
    ai_intraday = daily * since                                   # accrued by the morning
    ai_eod = ai_intraday + daily
    principal = np.where((repay_day[:, None] >= 0) & (cal[None, :] >= repay_day[:, None]), 80.0, 100.0)
    clean = principal * (1 + np.cumsum(rng.normal(0, 0.0015, (n_bonds, len(days))), axis=1))
    frame = pd.DataFrame({
        "dirty_price_eod": (clean + ai_eod).ravel(),
        "accrued_interest_intraday": ai_intraday.ravel(),
        "accrued_interest_eod": ai_eod.ravel(),
        "residual_principal": principal.ravel(),
    }, index=pd.MultiIndex.from_product([ids, days], names=["order_book_id", "date"]))
    # A few repeated days: the first delivered counts.
    repeat = rng.choice(len(frame), size=n_bonds // 10, replace=False)
    order = np.sort(np.concatenate([np.arange(len(frame)), repeat]), kind="stable")
    return list(ids), days, frame.iloc[order]


def pandas_steps(order_book_ids, dates, frame, loop_intervals):
    df = frame[~frame.index.duplicated(keep="first")]
    df.index = df.index.set_levels(pd.to_datetime(df.index.levels[1]), level=1)
    prev = df.groupby(level=0).shift(1)
    daily_interest_accrual = df["accrued_interest_eod"] - df["accrued_interest_intraday"]
    principal_payments = prev["residual_principal"] - df["residual_principal"]
    accrued_interest_diff = df["accrued_interest_eod"] - prev["accrued_interest_eod"]
    if loop_intervals:
        def _get_days_interval(index):
            out = [1]
            for i in range(1, len(index)):
                out.append((pd.Timestamp(index[i][1]) - pd.Timestamp(index[i - 1][1])).days)
            return out
        day_interval = pd.concat([pd.Series(_get_days_interval(g.index), index=g.index)
                                  for _, g in df.groupby(level=0, sort=False)])
    else:
        stamps = df.index.get_level_values(1).to_series(index=df.index)
        day_interval = stamps.groupby(level=0).diff().dt.days.fillna(1).astype(int)
    remaining_accrued_interest = (day_interval - 1) * daily_interest_accrual
    coupon_payment = (prev["accrued_interest_eod"] + remaining_accrued_interest - df["accrued_interest_intraday"])
    coupon_payment = coupon_payment.where(~(accrued_interest_diff > 0), 0.0).fillna(0.0)
    holding_return = (df["dirty_price_eod"] + principal_payments + coupon_payment - prev["dirty_price_eod"]) \
        / prev["dirty_price_eod"]
    holding_return = holding_return.replace([np.inf, -np.inf], np.nan)[prev["dirty_price_eod"].notna()]
    wide = holding_return.unstack(level=0).reindex(index=dates, columns=order_book_ids).fillna(0.0)
    wide.index.name, wide.columns.name = "date", "order_book_id"
    return wide


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=3000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)

    ids, all_days, frame = valuations(args.bonds, args.days)
    dates = all_days[1:]
    lumeport.bond.get_previous_trading_date = lambda date, n=1: all_days[0]
    lumeport.bond.get_valuation = lambda *a, **k: frame

    ours_call = lambda: gainfeed.get_bond_daily_returns(ids, dates)  # noqa: E731
    print(f"{args.bonds} bonds x {args.days} days, {len(frame):,} valuation rows, median processor time of "
          f"{args.repeat}; {machine()}")
    for label, loop, repeat in (("pandas, vectorised intervals", False, args.repeat),
                                ("pandas, per-bond interval loop", True, 1)):
        found = []

        def check(got, want):
            assert got.index.equals(want.index) and got.columns.equals(want.columns), f"{label}: labels differ"
            found.append(np.abs(got.to_numpy() - want.to_numpy()).max())
            assert found[-1] <= 1e-15, f"{label}: differs by {found[-1]:.1e}"
        ours, theirs = measure_in_turns([ours_call, lambda: pandas_steps(ids, dates, frame, loop)], repeat, check)
        print(f"  {label:30s} ours {ours.cpu * 1000:7.1f} ms   pandas {theirs.cpu * 1000:9.1f} ms   "
              f"ratio {theirs.cpu / ours.cpu:6.1f}   max |diff| {found[0]:.1e}   labels equal")


if __name__ == "__main__":
    main()
