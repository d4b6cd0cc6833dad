"""Times the portfolio Campisi terms and buckets (calc_portfolio_attribution_terms)
against a pandas rendering of the same steps, in the same process:

- the sample market: 60 bonds held over a year of exchange trading days (the
  interbank make-up days between them folded into the next date);
- generated valuations of 1,000 bonds over 250 days.

Run by hand from the repository root, after a build (the sample market at
NORVANE_SAMPLE_MARKET or its default path, or generated into a temporary file):

    /usr/bin/python3 bench/campisi.py [--bonds N] [--days N] [--repeat N]

The client is replaced by one that hands out frames fetched beforehand, so the
times are those of the computation after the data is loaded. Prints the median
times, the ratio (pandas / ours: above 1 means ours is faster) and the largest
absolute difference of the terms and buckets.
"""

import argparse
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
from scipy.interpolate import interp1d

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402
from _timing import timed  # noqa: E402
from norvane.analysis.campisi import campisi  # noqa: E402
from norvane.analysis.ratingrank import credit_sector_score  # noqa: E402
from norvane.exceptions import MissingData  # noqa: E402
from norvane.marketdata import fixedinfo  # noqa: E402

TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]


# ---- the pandas rendering ---------------------------------------------------------

def downgrade_fillna(df, data_list):
    df.loc[df["implied_credit_rate"] == "C", data_list] = 0
    gaps = df[data_list].isna().any(axis=1).to_numpy()
    bonds = df.index.get_level_values("order_book_id")
    missing = bonds[gaps].unique()
    if not len(missing):
        return df
    sub = df[bonds.isin(missing)]
    rated = sub["implied_credit_rate"].notna().groupby(level="order_book_id").any()
    sub = sub[sub.index.get_level_values("order_book_id").isin(rated[rated].index)]
    if sub.empty:
        return df
    wide = sub["implied_credit_rate"].unstack(level="order_book_id").ffill().bfill()
    long = wide.stack().swaplevel().sort_index().to_frame("implied_credit_rate")
    long["rate_score"] = long["implied_credit_rate"].map(credit_sector_score)
    common = df.index.intersection(long.index)
    df.loc[common, "implied_credit_rate"] = long.loc[common, "implied_credit_rate"]
    rescaled = long["rate_score"] / long.groupby(level=0)["rate_score"].transform("first")
    down = rescaled[rescaled < 1].index.get_level_values(0).unique()
    rows = bonds.isin(down)
    df.loc[rows] = df.loc[rows].fillna(0)
    return df


def yield_curve_data(df, trading_dates):
    """The treasury rate at each row's maturity, every day at once: the day's
    segment by searchsorted on the tenors, as interp1d finds it."""
    curve = fixedinfo.get_treasury_bond_yield(trading_dates)
    days = pd.to_datetime(trading_dates)
    on = df.index.get_level_values(1)
    valued = set(on)
    for d in days:
        if d not in valued:
            raise MissingData("中债估值数据", dates=[d])
        if d not in curve.index:
            raise MissingData("中债国债收益率曲线", dates=[d])
    rows = df[on.isin(days)]
    x = curve.columns.to_numpy(dtype=float)
    y = curve.loc[rows.index.get_level_values(1)].to_numpy()
    t = rows["period_of_repayment"].to_numpy()
    hi = np.clip(np.searchsorted(x, t, side="left"), 1, len(x) - 1)
    lo = hi - 1
    at = np.arange(len(t))
    slope = (y[at, hi] - y[at, lo]) / (x[hi] - x[lo])
    rates = pd.Series(slope * (t - x[lo]) + y[at, lo], index=rows.index).unstack(0)
    return curve, rates.reindex(days)


def preprocessing(bond_list, start_date, end_date):
    previous = lumeport.bond.get_previous_trading_date(start_date)
    fields = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
              "implied_credit_rate"]
    df = fixedinfo.get_chinabond_valuation(bond_list, fields, previous, end_date)
    df["implied_credit_rate"] = df["implied_credit_rate"].map(
        lambda r: r[:-3] if isinstance(r, str) and r.endswith("(2)") else r)
    trading_dates = pd.to_datetime(lumeport.bond.get_trading_dates(previous, end_date))
    if len(trading_dates.difference(df.index.get_level_values(1))):
        df = df.groupby(level=0, group_keys=True).apply(lambda g: g.droplevel(0).reindex(trading_dates))
        df.index.names = ["order_book_id", "date"]
    grouped = df.groupby(level=0, sort=False)
    df["accrued_interest_change"] = grouped["accrued_interest_eod"].diff()
    df["delta_ytm"] = grouped["ytm"].diff()
    reset = df["accrued_interest_change"] < 0
    df.loc[reset, "accrued_interest_change"] = df.loc[reset, "accrued_interest_eod"]
    df["previous_dirty_price_eod"] = grouped["dirty_price_eod"].shift(1)
    df["previous_modified_duration"] = grouped["modified_duration"].shift(1)
    df = downgrade_fillna(df, ["ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"])
    calendar = lumeport.bond.get_trading_dates(previous, end_date)
    spans = [(calendar[i + 1] - calendar[i]).days for i in range(len(calendar) - 1)]
    curve, rates = yield_curve_data(df, calendar)
    change = rates.diff().iloc[1:]
    df.drop(previous, level=1, inplace=True)
    df = df.reindex(pd.MultiIndex.from_product([bond_list, calendar[1:]], names=["order_book_ids", "date"]))
    df["static_return"] = df["ytm"].mul(pd.Series(spans, index=calendar[1:]) / 365, level="date")
    return df, curve, change


