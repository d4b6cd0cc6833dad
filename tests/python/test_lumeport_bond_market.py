"""The generated bond market, read back through the client."""

import numpy as np
import pandas as pd
import pytest

import lumeport
from lumeport.sample import bondmarket

from helpers import priced

bond = lumeport.bond
TREASURY = "中债国债收益率曲线"
KEY_TENORS = [0.25, 0.5, 1.0, 3.0, 5.0, 7.0, 10.0, 30.0]
KRD = ["krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]


@pytest.fixture(scope="session")
def bond_market(sample_store):
    return sample_store


@pytest.fixture
def sample(bond_market):
    with lumeport.using(bond_market):
        yield bond_market


@pytest.fixture(scope="session")
def everything(bond_market):
    """All bonds' basic information and short valuations (the first of a repeated day)."""
    with lumeport.using(bond_market):
        ids = bond_market.select("bond_info", columns=["order_book_id"])["order_book_id"].tolist()
        valuations = bond.get_valuation(ids)
        exposures = bond.get_exposure(ids)
        return bond.get_basic_info(ids), valuations[~valuations.index.duplicated()], exposures


def window():
    return bond.get_trading_dates(bondmarket.FIRST_DAY, bondmarket.LAST_DAY)


def library_returns(v):
    """Holding returns of one bond's valuations as the library infers them:
    coupons from the fall of accrued interest, principal from the residual."""
    v = v.reset_index()
    prev = v.shift(1)
    gap = (v["date"] - prev["date"]).dt.days
    daily = v["accrued_interest_eod"] - v["accrued_interest_intraday"]
    coupon = np.where(v["accrued_interest_eod"] - prev["accrued_interest_eod"] > 0, 0.0,
                      prev["accrued_interest_eod"] + (gap - 1) * daily - v["accrued_interest_intraday"])
    principal = prev["residual_principal"] - v["residual_principal"]
    ret = (v["dirty_price_eod"] + principal + np.nan_to_num(coupon) - prev["dirty_price_eod"]) \
        / prev["dirty_price_eod"]
    return pd.Series(ret.to_numpy(), index=v["date"]), pd.Series(np.nan_to_num(coupon), index=v["date"])


def test_bonds_are_valued_on_every_interbank_day_of_their_life(sample, everything):
    info, valuations, _ = everything
    days = pd.DatetimeIndex(window())
    assert len(info) >= 110
    alive = set()
    for oid, terms in info.iterrows():
        life = days[(days >= terms["value_date"]) & (days < terms["maturity_date"])]
        if life.empty:
            continue   # matured before the window: known, never valued
        alive.add(oid)
        dates = valuations.loc[oid].index
        if oid == "2180333.IB":
            assert list(life.difference(dates)) == [pd.Timestamp("2023-08-16")]
        else:
            assert dates.equals(life), oid
    assert set(valuations.index.get_level_values(0)) == alive and len(alive) < len(info)
    raw = bond.get_valuation(["1980150.IB"], "2023-03-14", "2023-03-16", fields=["ytm"])
    assert raw.index.get_level_values("date").day.tolist() == [14, 15, 15, 16]


def test_pricing_identities_hold_on_every_valuation(everything):
    _, v, _ = everything
    assert np.abs(v["clean_price"] + v["accrued_interest_eod"] - v["dirty_price_eod"]).max() < 1e-9
    accrual = v["accrued_interest_eod"] - v["accrued_interest_intraday"]
    assert accrual.min() >= 0 and accrual.max() < 0.05
    assert v["accrued_interest_intraday"].min() >= 0
    # Intraday accrued interest is the previous day's end-of-day figure, or nothing on a coupon day.
    flat = v.reset_index()
    prev = flat.groupby("order_book_id").shift(1)
    next_day = (flat["date"] - prev["date"]).dt.days == 1
    carried = np.isclose(flat["accrued_interest_intraday"], prev["accrued_interest_eod"], rtol=0, atol=1e-12)
    reset = flat["accrued_interest_intraday"] == 0
    assert (carried | reset)[next_day].all() and carried[next_day].mean() > 0.95
    assert ((v["residual_principal"] > 0) & (v["residual_principal"] <= 100)).all()
    assert (v["time_to_maturity"] > 0).all() and v["curve_name"].notna().all()
    assert v[["ytm", "modified_duration", "convexity", "dirty_price_eod"]].notna().all().all()


# bond, cash flows published by the client, valuation type, dates, compounding of several payments
REPRICING = [
    ("210009.IB", "initial", "short", (None, None), 1.0),          # annual treasury
    ("220025.IB", "initial", "short", (None, None), 2.0),          # semi-annual thirty-year
    ("1880190.IB", "initial", "short", (None, None), 1.0),         # principal repaid in parts on coupon dates
    ("1980240.IB", "expected", "short", (None, None), None),       # repaid off the coupon grid
    ("102380999.IB", "expected", "short", (None, None), None),     # odd term (1,000 days)
    ("012283456.IB", "initial", "short", (None, None), None),      # principal and interest at maturity
    ("229911.IB", "initial", "short", (None, None), None),         # discount bill
    ("102100456.IB", "initial", "short", (None, None), 1.0),       # coupon stepped up from year four
    ("1828018.IB", "initial", "short", (None, None), 1.0),         # called at its first call date
    ("163567.XSHG", "initial", "short", (None, "2023-06-14"), 1.0),  # to its put date ...
    ("163567.XSHG", "expected", "short", ("2023-06-15", None), 1.0),  # ... then to maturity at the reset coupon
    ("185123.XSHG", "expected", "long", (None, None), 1.0),        # long valuation, to maturity past the put
]


@pytest.mark.parametrize("oid, kind, valuation_type, dates, freq", REPRICING)
def test_yield_reprices_the_published_cash_flows_to_the_dirty_price(sample, oid, kind, valuation_type, dates,
                                                                   freq):
    v = bond.get_valuation([oid], *dates, fields=["ytm", "dirty_price_eod"], valuation_type=valuation_type)
    v = v[~v.index.duplicated()].loc[oid]
    getter = bond.get_initial_cash_flow if kind == "initial" else bond.get_expected_cash_flow
    flows = getter([oid]).loc[oid, "total_payment"]
    model, _, _ = priced(flows, v.index, v["ytm"].to_numpy(), freq)
    assert len(v) > 20
    assert np.abs(model / v["dirty_price_eod"].to_numpy() - 1).max() < 1e-8


def test_key_rate_durations_sum_to_the_modified_duration(everything):
    _, v, exposures = everything
    both = v.join(exposures, how="inner")
    assert len(both) == len(v)
    krd = both[KRD].sum(axis=1)
    gap = (krd / both["modified_duration"] - 1).abs()
    # Spot-curve bumps and yield moves agree within 2%, and mostly within 0.3%.
    assert gap.max() < 0.02 and gap.quantile(0.95) < 0.003
    assert ((krd / both["effective_duration"] - 1).abs() < 1e-6).all()
    assert (both["effective_convexity"] > 0).all()


@pytest.mark.parametrize("oid", ["1880190.IB", "2080066.IB", "2180150.IB", "1980240.IB", "127845.XSHG"])
def test_amortisation_shows_in_residual_principal_and_returns(sample, oid):
    v = bond.get_valuation([oid]).loc[oid]
    repaid = bond.get_prepayment_info([oid]).loc[oid]
    repaid = repaid[repaid["pay_type"] == "面值还本"]["prepay_ratio"]
    expected = [100 * (1 - repaid[repaid.index <= d].sum()) for d in v.index]
    assert v["residual_principal"].tolist() == pytest.approx(expected)
    steps = v.index[v["residual_principal"].diff() < 0]
    assert len(steps) >= 1
    returns, _ = library_returns(v)
    assert returns.loc[steps].abs().max() < 0.01   # the repaid principal is part of the day's return


def test_coupons_rebuilt_from_accrued_interest_are_the_paid_coupons(everything, sample):
    info, valuations, _ = everything
    checked = 0
    for oid in info.index[info["coupon_method"] == "fixed_rate"].intersection(valuations.index.levels[0]):
        v = valuations.loc[oid]
        _, inferred = library_returns(v)
        paid = bond.get_expected_cash_flow([oid]).loc[oid, "interest"]
        upto = np.concatenate([[0.0], paid.cumsum().to_numpy()])[paid.index.searchsorted(v.index, side="right")]
        actual = np.diff(upto)   # interest paid after one valuation day, up to and on the next
        assert np.abs(inferred.to_numpy()[1:] - actual).max() < 0.005, oid
        checked += (actual > 0).sum()
    assert checked > 150


@pytest.mark.parametrize("index_id", list(bondmarket.INDEXES))
def test_index_prices_follow_their_weights_and_constituent_returns(sample, index_id):
    assert index_id.startswith("ZVB") and index_id.endswith(".INDX")
    days = window()
    weights = bond.index_weights(index_id, days[0], days[-1]).unstack().fillna(0.0)
    assert weights.index.equals(pd.DatetimeIndex(days))
    assert np.abs(weights.sum(axis=1) - 1).max() < 1e-12
    values = bond.get_valuation(list(weights.columns), days[0], days[-1])
    returns = pd.DataFrame({oid: library_returns(values.loc[oid])[0] for oid in weights.columns})
    held = weights.shift(1).iloc[1:]
    assert (returns.reindex_like(held)[held > 0].notna() | (held == 0)).all().all()
    explained = (held * returns.reindex_like(held).fillna(0.0)).sum(axis=1)
    price = bond.get_index_valuation(index_id, days[0], days[-1]).loc[index_id, "price_eod"]
    assert np.abs(price.pct_change().iloc[1:] - explained).max() < 1e-12


def test_curves_are_complete_and_consistent(sample, everything):
    days = pd.DatetimeIndex(window())
    ytm = bond.get_yield_curves(TREASURY, "yield_curve", days[0], days[-1]).droplevel(0)
    spot = bond.get_yield_curves(TREASURY, "spot_rate_curve", days[0], days[-1]).droplevel(0)
    ytm, spot = (c.reset_index().pivot(index="date", columns="tenor", values="rate") for c in (ytm, spot))
    assert ytm.index.equals(days) and spot.index.equals(days)
    assert spot[KEY_TENORS].notna().all().all() and spot.columns.max() == 50.0 and spot.columns.min() == 0.0
    assert ytm.isna().sum().sum() == 1   # the 40-year point the vendor skipped one day
    # Par yields of annual bonds priced off the spot points give the yield curve.
    years = np.arange(1, 11)
    discount = (1 + spot[years.astype(float)].to_numpy()) ** -years
    par = (1 - discount[:, -1]) / discount.sum(axis=1)
    assert np.abs(par - ytm[10.0].to_numpy()).max() < 1e-12

    _, v, _ = everything
    used = v.reset_index().groupby("curve_name")["date"].agg(["min", "max"])
    issuer = bond.get_yield_curves(list(used.index), "yield_curve", days[0], days[-1])
    points = issuer.groupby(level=[0, 1]).size()
    for name, (first, last) in used.iterrows():
        on = points.loc[name]
        assert on.loc[first:last].min() >= 2 and set(days[(days >= first) & (days <= last)]) <= set(on.index)


def test_ratings_move_and_the_curve_follows(sample):
    v = bond.get_valuation(["2080205.IB", "102000987.IB", "1980321.IB", "210009.IB", "102180777.IB"],
                           fields=["implied_credit_rate", "curve_name"])
    path = {oid: list(dict.fromkeys(v.loc[oid, "implied_credit_rate"])) for oid in v.index.levels[0]}
    assert path["2080205.IB"] == ["AA+", "AA"]                 # downgraded
    assert path["102000987.IB"] == ["AA+", "AAA"]              # upgraded
    assert path["1980321.IB"] == ["AA-", "A+", "CC", "C"]      # into distress
    assert path["210009.IB"] == [None]                         # a treasury has no implied rating
    assert path["102180777.IB"] == ["AA(2)"]
    assert list(dict.fromkeys(v.loc["2080205.IB", "curve_name"])) == [
        "中债企业债收益率曲线(AA+)", "中债企业债收益率曲线(AA)"]
    assert bond.get_basic_info(["210009.IB"], "bond_rating")["bond_rating"].isna().all()


def test_twins_share_one_valuation(sample):
    codes = bond.get_secu_market_code(["019621.XSHG", "101910.XSHE", "127845.XSHG", "163567.XSHG"])
    assert codes["NIB"].dropna().to_dict() == {"019621.XSHG": "190010.IB", "101910.XSHE": "190010.IB",
                                                "127845.XSHG": "1880190.IB"}
    a = bond.get_valuation(["019621.XSHG"], "2024-01-02", "2024-03-29").droplevel(0)
    b = bond.get_valuation(["190010.IB"], "2024-01-02", "2024-03-29").droplevel(0)
    pd.testing.assert_frame_equal(a, b)


def test_option_bonds_are_valued_short_to_exercise_and_long_to_maturity(sample, everything):
    info, _, _ = everything
    short = bond.get_valuation(["163567.XSHG"], fields=["time_to_maturity", "dirty_price_eod"]).loc["163567.XSHG"]
    long = bond.get_valuation(["163567.XSHG"], valuation_type="long",
                              fields=["time_to_maturity", "dirty_price_eod"]).loc["163567.XSHG"]
    assert long.index.max() == pd.Timestamp("2023-06-14")     # only while the put date lies ahead
    both = short.loc[long.index]
    assert (long["time_to_maturity"] > both["time_to_maturity"]).all()
    assert np.allclose(long["dirty_price_eod"], both["dirty_price_eod"])
    maturity = info.loc["163567.XSHG", "maturity_date"]
    after = short[short.index >= "2023-06-15"]
    assert np.allclose(after["time_to_maturity"], (maturity - after.index).days / 365)
    options = bond.get_options(["163567.XSHG", "2180260.IB", "210009.IB"]).reset_index()
    assert set(options["order_book_id"]) == {"163567.XSHG", "2180260.IB"}
    assert options["exec_date"].isna().sum() == 1


def test_time_to_maturity_runs_to_the_maturity_date(sample, everything):
    info, v, _ = everything
    plain = info[info["coupon_method"] != "floating_rate"].index.difference(
        bond.get_options(list(info.index)).index.unique())
    rows = v[v.index.get_level_values(0).isin(plain)].reset_index()
    maturity = rows["order_book_id"].map(info["maturity_date"])
    assert np.allclose(rows["time_to_maturity"], (maturity - rows["date"]).dt.days / 365)
