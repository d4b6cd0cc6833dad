"""Bond daily factor terms: market data, holding returns, yield pricing, the
one-day decomposition, the daily loop and the weighting by a holding."""

import copy
import logging
import re

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis.bond_factor import attribution
from norvane.exceptions import InvalidInput, NoData

import bond_terms_pandas as ref
from helpers import data_warning

D = pd.Timestamp
KRD = ref.KRD


# ---- yield pricing -------------------------------------------------------------

ONE = pd.Series([101.5], index=[0.4])
TWO = pd.Series([1.5, 101.5], index=[0.5, 1.0])


@pytest.mark.parametrize("flow, frequency, price", [
    pytest.param(ONE, 2, 100.2964, id="one payment: simple interest"),
    pytest.param(ONE, 0, 100.2964, id="one payment, frequency 0"),
    pytest.param(ONE, None, 100.2964, id="one payment, no frequency"),
    pytest.param(TWO, 2, 100.0000, id="semi-annual"),
    pytest.param(TWO, None, 100.0217, id="no frequency: annual"),
    pytest.param(pd.Series([], dtype=float), 2, 0.0, id="no payment"),
])
def test_ytm_price_worked_examples(flow, frequency, price):
    assert attribution.ytm_price(flow, 0.03, frequency) == pytest.approx(price, abs=5e-5)
    assert attribution.ytm_price(flow, 0.03, frequency) == ref.ytm_price(flow, 0.03, frequency)


def test_ytm_price_refusals_and_missing_numbers():
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        attribution.ytm_price(TWO, 0.03, 0)
    with pytest.raises(ZeroDivisionError, match="^float division$"):  # not exactly one payment
        attribution.ytm_price(pd.Series([], dtype=float), 0.03, 0)
    with pytest.raises(TypeError):
        attribution.ytm_price(TWO, "0.03", 2)
    with pytest.raises(TypeError):
        attribution.ytm_price(TWO, 0.03, "2")
    assert np.isnan(attribution.ytm_price(TWO, np.nan, 2))
    assert np.isnan(attribution.ytm_price(TWO, 0.03, np.nan))
    assert attribution.ytm_price(cash_flow=TWO, ytm=np.float64(0.03), coupon_frequency=np.int64(2)) == \
        attribution.ytm_price(TWO, 0.03, 2.0)


# ---- one-day decomposition -------------------------------------------------------

SPOT_TENORS = [0.25, 0.5, 1.0, 2.0, 3.0, 5.0, 7.0, 10.0, 20.0, 30.0]


def one_day(spot_move=None):
    """Inputs of one day: A regular semi-annual, B irregular (annual despite its
    frequency), Z an amortising zero-coupon bond (frequency 0, two payments,
    valued beyond its curve's last tenor), N without a cash flow, X valued
    today only."""
    info = pd.DataFrame({"coupon_frequency": [2.0, 2.0, 0.0, 1.0, 1.0]}, index=list("ABZNX"))
    prev_val = pd.DataFrame({
        "ytm": [0.025, 0.031, 0.028, 0.027],
        "time_to_maturity": [2.8, 4.1, 1.6, 0.9],
        "curve_name": ["C1", "C1", "C2", "C1"],
        "dirty_price_eod": [101.2, 99.3, 97.1, 100.4],
        "accrued_interest_eod": [0.4, 1.1, 0.0, 0.2],
        "clean_price": [100.8, 98.2, 97.1, 100.2],
    }, index=list("ABZN"))
    cur_val = pd.DataFrame({"time_to_maturity": [2.797, 4.097, 1.597, 0.897, 3.0],
                            "clean_price": [100.85, 98.1, 97.15, 100.21, 99.0]}, index=list("ABZNX"))
    gov_before = pd.Series([0.018, 0.019, 0.02, 0.024, 0.026, 0.029], index=[0.5, 1, 3, 5, 10, 30])
    gov_now = pd.Series([0.0245, 0.0201, 0.0182, 0.0264, 0.029, 0.0193],
                        index=[5, 3, 0.5, 10, 30, 1])  # unsorted, as interp1d accepts
    spot_before = pd.Series(np.linspace(0.017, 0.03, len(SPOT_TENORS)), index=SPOT_TENORS)
    if spot_move is None:
        spot_now = spot_before + np.linspace(0.0004, -0.0003, len(SPOT_TENORS))
    else:
        spot_now = spot_before + spot_move
    exposures = pd.DataFrame(np.array([[0.01, 0.02, 0.3, 2.2, 0.4, 0, 0, 0],
                                       [0.02, 0.03, 0.1, 1.0, 2.5, 0.6, 0, 0],
                                       [0.0, 0.1, 1.4, 0.2, 0, 0, 0, 0],
                                       [0.2, 0.6, 0.1, 0, 0, 0, 0, 0]]), index=list("ABZN"), columns=KRD)
    exposures["effective_convexity"] = [9.1, 19.5, 3.2, 1.1]
    flows = {
        "A": (pd.Series([1.5] * 5 + [101.5], index=[0.3, 0.8, 1.3, 1.8, 2.3, 2.8]), True),
        "B": (pd.Series([3.0, 3.0, 3.0, 3.0, 103.0], index=[0.1, 1.1, 2.1, 3.1, 4.1]), False),
        "Z": (pd.Series([40.0, 60.0], index=[0.6, 1.6]), True),
        "N": (None, False),
    }
    principal = pd.Series([0.0, 0.0, 0.0, 0.0, 0.0], index=list("ABZNX"))
    curves = pd.DataFrame({"tenor": [5.0, 1.0, 3.0, 0.5, 1.0], "rate": [0.034, 0.027, 0.031, 0.03, 0.033]},
                          index=["C1", "C1", "C1", "C2", "C2"])
    return dict(bond_information=info, current_gov_curve=gov_now, current_valuations=cur_val,
                current_gov_spot_curve=spot_now, previous_exposures=exposures, previous_valuations=prev_val,
                previous_gov_curve=gov_before, previous_gov_spot_curve=spot_before, previous_cash_flows=flows,
                principal_payment=principal, previous_curve_data=curves)