def attribution_terms(df, curve, change):
    out = {"income_return": df["static_return"].unstack(0).fillna(0).iloc[1:]}
    out["coupon_return"] = (df["accrued_interest_change"] / df["previous_dirty_price_eod"]).unstack(0).fillna(0).iloc[1:]
    out["premium_discount_return"] = out["income_return"] - out["coupon_return"].fillna(0)
    md = df["previous_modified_duration"].unstack(0).iloc[1:]
    out["yield_curve_return"] = -(md * change.iloc[1:]).fillna(0)
    shift = (curve - curve.shift(1)).mean(axis=1).iloc[1:].iloc[1:]
    out["shift_return"] = -md.mul(shift, axis=0).fillna(0)
    out["twist_return"] = (out["yield_curve_return"] - out["shift_return"]).fillna(0)
    spread_change = df["delta_ytm"].unstack(0) - change
    out["spread_return"] = -(md * spread_change.iloc[1:]).fillna(0)
    return out


def portfolio_terms(weight, last_return_date=None):
    start, end = weight.index[0], weight.index[-1]
    shifted_end = pd.Timestamp(lumeport.bond.get_next_trading_date(end))
    if last_return_date is not None and pd.Timestamp(last_return_date) > shifted_end:
        shifted_end = pd.Timestamp(last_return_date)
    df, curve, change = preprocessing(list(weight.columns), start, shifted_end)
    terms = attribution_terms(df, curve, change)
    w = pd.concat([weight, pd.DataFrame(np.nan, index=[shifted_end], columns=weight.columns)])
    w = w.shift(1).iloc[1:]
    outside = terms["income_return"].index.difference(w.index)
    if len(outside):
        bank = pd.DatetimeIndex(lumeport.bond.get_trading_dates(outside[0], outside[-1]))
        exchange = pd.DatetimeIndex(lumeport.get_trading_dates(outside[0], outside[-1]))
        only = outside[outside.isin(bank) & ~outside.isin(exchange)]
        targets = w.index.sort_values()
        into = targets[np.searchsorted(targets, only, side="right")]
        for key, frame in terms.items():
            moved = frame.loc[only].set_axis(into, axis=0).groupby(level=0).sum()
            frame = frame.drop(only)
            frame.loc[moved.index] += moved
            terms[key] = frame
    out = pd.DataFrame({key: (w * frame).sum(axis=1) for key, frame in terms.items()})
    md = df["previous_modified_duration"].unstack(0)
    ratings = df["implied_credit_rate"].unstack(0).fillna("other")
    sectors = campisi.get_bonds_sector(df.index.get_level_values(0).unique()).fillna("其他")
    spread = terms["spread_return"]
    long = pd.DataFrame({"w": w.stack(dropna=False), "r": ratings.loc[w.index].stack(dropna=False),
                         "D": md.loc[w.index].stack(dropna=False), "S": spread.loc[w.index].stack(dropna=False)})
    long["s"] = sectors.reindex(long.index.get_level_values(1)).to_numpy()
    names = {"r": "implied_rate", "s": "sector"}
    buckets = {}
    for by in ("r", "s"):
        keys = [long.index.get_level_values(0), long[by]]
        share = long["w"] / long["w"].groupby(keys).transform("sum")
        values = {"modified_duration": (share * long["D"]).groupby(keys).sum(),
                  "weight": long["w"].groupby(keys).sum(),
                  "spread_return": (share * long["S"]).groupby(keys).sum()}
        for name, value in values.items():
            buckets[f"{names[by]}_{name}"] = value.unstack().reindex(w.index).fillna(0)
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


def compare(label, weight, last, repeat):
    _, ours, (terms, buckets) = timed(lambda: campisi.calc_portfolio_attribution_terms(weight, last_return_date=last),
                                      repeat)
    _, theirs, (want_terms, want_buckets) = timed(lambda: portfolio_terms(weight, last), max(1, repeat // 2))
    diff = np.abs(terms.to_numpy() - want_terms[terms.columns].reindex(terms.index).to_numpy()).max()
    for key, frame in buckets.items():
        want = want_buckets[key].reindex(index=frame.index, columns=frame.columns)
        diff = max(diff, np.abs(frame.to_numpy() - want.to_numpy()).max())
    labels = terms.index.equals(want_terms.index) and all(
        set(buckets[k].columns) == set(want_buckets[k].columns) for k in buckets)
    print(f"{label}: ours {ours * 1000:8.1f} ms   pandas {theirs * 1000:8.1f} ms   ratio {theirs / ours:5.1f}   "
          f"max |diff| {diff:.1e}   labels {'equal' if labels else 'DIFFER'}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    real = {name: getattr(lumeport.bond, name) for name in dir(lumeport.bond) if not name.startswith("_")}
    real_exchange = lumeport.get_trading_dates

    path = str(sample_market_path())
    if not path or not Path(path).exists():
        from lumeport.sample import generate
        path = str(Path(tempfile.mkdtemp()) / "market.sqlite3")
        generate.main([path])
    weight, last = sample_case(path)
    compare("sample market, 60 bonds x a year", weight, last, args.repeat)

    for name, fn in real.items():
        setattr(lumeport.bond, name, fn)
    lumeport.get_trading_dates = real_exchange
    weight, last = generated_case(args.bonds, args.days)
    compare(f"generated, {args.bonds} bonds x {args.days} days", weight, last, args.repeat)


if __name__ == "__main__":
    main()