def single_payments(inputs):
    """Each cash flow cut to its last payment, which prices the same way in every rendering."""
    flows = inputs["previous_cash_flows"]
    inputs["previous_cash_flows"] = {b: (f if f is None else f.iloc[-1:], r) for b, (f, r) in flows.items()}
    return inputs


@pytest.mark.parametrize("prepare, atol", [
    pytest.param(single_payments, 0.0, id="single payments: to the bit, SciPy's interpolation included"),
    pytest.param(lambda inputs: inputs, 1e-14, id="schedules: compounding through exp and log"),
])
def test_one_day_terms_equal_the_described_steps(prepare, atol):
    inputs = prepare(one_day())
    kept = copy.deepcopy(inputs)
    got = attribution.calc_one_day_attribution_terms(**inputs)
    want = ref.one_day_terms(**kept)
    pd.testing.assert_frame_equal(got.sort_index(), want.sort_index(), check_exact=atol == 0, rtol=0, atol=atol,
                                  check_names=False)
    for name, value in kept.items():  # the caller's inputs are unchanged
        if isinstance(value, dict):
            assert value.keys() == inputs[name].keys()
        else:
            assert value.equals(inputs[name]) and value.index.equals(inputs[name].index)


def test_one_day_identities_and_rows_without_prices():
    inputs = one_day()
    terms = attribution.calc_one_day_attribution_terms(*inputs.values())
    assert list(terms.columns) == ref.TERMS
    assert sorted(terms.index) == list("ABNXZ")
    priced = terms.loc[list("ABZ")]
    pv, cv = inputs["previous_valuations"], inputs["current_valuations"]
    clean = (cv.clean_price + inputs["principal_payment"] - pv.clean_price) / pv.dirty_price_eod
    total = priced.carry_return + priced.interest_rate_return + priced.spread_return
    np.testing.assert_allclose(total, clean.loc[list("ABZ")], rtol=0, atol=1e-15)
    np.testing.assert_allclose(priced.change_return, priced.interest_rate_return + priced.spread_return,
                               rtol=0, atol=1e-15)
    price_terms = ["change_return", "carry_return", "spread_return", "interest_rate_return", "higher_order_return"]
    # No cash flow: exposures only.
    assert terms.loc["N", price_terms].isna().all()
    assert terms.loc["N", KRD + ["duration_return", "convexity_return"]].notna().all()
    # Valued today only: nothing to price, no exposures.
    assert terms.loc["X"].isna().all()


@pytest.mark.parametrize("d", [0.0, 0.001, -0.0025])
def test_parallel_spot_move_gives_key_rate_and_convexity_terms(d):
    inputs = one_day(spot_move=d)
    terms = attribution.calc_one_day_attribution_terms(**inputs)
    ex = inputs["previous_exposures"]
    move = (inputs["current_gov_spot_curve"] - inputs["previous_gov_spot_curve"])
    for bond in "ABZN":
        np.testing.assert_allclose(terms.loc[bond, KRD].to_numpy(float), -ex.loc[bond, KRD].to_numpy(float) * d,
                                   rtol=1e-9, atol=1e-18)
        assert terms.loc[bond, "duration_return"] == pytest.approx(-d * ex.loc[bond, KRD].sum(), abs=1e-15)
        assert terms.loc[bond, "convexity_return"] == pytest.approx(
            ex.loc[bond, "effective_convexity"] * move.mean() ** 2 / 2, rel=1e-12, abs=0)
    if d == 0.0:
        assert (terms.loc[list("ABZN"), KRD + ["duration_return", "convexity_return"]] == 0).all().all()
        pd.testing.assert_series_equal(terms.higher_order_return, terms.interest_rate_return, check_names=False)


def test_flat_curves_reprice_the_previous_dirty_price():
    inputs = one_day()
    flat = pd.Series(0.02, index=[0.5, 1.0, 10.0])
    inputs.update(current_gov_curve=flat, previous_gov_curve=flat,
                  previous_curve_data=pd.DataFrame({"tenor": [1.0, 5.0, 1.0, 5.0], "rate": [0.03] * 4},
                                                   index=["C1", "C1", "C2", "C2"]))
    terms = attribution.calc_one_day_attribution_terms(**inputs)
    pv = inputs["previous_valuations"]
    # Carry and change prices equal the previous dirty price: carry return is the
    # accrued interest, the interest-rate return 0.
    np.testing.assert_allclose(terms.loc[list("ABZ"), "carry_return"],
                               (pv.dirty_price_eod - pv.accrued_interest_eod - pv.clean_price).loc[list("ABZ")]
                               / pv.dirty_price_eod.loc[list("ABZ")], atol=1e-14)
    np.testing.assert_allclose(terms.loc[list("ABZ"), "interest_rate_return"], 0.0, atol=1e-14)


def test_amortising_zero_coupon_bond_is_priced_annually_and_irregular_flags_too():
    inputs = one_day()
    terms = attribution.calc_one_day_attribution_terms(**inputs)
    assert terms.loc[["B", "Z"], "carry_return"].notna().all()
    # The described pricing itself still refuses the Z bond's frequency.
    with pytest.raises(ZeroDivisionError, match="float division"):
        ref.one_day_terms(**one_day(), mend_zero_frequency=False)
    # A regular flag on B would compound semi-annually: a different carry.
    flipped = one_day()
    flipped["previous_cash_flows"]["B"] = (flipped["previous_cash_flows"]["B"][0], True)
    other = attribution.calc_one_day_attribution_terms(**flipped)
    assert other.loc["B", "carry_return"] != terms.loc["B", "carry_return"]
    pd.testing.assert_series_equal(other.loc["B"], ref.one_day_terms(**one_day_flipped()).loc["B"],
                                   rtol=0, atol=1e-14, check_names=False)


def one_day_flipped():
    inputs = one_day()
    inputs["previous_cash_flows"]["B"] = (inputs["previous_cash_flows"]["B"][0], True)
    return inputs


@pytest.mark.parametrize("change, error", [
    pytest.param(lambda i: i["previous_valuations"].__setitem__("curve_name", ["C9", "C1", "C2", "C1"]), KeyError,
                 id="an unknown issuer curve"),
    pytest.param(lambda i: i.__setitem__("previous_curve_data", i["previous_curve_data"].iloc[:4]), ValueError,
                 id="an issuer curve of one point"),
    pytest.param(lambda i: i.__setitem__("previous_exposures", i["previous_exposures"].drop(columns="krd_7y")),
                 KeyError, id="a key-rate column missing"),
])
def test_one_day_lookups_that_fail(change, error):
    inputs = one_day()
    change(inputs)
    with pytest.raises(error):
        attribution.calc_one_day_attribution_terms(**inputs)


# ---- daily holding returns -----------------------------------------------------------

def valuation_rows():
    """Two bonds: B1 Friday -> Monday across a coupon, then a missing clean
    price; B2 accrues, repays 20 of principal, then lacks a residual principal."""
    rows = [
        ("B1", "2024-01-05", 1.19, 1.20, 100.0, 101.20, 100.00),
        ("B1", "2024-01-08", 0.02, 0.03, 100.0, 100.13, 100.10),
        ("B1", "2024-01-09", 0.03, 0.04, 100.0, 100.20, np.nan),
        ("B2", "2024-01-05", 0.50, 0.51, 100.0, 100.51, 100.00),
        ("B2", "2024-01-08", 0.51, 0.54, 100.0, 100.64, 100.10),
        ("B2", "2024-01-09", 0.43, 0.44, 80.0, 80.54, 80.10),
        ("B2", "2024-01-10", 0.44, 0.45, np.nan, 80.60, 80.15),
    ]
    frame = pd.DataFrame(rows, columns=["order_book_id", "date", "accrued_interest_intraday", "accrued_interest_eod",
                                        "residual_principal", "dirty_price_eod", "clean_price"])
    frame["date"] = pd.to_datetime(frame["date"])
    return frame.set_index(["order_book_id", "date"])


def test_holding_returns_equal_the_grouped_steps():
    vals = valuation_rows()
    kept = vals.copy()
    holding, clean, principal = attribution.calc_daily_holding_returns(vals)
    want = ref.holding_returns(kept)
    pd.testing.assert_series_equal(holding, want[0].rename("holding_return"), check_exact=True)
    pd.testing.assert_series_equal(clean, want[1].rename("clean_return"), check_exact=True)
    pd.testing.assert_series_equal(principal, want[2], check_exact=True, check_names=False)
    assert holding.index.names == ["order_book_id", "date"]
    pd.testing.assert_frame_equal(vals, kept)
    # The coupon over the weekend: 1.20 + 2 x 0.01 - 0.02, in the holding return only.
    assert holding[("B1", D("2024-01-08"))] == pytest.approx((100.13 + 1.20 - 101.20) / 101.20, abs=1e-15)
    assert clean[("B1", D("2024-01-09"))] == 0.0  # no clean price
    assert principal[("B2", D("2024-01-09"))] == 20.0
    assert np.isnan(principal[("B2", D("2024-01-10"))]) and holding[("B2", D("2024-01-10"))] == 0.0


# ---- a small market ------------------------------------------------------------------

CURVE = "中债国债收益率曲线"
TENORS = [0.25, 0.5, 1.0, 3.0, 5.0, 7.0, 10.0, 30.0]
BONDS = {  # id: (coupon rate, frequency, maturity, issuer curve, sector, ratings by day or one rating)
    "B1.IB": (0.03, 2, "2027-01-15", "C-AAA", "城投", "AAA"),
    "B2.IB": (0.04, 1, "2029-03-01", "C-AA", "金融", "AA+"),
    "B3.IB": (0.035, 2, "2026-07-20", "C-AAA", None, None),
}


def schedule(bond):
    rate, freq, maturity, *_ = BONDS[bond]
    pay = pd.date_range(end=maturity, periods=int(freq * 6), freq=pd.DateOffset(months=12 // freq))
    amounts = np.full(len(pay), 100 * rate / freq)
    amounts[-1] += 100
    return pay, amounts


def flow_at(bond, day):
    pay, amounts = schedule(bond)
    live = pay > day
    t = np.array([(p - day).days / (366.0 if p.is_leap_year else 365.0) for p in pay[live]])
    return pd.Series(amounts[live], index=t)


class FakeBuilder:
    """Stands in for the cash-flow engine: each bond's schedule from its terms."""
    made = []

    def __init__(self, bond_list, basic_infos, chinabond_valuations, trading_dates):
        self.bond_list = list(bond_list)
        FakeBuilder.made.append(self)

    def get_cash_flow_at(self, date):
        return {b: (flow_at(b, pd.Timestamp(date)), True) for b in self.bond_list if b in BONDS}


def gov_rate(tenor, day_no, spot=False):
    return 0.018 + 0.004 * np.log1p(tenor) + 0.0002 * np.sin(day_no + tenor) + (0.0005 if spot else 0.0)


def fill_market(market, days):
    """Valuations, curves, exposures, terms and sectors of BONDS on `days`."""
    names = [("中债国债收益率曲线", "yield_curve", 1), ("中债国债收益率曲线", "spot_rate_curve", 2),
             ("C-AAA", "yield_curve", 3), ("C-AA", "yield_curve", 4)]
    market.insert("bond_curve_names", [{"curve_id": i, "curve_name": n, "curve_type": t} for n, t, i in names])
    curve_rows, val_rows, exp_rows = [], [], []
    for k, day in enumerate(days):
        for t in TENORS:
            curve_rows.append({"curve_id": 1, "date": day, "tenor": t, "rate": gov_rate(t, k)})
            curve_rows.append({"curve_id": 2, "date": day, "tenor": t, "rate": gov_rate(t, k, spot=True)})
            curve_rows.append({"curve_id": 3, "date": day, "tenor": t, "rate": gov_rate(t, k) + 0.006})
            curve_rows.append({"curve_id": 4, "date": day, "tenor": t, "rate": gov_rate(t, k) + 0.012})
        for i, (bond, (rate, freq, maturity, curve, sector, rating)) in enumerate(BONDS.items()):
            flow = flow_at(bond, day)
            ttm = (D(maturity) - day).days / 365.0
            ytm = gov_rate(ttm, k) + (0.006 if curve == "C-AAA" else 0.012) + 0.0003 * i
            dirty = attribution.ytm_price(flow, ytm, freq)
            pay, _ = schedule(bond)
            last = pay[pay <= day].max() if (pay <= day).any() else day - pd.DateOffset(months=12 // freq)
            ai = 100 * rate * (day - last).days / 365.0
            if bond == "B2.IB" and k >= 4:
                rating = "AA"
            val_rows.append({"order_book_id": bond, "date": day, "valuation_type": "short", "ytm": ytm,
                             "time_to_maturity": ttm, "dirty_price_eod": dirty, "accrued_interest_eod": ai,
                             "accrued_interest_intraday": ai - 100 * rate / 365.0, "clean_price": dirty - ai,
                             "residual_principal": 100.0, "curve_name": curve, "implied_credit_rate": rating})
            exp_rows.append({"order_book_id": bond, "date": day, "valuation_type": "short",
                             **{c: 0.1 * (j + 1) * (i + 1) for j, c in enumerate(KRD)},
                             "effective_convexity": 5.0 + i})
    market.insert("bond_curves", curve_rows)
    market.insert("bond_valuations", val_rows)
    market.insert("bond_exposures", exp_rows)
    market.insert("bond_info", [{"order_book_id": b, "coupon_rate": r, "coupon_frequency": f,
                                 "coupon_method": "fixed_rate", "maturity_date": m, "par_value": 100.0}
                                for b, (r, f, m, *_) in BONDS.items()])
    market.insert("bond_sectors", [{"order_book_id": b, "standard": "ch_concept", "level": 1, "sector": s}
                                   for b, (*_, s, _r) in BONDS.items() if s])
    return market


@pytest.fixture
def bond_market(calendars, monkeypatch):
    days = lumeport.bond.get_trading_dates("2024-01-26", "2024-02-08")
    fill_market(calendars, [D(d) for d in days])
    FakeBuilder.made.clear()
    monkeypatch.setattr(attribution, "CashFlowBuilder", FakeBuilder, raising=False)
    return calendars


# ---- market data collection -------------------------------------------------------------

def valuations_of(bonds, start="2024-01-29", end="2024-02-06"):
    return attribution._get_china_bond_valuation(bonds, start, end)


def test_collect_data_on_a_small_market(bond_market, caplog):
    bonds = list(BONDS)
    vals = valuations_of(bonds)
    caplog.set_level(logging.DEBUG)
    (info, gov, spot, exposures, builder, dates, classes, curves) = attribution.collect_data(
        bonds, "2024-01-29", "2024-02-06", vals)
    assert dates[0] == D("2024-01-26") and D("2024-02-04") in dates  # pre_start, and the make-up Sunday
    assert gov.index.name == "date" and gov.columns.name == "tenor" and list(gov.columns) == TENORS
    assert gov.loc[D("2024-01-29"), 3.0] == pytest.approx(gov_rate(3.0, 1))
    assert spot.shape == gov.shape
    assert builder.bond_list == bonds and isinstance(builder, FakeBuilder)
    assert list(curves.index.get_level_values(0).unique()) == ["C-AAA", "C-AA"]
    assert set(classes.columns) == {"城投-AAA", "金融-AA+", "金融-AA", "其他-无评级"}
    assert any(r.getMessage().startswith("collect_data cost ") and r.getMessage().endswith(" seconds")
               for r in caplog.records)


def test_a_run_builds_one_cash_flow_builder_per_bonds_and_dates(bond_market):
    bonds = list(BONDS)
    vals = valuations_of(bonds)
    with attribution.analysis_context.do(progress_count=1, name="test"):
        first = attribution.collect_data(bonds, "2024-01-29", "2024-02-06", vals)[4]
        assert attribution.collect_data(list(bonds), "2024-01-29", "2024-02-06", vals)[4] is first
        others = [attribution.collect_data(bonds[:2], "2024-01-29", "2024-02-06", vals)[4],
                  attribution.collect_data(bonds, "2024-01-29", "2024-02-05", vals)[4]]
    assert len(FakeBuilder.made) == 3 and all(b is not first for b in others)
    # Outside a run nothing is kept.
    assert attribution.collect_data(bonds, "2024-01-29", "2024-02-06", vals)[4] is not first


def test_collect_data_marks_zero_coupon_bonds(bond_market):
    bond_market.insert("bond_info", [
        {"order_book_id": "Z1.IB", "coupon_frequency": 0.0, "coupon_method": "fixed_rate"},
        {"order_book_id": "Z2.IB", "coupon_frequency": 0.0, "coupon_method": "fixed_rate", "coupon_rate": 0.03},
        {"order_book_id": "Z3.IB", "coupon_method": "floating"},
    ])
    info = attribution.collect_data(["Z1.IB", "Z2.IB", "Z3.IB"] + list(BONDS), "2024-01-29", "2024-02-06",
                                    valuations_of(list(BONDS)))[0]
    assert info.loc["Z1.IB", ["coupon_method", "coupon_rate"]].tolist() == ["zero_coupon", 0.0]
    assert info.loc["Z2.IB", ["coupon_method", "coupon_rate"]].tolist() == ["zero_coupon", 0.03]
    assert info.loc["Z3.IB", "coupon_method"] == "floating" and np.isnan(info.loc["Z3.IB", "coupon_rate"])


MISSING = {
    "basic": ("get_basic_info", InvalidInput, "持仓中没有可供分析的债券"),
    "ytm curve": ("yield_curve", NoData, "缺失中债国债到期收益率曲线数据: 2024-01-26 - 2024-02-06"),
    "spot curve": ("spot_rate_curve", NoData, "缺失中债国债即期收益率曲线数据: 2024-01-26 - 2024-02-06"),
    "exposures": ("get_exposure", NoData, "缺失债券暴露度: B1.IB,B2.IB,B3.IB 在 2024-01-26 - 2024-02-06"),
    "issuer curves": ("issuer", NoData, "缺失收益率曲线数据: C-AAA,C-AA 在 2024-01-26 - 2024-02-06"),
}


@pytest.mark.parametrize("what", MISSING)
def test_collect_data_missing_market_data(bond_market, monkeypatch, what):
    call, error, message = MISSING[what]
    real_curves = lumeport.bond.get_yield_curves
    if call in ("get_basic_info", "get_exposure"):
        monkeypatch.setattr(lumeport.bond, call, lambda *a, **k: None)
    else:
        def curves(names, kind, start, end):
            hit = (kind == call and names == CURVE) or (call == "issuer" and names != CURVE)
            return None if hit else real_curves(names, kind, start, end)
        monkeypatch.setattr(lumeport.bond, "get_yield_curves", curves)
    bonds = list(BONDS) + ["B4.IB", "B5.IB"]
    with pytest.raises(error) as caught:
        attribution.collect_data(bonds, D("2024-01-29"), "2024-02-06", valuations_of(list(BONDS)))
    assert caught.value.message == message


def test_collect_data_with_no_issuer_curve_names(bond_market, monkeypatch):
    vals = valuations_of(list(BONDS)).assign(curve_name=np.nan)
    asked = []
    real = lumeport.bond.get_yield_curves
    monkeypatch.setattr(lumeport.bond, "get_yield_curves",
                        lambda names, *a: asked.append(names) or (None if names == [] else real(names, *a)))
    with pytest.raises(NoData, match="^缺失收益率曲线数据:  在 2024-01-26 - 2024-02-06$"):
        attribution.collect_data(list(BONDS), "2024-01-29", "2024-02-06", vals)
    assert asked[-1] == []


def test_treasury_curves_without_common_tenors_fill_from_the_shorter_tenor(bond_market, monkeypatch):
    real = lumeport.bond.get_yield_curves

    def gappy(names, kind, start, end):
        frame = real(names, kind, start, end)
        if names != CURVE:
            return frame
        day = frame.index.get_level_values("date")
        drop = ((day == D("2024-01-29")) & (frame.tenor == 7.0)) | ((day == D("2024-01-30")) & (frame.tenor == 0.25))
        return frame[~drop]
    monkeypatch.setattr(lumeport.bond, "get_yield_curves", gappy)
    gov = attribution.collect_data(list(BONDS), "2024-01-29", "2024-02-06", valuations_of(list(BONDS)))[1]
    assert list(gov.columns) == TENORS
    assert gov.loc[D("2024-01-29"), 7.0] == gov.loc[D("2024-01-29"), 5.0]
    assert np.isnan(gov.loc[D("2024-01-30"), 0.25])
    assert gov.loc[D("2024-01-31")].tolist() == pytest.approx([gov_rate(t, 3) for t in TENORS])


# ---- classification exposure ------------------------------------------------------------

def test_classification_exposure_labels(bond_market, monkeypatch):
    vals = valuations_of(list(BONDS))
    got = attribution.get_classification_exposure(vals)
    assert list(got.columns) == ["城投-AAA", "金融-AA+", "金融-AA", "其他-无评级"]
    assert got.columns.name is None and got.dtypes.eq("float64").all()
    assert (got.sum(axis=1) == 1.0).all() and got.index.equals(vals.index)
    assert got.loc[("B2.IB", D("2024-01-31")), "金融-AA+"] == 1.0
    assert got.loc[("B2.IB", D("2024-02-01")), "金融-AA"] == 1.0
    # Two rows for one bond: the first sector counts; no answer at all: "其他".
    monkeypatch.setattr(lumeport.bond, "get_sector_classification", lambda ids, **k: pd.DataFrame(
        {"sector": ["甲", "乙"]}, index=["B1.IB", "B1.IB"]))
    assert list(attribution.get_classification_exposure(vals).columns) == [
        "甲-AAA", "其他-AA+", "其他-AA", "其他-无评级"]
    monkeypatch.setattr(lumeport.bond, "get_sector_classification", lambda ids, **k: None)
    assert list(attribution.get_classification_exposure(vals).columns)[0] == "其他-AAA"


# ---- the daily loop ---------------------------------------------------------------------

def loop_inputs(bond_market, vals=None, start="2024-01-29", end="2024-02-01"):
    bonds = list(BONDS)
    vals = valuations_of(bonds, start, end) if vals is None else vals
    info, gov, spot, exposures, builder, dates, _, curves = attribution.collect_data(bonds, start, end, vals)
    principal = attribution.calc_daily_holding_returns(vals)[2]
    return dict(basic_infos=info, chinabond_valuations=vals, gov_curves=gov, gov_spot_curves=spot,
                exposures=exposures, cash_flow_builder=builder, trading_dates=dates,
                principal_payments=principal, curve_data=curves)


def day_slice(frame, day):
    return frame.xs(day, level="date")


def test_daily_loop_equals_the_one_day_decomposition_of_each_pair(bond_market, caplog):
    inputs = loop_inputs(bond_market)
    kept = {k: (v.copy() if hasattr(v, "copy") else v) for k, v in inputs.items()}
    caplog.set_level(logging.DEBUG)
    terms = attribution.calc_daily_attribution_terms(**inputs)
    dates = inputs["trading_dates"]
    assert terms.index.names == ["order_book_id", "date"] and list(terms.columns) == ref.TERMS
    assert list(terms.index.get_level_values("date").unique()) == list(dates[1:])
    for prev, cur in zip(dates[:-1], dates[1:]):
        vals, curves = inputs["chinabond_valuations"], inputs["curve_data"]
        one = attribution.calc_one_day_attribution_terms(
            inputs["basic_infos"], inputs["gov_curves"].loc[cur], day_slice(vals, cur),
            inputs["gov_spot_curves"].loc[cur], day_slice(inputs["exposures"], prev), day_slice(vals, prev),
            inputs["gov_curves"].loc[prev], inputs["gov_spot_curves"].loc[prev],
            inputs["cash_flow_builder"].get_cash_flow_at(prev), day_slice(inputs["principal_payments"], cur),
            day_slice(curves, prev))
        pd.testing.assert_frame_equal(day_slice(terms, cur).sort_index(), one.sort_index(), check_exact=True,
                                      check_names=False)
    for name in ("chinabond_valuations", "exposures", "gov_curves", "curve_data"):
        pd.testing.assert_frame_equal(inputs[name], kept[name])
    assert any(r.getMessage().startswith("calc_daily_attribution_terms cost ") for r in caplog.records)


def test_daily_loop_times_each_day_as_a_call_of_the_one_day_decomposition(bond_market, caplog):
    inputs = loop_inputs(bond_market)
    caplog.set_level(logging.DEBUG)
    attribution.calc_daily_attribution_terms(**inputs)
    lines = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG and r.name == attribution.__name__]
    days = [m for m in lines if m.startswith("calc_one_day_attribution_terms cost ")]
    assert len(days) == len(inputs["trading_dates"]) - 1
    assert all(re.fullmatch(r"calc_one_day_attribution_terms cost \d\S* seconds", m) for m in days)
    assert lines[-1].startswith("calc_daily_attribution_terms cost ")


def test_daily_loop_skips_days_without_valuations_or_exposures(bond_market, caplog):
    inputs = loop_inputs(bond_market)
    d0, d1, d2, d3, d4 = inputs["trading_dates"]
    vals = inputs["chinabond_valuations"]
    no_d1 = dict(inputs, chinabond_valuations=vals[vals.index.get_level_values(1) != d1])
    assert list(attribution.calc_daily_attribution_terms(**no_d1).index.levels[1]) == [d3, d4]

    ex = inputs["exposures"]
    caplog.set_level(logging.WARNING)
    # The move into d2 is lost: said beside the log line, naming the bonds and the date.
    with data_warning(r"^calc_daily_attribution_terms: argument 'exposures': no key-rate exposures for 'B1\.IB', "
                      r"'B2\.IB', 'B3\.IB' on 2024-01-30; their factor terms are 0\.0 there"):
        terms = attribution.calc_daily_attribution_terms(
            **dict(inputs, exposures=ex[ex.index.get_level_values(1) != d1]))
    assert list(terms.index.get_level_values(1).unique()) == [d1, d3, d4]
    warned = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING and r.name == "norvane.analysis"]
    assert warned == ["no exposure at date 2024-01-29 00:00:00 with "
                      "Index(['B1.IB', 'B2.IB', 'B3.IB'], dtype='object', name='order_book_id')"]


def test_daily_loop_failures(bond_market):
    inputs = loop_inputs(bond_market)
    d0, d1, d2 = inputs["trading_dates"][:3]
    with pytest.raises(KeyError):
        attribution.calc_daily_attribution_terms(**dict(inputs, gov_curves=inputs["gov_curves"].drop(index=d2)))
    curves = inputs["curve_data"]
    with pytest.raises(KeyError):
        attribution.calc_daily_attribution_terms(
            **dict(inputs, curve_data=curves[curves.index.get_level_values(1) != d1]))
    with pytest.raises(ValueError, match="Argument 'trading_dates'"):
        attribution.calc_daily_attribution_terms(**dict(inputs, trading_dates=inputs["trading_dates"][:1]))


# ---- per-bond terms and the holding ---------------------------------------------------------

def test_per_bond_terms(bond_market):
    terms, classes, krd = attribution.daily_bond_factor_attribution_terms(list(BONDS), "2024-01-27", "2024-02-06")
    assert list(terms.columns) == ["holding_return", "clean_return", "coupon_return", "residual_return"] + ref.TERMS
    assert terms.index.names == ["order_book_id", "date"]
    days = terms.index.get_level_values("date")
    assert days.min() == D("2024-01-29")  # Saturday start: pre_start is Friday 26th
    assert classes.index.get_level_values(1).min() == D("2024-01-29")
    assert krd.index.get_level_values(1).min() == D("2024-01-26") and list(krd.columns) == KRD
    np.testing.assert_allclose(terms.coupon_return, terms.holding_return - terms.clean_return)
    explained = terms[["spread_return", "carry_return", "interest_rate_return"]].sum(axis=1)
    np.testing.assert_allclose(terms.residual_return, terms.clean_return - explained)
    # Prices that the payments reproduce leave no residual.
    assert terms.residual_return.abs().max() < 1e-12
    # The same rows and numbers as pandas' outer joins of the parts.
    vals = attribution._get_china_bond_valuation(list(BONDS), "2024-01-27", "2024-02-06")
    inputs = loop_inputs(bond_market, vals=vals, start="2024-01-27", end="2024-02-06")
    parts = attribution.calc_daily_holding_returns(vals)
    daily = attribution.calc_daily_attribution_terms(**inputs)
    cut = [p[p.index.get_level_values(1) >= D("2024-01-27")] for p in parts[:2]]
    explained = daily[["spread_return", "carry_return", "interest_rate_return"]].sum(axis=1)
    want = pd.concat([cut[0], cut[1], (cut[0] - cut[1]).rename("coupon_return"),
                      (cut[1] - explained).rename("residual_return"), daily], axis=1)
    pd.testing.assert_frame_equal(terms, want, check_exact=True)


def test_no_valuations_names_three_bonds(bond_market, monkeypatch):
    monkeypatch.setattr(lumeport.bond, "get_valuation", lambda *a, **k: None)
    with pytest.raises(NoData) as caught:
        attribution.daily_bond_factor_attribution_terms(["a", "b", "c", "d"], "2024-01-29", "2024-02-06")
    assert caught.value.message == "缺失中债估值数据: a,b,c 在 2024-01-26 - 2024-02-06"


@pytest.mark.parametrize("bonds", [pytest.param(["UNKNOWN.IB"], id="a bond the client does not know")])
def test_holdings_without_valuations_end_with_the_missing_data(bond_market, bonds):
    w = pd.Series([1.0] * len(bonds), dtype=float, index=pd.MultiIndex.from_tuples(
        [(b, D("2024-01-29")) for b in bonds], names=["order_book_id", "date"]))
    with pytest.raises(NoData, match="^缺失中债估值数据: "):
        attribution.daily_holding_factor_attribution(w, "2024-01-29", "2024-02-06")


def weights(rows):
    index = pd.MultiIndex.from_tuples([(b, D(d)) for b, d, _ in rows], names=["order_book_id", "date"])
    return pd.Series([w for *_, w in rows], index=index, name="weight")


def test_holding_terms_use_the_weight_of_the_previous_listed_date(bond_market, monkeypatch):
    calls = []
    real_next = lumeport.bond.get_next_trading_date
    monkeypatch.setattr(lumeport.bond, "get_next_trading_date", lambda d: calls.append(d) or real_next(d))
    w = weights([("B1.IB", "2024-01-29", 0.6), ("B2.IB", "2024-01-29", 0.4),
                 ("B1.IB", "2024-01-31", 0.5), ("B2.IB", "2024-01-31", 0.5)])
    kept = w.copy()
    attributions, sector_w, sector_r, krd_duration = attribution.daily_holding_factor_attribution(
        w, "2024-01-29", "2024-01-31")
    pd.testing.assert_series_equal(w, kept)
    assert calls == [D("2024-01-31")]
    terms = attribution.daily_bond_factor_attribution_terms(["B1.IB", "B2.IB"], "2024-01-29", "2024-01-31")[0]
    # The weight of the 29th meets the terms of the 31st (skipping the 30th).
    assert attributions.loc[("B1.IB", D("2024-01-31")), "spread_return"] == \
        pytest.approx(0.6 * terms.loc[("B1.IB", D("2024-01-31")), "spread_return"], rel=1e-14)
    assert (attributions.xs(D("2024-01-30"), level="date") == 0.0).all().all()
    assert (attributions.xs(D("2024-02-01"), level="date") == 0.0).all().all()
    assert sector_w.loc[D("2024-01-31"), "城投-AAA"] == 0.6
    assert sector_w.loc[D("2024-02-01"), "城投-AAA"] == 0.0  # a shifted weight without a class
    # Key-rate durations of the holding at the close of the previous listed date.
    krd = lumeport.bond.get_exposure(["B1.IB", "B2.IB"], "2024-01-29", "2024-01-29")[KRD]
    assert D("2024-01-26") not in krd_duration.index
    np.testing.assert_allclose(krd_duration.loc[D("2024-01-30")],
                               0.6 * krd.loc["B1.IB"].iloc[0] + 0.4 * krd.loc["B2.IB"].iloc[0])


def test_holding_terms_equal_the_aligned_products_and_sums(bond_market):
    w = weights([("B1.IB", "2024-01-29", 0.5), ("B2.IB", "2024-01-29", 0.3), ("B3.IB", "2024-01-30", 0.7),
                 ("B2.IB", "2024-01-31", 0.2), ("B3.IB", "2024-01-31", 0.1), ("B1.IB", "2024-02-01", 0.9)])
    got = attribution.daily_holding_factor_attribution(w, "2024-01-29", "2024-02-01")
    terms, classes, krd = attribution.daily_bond_factor_attribution_terms(list(BONDS), "2024-01-29", "2024-02-01")
    want = ref.holding_terms(w, terms, classes, krd, D("2024-02-02"))
    for g, x in zip(got, want):
        pd.testing.assert_frame_equal(g, x, check_exact=True, check_freq=False)


@pytest.mark.parametrize("w, spread, class_weight, class_spread", [
    pytest.param((0.3, 0.1), (0.002, 0.006), 0.4, 0.003, id="two bonds of one class"),
    pytest.param((0.3, 0.1), (np.nan, 0.006), 0.4, 0.0015, id="a bond without terms keeps its share"),
])
def test_sector_spread_return(w, spread, class_weight, class_spread):
    day = D("2024-02-01")
    index = pd.MultiIndex.from_tuples([("a", day), ("b", day)], names=["order_book_id", "date"])
    exposures = pd.DataFrame({"金融-AA": [1.0, 1.0], "城投-AAA": [0.0, 0.0]}, index=index)
    spread_returns = pd.Series(spread, index=index).dropna()
    sw, sr = attribution.calc_sector_spread_return(pd.Series(w, index=index), exposures, spread_returns)
    assert sw.loc[day, "金融-AA"] == pytest.approx(class_weight)
    assert sr.loc[day, "金融-AA"] == pytest.approx(class_spread)
    assert sw.loc[day, "城投-AAA"] == 0.0 and sr.loc[day, "城投-AAA"] == 0.0


def test_weights_of_exchange_dates_cover_an_interbank_only_day(bond_market, monkeypatch):
    """Weights on the portfolio's own (exchange) dates: the make-up Sunday's
    terms earn the weight of Friday, and Monday's those of the Sunday copy."""
    fri, sun, mon, tue = D("2024-02-02"), D("2024-02-04"), D("2024-02-05"), D("2024-02-06")
    w = weights([("B1.IB", "2024-02-01", 0.7), ("B1.IB", "2024-02-02", 0.6), ("B3.IB", "2024-02-02", 0.4),
                 ("B1.IB", "2024-02-05", 1.0)])
    kept = w.copy()
    attributions, sector_w, _, krd_duration = attribution.daily_holding_factor_attribution(w, "2024-02-02", mon)
    pd.testing.assert_series_equal(w, kept)
    terms = attribution.daily_bond_factor_attribution_terms(["B1.IB", "B3.IB"], "2024-02-02", mon)[0]
    for day in (sun, mon):
        for bond, weight in (("B1.IB", 0.6), ("B3.IB", 0.4)):
            assert attributions.loc[(bond, day), "holding_return"] == \
                pytest.approx(weight * terms.loc[(bond, day), "holding_return"], rel=1e-14)
    assert sector_w.loc[sun].sum() == pytest.approx(1.0) and sector_w.loc[mon].sum() == pytest.approx(1.0)
    assert sun in krd_duration.index


PLAIN_CALLS = ["bond.get_trading_dates", "bond.get_next_trading_date"]


@pytest.mark.parametrize("days, calls_made", [
    pytest.param(["2024-01-29", "2024-01-30", "2024-01-31"], PLAIN_CALLS, id="every day"),
    # A skipped weekday may be one the exchanges closed: the two calendars are asked.
    pytest.param(["2024-01-29", "2024-01-31"], PLAIN_CALLS + ["bond.get_trading_dates", "get_trading_dates"],
                 id="a trading day skipped"),
])
def test_weights_without_interbank_only_days_make_the_plain_calls(bond_market, monkeypatch, days, calls_made):
    calls = []
    for name in ("get_trading_dates", "get_next_trading_date"):
        for owner, prefix in ((lumeport, ""), (lumeport.bond, "bond.")):
            real = getattr(owner, name)
            monkeypatch.setattr(owner, name, lambda *a, _r=real, _n=prefix + name, **k: calls.append(_n) or _r(*a, **k))
    w = weights([("B1.IB", d, 1.0) for d in days])
    attributions = attribution.daily_holding_factor_attribution(w, "2024-01-29", "2024-01-31")[0]
    assert calls == calls_made
    assert set(attributions.index.get_level_values("date")) == {
        D("2024-01-29"), D("2024-01-30"), D("2024-01-31"), D("2024-02-01")}


# ---- the sample market ---------------------------------------------------------------------

def test_a_quarter_of_the_sample_market_leaves_under_a_basis_point_unexplained(sample_store):
    with lumeport.using(sample_store):
        info = sample_store.select("bond_info", columns=["order_book_id", "value_date", "maturity_date"])
        # every bond alive in the quarter, new issues and maturities included
        live = info[(info.value_date <= D("2024-09-30")) & (info.maturity_date > D("2024-07-01"))]
        bonds = list(live.order_book_id[:100])
        terms, classes, krd = attribution.daily_bond_factor_attribution_terms(bonds, "2024-07-01", "2024-09-30")
    priced = terms.dropna(subset=["carry_return"])
    assert len(bonds) == 100 and priced.index.get_level_values("order_book_id").nunique() >= 90
    assert priced.residual_return.abs().mean() < 1e-4
    np.testing.assert_allclose(priced.change_return, priced.interest_rate_return + priced.spread_return,
                               atol=1e-14)
    assert classes.index.get_level_values("date").min() == D("2024-07-01")
    assert (classes.sum(axis=1) == 1.0).all()
