import numpy as np
import pandas as pd
import pytest
import scipy.interpolate

import lumeport
from norvane.analysis.campisi import campisi
from norvane.exceptions import MissingData
from norvane.marketdata import fixedinfo, gainfeed

from helpers import data_warning, data_warnings_of

D = pd.Timestamp
TREASURY = "中债国债收益率曲线"
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
BUCKETS = ["implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return",
           "sector_modified_duration", "sector_weight", "sector_spread_return"]
TENORS = [0.25, 1.0, 5.0, 10.0]


def put_curve(market, days, level=0.02, step=0.0001):
    market.insert("bond_curve_names", [{"curve_id": 1, "curve_name": TREASURY, "curve_type": "yield_curve"}])
    market.insert("bond_curves", [{"curve_id": 1, "date": d, "tenor": t, "rate": level + i * step + 0.001 * t ** 0.5}
                                  for i, d in enumerate(days) for t in TENORS])


def put_bond(market, oid, days, ytm0=0.03, step=0.0002, ttm0=3.0, coupon=3.0, rating="AAA",
             sector=("企业债", "一般企业债"), **overrides):
    """A fixed-rate bond valued on `days`; `overrides` maps a day to field values of that day."""
    market.insert("bond_info", [{"order_book_id": oid, "abbrev_symbol": oid[:4], "exchange": "interbank",
                                 "interbank_code": oid, "sector1": sector[0], "sector2": sector[1]}])
    rows = []
    for i, d in enumerate(days):
        d = D(d)
        ttm = ttm0 - (d - D(days[0])).days / 365
        y = ytm0 + step * np.sin(i)
        ai = coupon * ((d - D("2023-06-30")).days % 182) / 365
        row = {"order_book_id": oid, "date": d, "valuation_type": "short", "ytm": y,
               "modified_duration": ttm / (1 + y), "dirty_price_eod": 100 * (1 + y) ** -ttm + ai,
               "accrued_interest_eod": ai, "time_to_maturity": ttm, "implied_credit_rate": rating}
        row.update(overrides.get(str(d.date()), {}))
        rows.append(row)
    market.insert("bond_valuations", rows)


@pytest.fixture
def client_calls(monkeypatch):
    """Records every client call made by name."""
    log = []

    def watch(owner, name, prefix=""):
        real = getattr(owner, name)

        def wrapper(*args, **kwargs):
            log.append(prefix + name)
            return real(*args, **kwargs)
        monkeypatch.setattr(owner, name, wrapper)
    for name in ("get_trading_dates", "get_next_trading_date", "get_previous_trading_date", "get_valuation",
                 "get_yield_curves", "get_basic_info", "instruments"):
        watch(lumeport.bond, name, "bond.")
    watch(lumeport, "get_trading_dates")
    return log


JAN = [d for d in pd.bdate_range("2024-01-02", "2024-01-31")]


@pytest.fixture
def january(calendars):
    put_curve(calendars, [D("2023-12-29")] + JAN)
    for oid, kw in (("A.IB", {}), ("B.IB", {"ytm0": 0.04, "rating": "AA+", "ttm0": 5.0}),
                    ("C.IB", {"rating": None, "sector": ("政府债券", None)})):
        put_bond(calendars, oid, [D("2023-12-29")] + JAN, **kw)
    return calendars


# ---- module frame ----

def test_module_frame():
    assert campisi.__all__ == ["calc_portfolio_attribution_terms", "daily_campisi_attribution",
                               "multiperiod_campisi_attribution"]
    assert campisi.interp1d is scipy.interpolate.interp1d and campisi.fixedinfo is fixedinfo
    assert campisi._sector_map == {("金融债", "政策性银行普通金融债"): "政策性银行债",
                                   ("金融债", "政策性银行次级金融债"): "政策性银行债"}
    with pytest.raises(TypeError):
        campisi.get_bonds_sector(order_book_ids=["A.IB"])


# ---- valuation preparation ----

@pytest.fixture
def week(market):
    days = ["2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09"]   # Thursday to Tuesday
    market.set_calendar("interbank", days)
    put_curve(market, days)
    put_bond(market, "A.IB", days, **{"2024-01-08": {"accrued_interest_eod": 2.10},
                                      "2024-01-09": {"accrued_interest_eod": 0.05}})
    put_bond(market, "B.IB", days, **{"2024-01-08": {"accrued_interest_eod": 1.0},
                                      "2024-01-09": {"accrued_interest_eod": 1.0}})
    return market


def test_preparation_worked_examples(week):
    bonds = ["A.IB", "B.IB", "NONE.IB"]
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(bonds, "2024-01-05", "2024-01-09")
    later = [D("2024-01-05"), D("2024-01-08"), D("2024-01-09")]
    assert cf.index.names == ["order_book_ids", "date"]
    assert cf.index.tolist() == [(b, d) for b in bonds for d in later]
    assert cf.columns.tolist() == ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod",
                                   "implied_credit_rate", "period_of_repayment", "accrued_interest_change",
                                   "delta_ytm", "previous_dirty_price_eod", "previous_modified_duration",
                                   "static_return"]
    a = cf.loc["A.IB"]
    assert a.loc[D("2024-01-09"), "accrued_interest_change"] == 0.05          # a coupon paid: not -2.05
    assert cf.loc[("B.IB", D("2024-01-09")), "accrued_interest_change"] == 0.0
    assert a.loc[D("2024-01-08"), "static_return"] == pytest.approx(a.loc[D("2024-01-08"), "ytm"] * 3 / 365, rel=1e-15)
    assert a.loc[D("2024-01-09"), "static_return"] == pytest.approx(a.loc[D("2024-01-09"), "ytm"] / 365, rel=1e-15)
    assert a.loc[D("2024-01-08"), "previous_dirty_price_eod"] == a.loc[D("2024-01-05"), "dirty_price_eod"]
    assert a.loc[D("2024-01-08"), "delta_ytm"] == a.loc[D("2024-01-08"), "ytm"] - a.loc[D("2024-01-05"), "ytm"]
    assert cf.loc["NONE.IB"].isna().all().all()
    assert curve.index[0] == D("2024-01-04") and irc.index.tolist() == later
    assert irc.columns.tolist() == ["A.IB", "B.IB"]


@pytest.mark.parametrize("raw, clean", [("AA+(2)", "AA+"), ("(2)", ""), ("A(2)A", "A(2)A"), ("AAA", "AAA"),
                                        (None, None)])
def test_rating_clean_up(week, raw, clean):
    week.insert("bond_valuations", [{"order_book_id": "R.IB", "date": d, "valuation_type": "short", "ytm": 0.03,
                                     "modified_duration": 1.0, "time_to_maturity": 1.0, "implied_credit_rate": raw}
                                    for d in ["2024-01-04", "2024-01-05"]])
    cf, _, _ = campisi.chinafixedinfo_preprocessing(["R.IB"], "2024-01-05", "2024-01-05")
    assert cf["implied_credit_rate"].tolist() == [clean]


def test_treasury_rates_are_scipy_linear_interpolation(sample_store):
    with lumeport.using(sample_store):
        days = lumeport.bond.get_trading_dates("2023-03-01", "2023-03-31")
        curve = fixedinfo.get_treasury_bond_yield(days)   # holds the day the 40-year point is missing
        rng = np.random.default_rng(3)
        maturities = np.concatenate([rng.uniform(0, 55, 40), [-0.5, 0.0, 0.08, 50.0, 60.0, np.nan]])
        ids = [f"{i:03d}.IB" for i in range(len(maturities))]
        frame = pd.DataFrame({"period_of_repayment": np.tile(maturities, len(days))},
                             index=pd.MultiIndex.from_product([days, ids], names=["date", "order_book_id"]))
        frame = frame.swaplevel().sort_index()
        got_curve, rates = campisi.get_yield_curve_data(frame, days)
    pd.testing.assert_frame_equal(got_curve, curve)
    expected = pd.DataFrame(
        [scipy.interpolate.interp1d(curve.columns.to_numpy(), curve.loc[d].to_numpy(), kind="linear",
                                    fill_value="extrapolate")(maturities) for d in pd.to_datetime(days)],
        index=pd.to_datetime(days), columns=pd.Index(ids, name="order_book_id"))
    pd.testing.assert_frame_equal(rates, expected, check_exact=True)


def test_missing_valuation_or_curve_day(week, monkeypatch):
    days = [D("2024-01-04"), D("2024-01-05"), D("2024-01-08")]
    frame = pd.DataFrame({"period_of_repayment": [1.0, 1.0]},
                         index=pd.MultiIndex.from_tuples([("A.IB", days[0]), ("A.IB", days[2])]))
    with pytest.raises(MissingData) as err:
        campisi.get_yield_curve_data(frame, days)
    assert err.value.args == ("中债估值数据", None, [days[1]])
    real = fixedinfo.get_treasury_bond_yield
    monkeypatch.setattr(fixedinfo, "get_treasury_bond_yield", lambda d: real(d).drop(days[0]))
    with pytest.raises(MissingData) as err:
        campisi.get_yield_curve_data(frame, days[:1])
    assert err.value.args == (TREASURY, None, [days[0]])


# ---- downgrade fill ----

def rated(ratings, gap=True):
    days = pd.bdate_range("2024-01-02", periods=len(ratings))
    frame = pd.DataFrame({"ytm": [np.nan if gap and i == 1 else 0.03 for i in range(len(ratings))],
                          "delta_ytm": np.nan, "implied_credit_rate": pd.Series(ratings, dtype=object).values},
                         index=pd.MultiIndex.from_product([["X.IB"], days], names=["order_book_id", "date"]))
    return frame


@pytest.mark.parametrize("ratings, gap, downgraded, filled", [
    (["AAA", "AA", "AAA"], True, True, ["AAA", "AA", "AAA"]),
    (["AA", "AAA", "AA+"], True, False, ["AA", "AAA", "AA+"]),
    (["无评级", None, "AAA"], True, True, ["无评级", "无评级", "AAA"]),
    ([None, "AA", None], True, False, ["AA", "AA", "AA"]),
    ([None, None, None], True, False, [None, None, None]),
    (["AAA", None, "AA"], False, False, ["AAA", None, "AA"]),   # no gap: ratings not filled
])
def test_downgrade_fill(ratings, gap, downgraded, filled):
    frame = rated(ratings, gap)
    out = campisi.downgrade_fillna(frame, ["ytm"])
    assert out is frame
    assert frame["implied_credit_rate"].tolist() == filled
    assert (frame["delta_ytm"] == 0).all() == downgraded
    assert frame["ytm"].isna().any() == (gap and not downgraded)


def test_only_rating_c_is_zeroed():
    frame = rated(["C", "CC", "C"], gap=False)
    frame["delta_ytm"] = 0.5
    campisi.downgrade_fillna(frame, ["ytm"])
    assert frame["ytm"].tolist() == [0.0, 0.03, 0.0] and (frame["delta_ytm"] == 0.5).all()


# ---- per-bond terms ----

def test_bond_terms_identities_and_a_parallel_move(sample_store):
    with lumeport.using(sample_store):
        ids = ["200006.IB", "1980321.IB", "2180333.IB", "102101234.IB"]
        cf, curve, irc = campisi.chinafixedinfo_preprocessing(ids, "2023-06-01", "2024-09-30")
        t = campisi.calc_attribution_terms(cf, curve, irc)
    assert list(t) == TERMS
    pd.testing.assert_frame_equal(t["premium_discount_return"] + t["coupon_return"], t["income_return"])
    pd.testing.assert_frame_equal(t["shift_return"] + t["twist_return"], t["yield_curve_return"])
    d = cf["previous_modified_duration"].unstack(0).iloc[1:]
    dy = cf["delta_ytm"].unstack(0).iloc[1:]
    r = irc.iloc[1:].reindex(index=d.index, columns=d.columns)
    both = (t["yield_curve_return"] + t["spread_return"]).where(d.notna() & dy.notna() & r.notna())
    np.testing.assert_allclose(both.stack(), (-d * dy).where(r.notna()).stack(), atol=1e-15)
    # A whole curve moving by c with R = c leaves no twist.
    one = cf.loc[["200006.IB"]].iloc[:3]
    flat = pd.DataFrame({1.0: [0.02, 0.021, 0.023], 5.0: [0.03, 0.031, 0.033]}, index=one.index.get_level_values(1))
    flat = pd.concat([flat.iloc[:1].rename(index=lambda d: d - pd.Timedelta(days=1)), flat])
    r = pd.DataFrame({"200006.IB": [np.nan, 0.001, 0.002]}, index=flat.index[1:])
    t = campisi.calc_attribution_terms(one, flat, r)
    assert t["twist_return"].iloc[:, 0].tolist() == pytest.approx([0.0, 0.0], abs=1e-15)


# ---- bond types ----

@pytest.mark.parametrize("s1, s2, label", [
    ("政府债券", "国债", "国债"), ("政府债券", None, None),
    ("金融债", "政策性银行普通金融债", "政策性银行债"), ("金融债", "政策性银行次级金融债", "政策性银行债"),
    ("金融债", "商业银行普通债", "金融债"), ("金融债", None, "金融债"),
    ("企业债", "政策性银行普通金融债", "企业债"), (None, "项目收益票据", None),
])
def test_bond_types(market, s1, s2, label):
    market.insert("bond_info", [{"order_book_id": "X.IB", "sector1": s1, "sector2": s2},
                                {"order_book_id": "Y.IB", "sector1": "公司债"}])
    got = campisi.get_bonds_sector(["X.IB", "Z.IB", "X.IB"])
    assert got.index.tolist() == ["X.IB", "Z.IB", "X.IB"] and got.dtype == object
    assert [None if pd.isna(v) else v for v in got] == [label, None, label]


def test_bond_types_without_client_data(market):
    assert campisi.get_bonds_sector(["X.IB"]).isna().all()


# ---- portfolio terms and buckets ----

def weights(rows, columns=("A.IB", "B.IB", "C.IB")):
    return pd.DataFrame([r for _, r in rows], index=pd.DatetimeIndex([D(d) for d, _ in rows]), columns=list(columns))


def test_one_holding_row(january):
    w = weights([("2024-01-10", [0.5, 0.3, 0.2])])
    terms, buckets = campisi.calc_portfolio_attribution_terms(w)
    assert terms.index.tolist() == [D("2024-01-11")] and terms.columns.tolist() == TERMS
    assert list(buckets) == BUCKETS
    for frame in buckets.values():
        assert frame.index.tolist() == [D("2024-01-11")]
    assert buckets["implied_rate_weight"].iloc[0].to_dict() == {"AA+": 0.3, "AAA": 0.5, "other": 0.2}
    assert buckets["sector_weight"].columns.tolist() == ["企业债", "其他"]


def test_portfolio_terms_weights_and_bucket_renormalisation(january, client_calls):
    w = weights([("2024-01-09", [0.2, 0.6, 0.0]), ("2024-01-10", [0.6, 0.2, np.nan])])
    before = w.copy()
    terms, buckets = campisi.calc_portfolio_attribution_terms(w)
    pd.testing.assert_frame_equal(w, before)                        # the caller's frame is left alone
    assert client_calls.count("bond.get_next_trading_date") == 1 and "get_trading_dates" not in client_calls
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(list(w.columns), D("2024-01-09"), D("2024-01-11"))
    bond = campisi.calc_attribution_terms(cf, curve, irc)
    rd = [D("2024-01-10"), D("2024-01-11")]
    assert terms.index.tolist() == rd
    shifted = w.set_axis(rd, axis=0)
    for term in TERMS:
        np.testing.assert_allclose(terms[term], (shifted * bond[term].loc[rd]).sum(axis=1), rtol=1e-13)
    # Everything in one bond-type bucket: weights renormalise within it.
    sec = buckets["sector_spread_return"]
    share = shifted[["A.IB", "B.IB"]].div(shifted[["A.IB", "B.IB"]].sum(axis=1), axis=0)
    np.testing.assert_allclose(sec["企业债"], (share * bond["spread_return"].loc[rd, ["A.IB", "B.IB"]]).sum(axis=1),
                               rtol=1e-13)
    for kind in ("implied_rate", "sector"):
        spread = (buckets[f"{kind}_weight"] * buckets[f"{kind}_spread_return"]).sum(axis=1)
        np.testing.assert_allclose(spread, terms["spread_return"], rtol=1e-12, atol=1e-18)
    # C.IB weighs 0 and then nothing: its buckets are 0.
    assert (buckets["implied_rate_weight"]["other"] == 0).all()
    assert (buckets["sector_modified_duration"]["其他"] == 0).all()


def test_rating_change_moves_bucket_on_the_new_date(calendars):
    put_curve(calendars, [D("2023-12-29")] + JAN)
    put_bond(calendars, "A.IB", [D("2023-12-29")] + JAN, **{str(d.date()): {"implied_credit_rate": "AA+"}
                                                            for d in JAN if d >= D("2024-01-11")})
    w = pd.DataFrame({"A.IB": [1.0, 1.0]}, index=[D("2024-01-09"), D("2024-01-10")])
    _, buckets = campisi.calc_portfolio_attribution_terms(w)
    got = buckets["implied_rate_weight"]
    assert got.columns.tolist() == ["AAA", "AA+"]
    assert got.to_dict("list") == {"AAA": [1.0, 0.0], "AA+": [0.0, 1.0]}


@pytest.mark.parametrize("layout", [
    lambda w: pd.DataFrame(w.to_numpy(), index=w.index, columns=w.columns),
    lambda w: pd.DataFrame({c: w[c].to_numpy() for c in w.columns}, index=w.index),
    lambda w: pd.concat([w, w.add_suffix("x")], axis=1).iloc[:, :3],
    lambda w: w.astype({"B.IB": np.float32}),
    lambda w: w.astype(np.int64),
], ids=["cells by date", "cells by bond", "a view of a wider block", "mixed float kinds", "integers"])
def test_weights_in_any_layout_give_the_same_terms(january, layout):
    w = weights([("2024-01-09", [2.0, 1.0, 0.0]), ("2024-01-10", [1.0, 0.0, 3.0]), ("2024-01-11", [0.0, 4.0, 1.0])])
    want = campisi.calc_portfolio_attribution_terms(w)
    got = campisi.calc_portfolio_attribution_terms(layout(w))
    pd.testing.assert_frame_equal(got[0], want[0], check_exact=True)
    for key in BUCKETS:
        pd.testing.assert_frame_equal(got[1][key], want[1][key], check_exact=True)


def test_the_valuations_read_are_left_as_they_were(calendars, monkeypatch):
    # A rating C zeroes a day's data and a downgraded bond's gap reads 0: both are
    # written on the model's own copy, never on the frame the valuations came in.
    days = [D("2023-12-29")] + JAN
    put_curve(calendars, days)
    put_bond(calendars, "A.IB", days, **{"2024-01-10": {"implied_credit_rate": "C"}})
    put_bond(calendars, "B.IB", days, rating="AA+", **{"2024-01-12": {"implied_credit_rate": "AA", "ytm": np.nan,
                                                                     "modified_duration": np.nan}})
    fetched, real = [], fixedinfo.get_chinabond_valuation

    def kept(*args):
        frame = real(*args)
        fetched.append((frame, frame.copy()))
        return frame
    monkeypatch.setattr(fixedinfo, "get_chinabond_valuation", kept)
    w = weights([("2024-01-09", [0.5, 0.5]), ("2024-01-10", [0.5, 0.5]), ("2024-01-11", [0.5, 0.5])],
                columns=("A.IB", "B.IB"))
    campisi.calc_portfolio_attribution_terms(w)
    [(frame, before)] = fetched
    pd.testing.assert_frame_equal(frame, before, check_exact=True)


def test_unknown_bonds(january):
    w = weights([("2024-01-10", [0.5, 0.5])], columns=("A.IB", "ZZ.IB"))
    with data_warning("^calc_portfolio_attribution_terms: argument 'portfolio_weight': no ChinaBond valuations for "
                      "'ZZ.IB' on 2024-01-11; their Campisi terms are 0.0 there"):
        terms, buckets = campisi.calc_portfolio_attribution_terms(w)
    alone, _ = campisi.calc_portfolio_attribution_terms(w[["A.IB"]])
    pd.testing.assert_frame_equal(terms, alone)
    assert buckets["implied_rate_weight"].iloc[0].to_dict() == {"AAA": 0.5, "other": 0.5}
    assert buckets["sector_weight"].iloc[0].to_dict() == {"企业债": 0.5, "其他": 0.5}
    with pytest.raises(MissingData) as err:
        campisi.calc_portfolio_attribution_terms(w[["ZZ.IB"]])
    assert err.value.label == "估值数据"


def test_empty_weights_fail():
    with pytest.raises(ValueError, match="^Argument 'portfolio_weight' is empty"):
        campisi.calc_portfolio_attribution_terms(pd.DataFrame(columns=["A.IB"], dtype=float))


@pytest.mark.parametrize("kept", [TERMS[:-1], []], ids=["no spread_return", "no terms"])
def test_terms_without_spread_return_fail_with_its_key(january, monkeypatch, kept):
    real = campisi.calc_attribution_terms
    monkeypatch.setattr(campisi, "calc_attribution_terms", lambda *a: {k: v for k, v in real(*a).items() if k in kept})
    with pytest.raises(KeyError, match="spread_return"):
        campisi.calc_portfolio_attribution_terms(weights([("2024-01-10", [0.5, 0.3, 0.2])]))


# The calendars fixture: the interbank market also trades Sunday 2024-02-04 (M).
FEB = list(pd.bdate_range("2024-01-29", "2024-02-08"))


@pytest.fixture
def february(calendars):
    days = sorted(FEB + [D("2024-02-04")])
    put_curve(calendars, days)
    put_bond(calendars, "A.IB", days)
    put_bond(calendars, "B.IB", days, ytm0=0.04, step=0.003, rating="AA")
    return calendars


@pytest.mark.parametrize("make_up_day", [False, True], ids=["identical calendars", "make-up day M"])
def test_make_up_day_inside_the_period_is_folded(february, client_calls, make_up_day):
    if not make_up_day:
        february.set_calendar("interbank", lumeport.get_trading_dates("2024-01-01", "2024-03-31"))
    holding = [D("2024-01-31"), D("2024-02-01"), D("2024-02-02"), D("2024-02-05")]
    w = pd.DataFrame({"A.IB": [0.5, 0.4, 0.3, 0.6], "B.IB": [0.5, 0.6, 0.7, 0.4]}, index=holding)
    client_calls.clear()
    terms, buckets = campisi.calc_portfolio_attribution_terms(w)
    rd = holding[1:] + [D("2024-02-06")]
    assert terms.index.tolist() == rd
    for frame in buckets.values():
        assert frame.index.tolist() == rd
    calendar_calls = [c for c in client_calls if c in ("get_trading_dates", "bond.get_trading_dates")]
    # The interbank calendar of the span asked once; a make-up day asks both calendars of the rest.
    assert calendar_calls == ["bond.get_trading_dates"] + (["bond.get_trading_dates", "get_trading_dates"]
                                                           if make_up_day else [])
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(["A.IB", "B.IB"], holding[0], rd[-1])
    bond = campisi.calc_attribution_terms(cf, curve, irc)
    days = [D("2024-02-04"), D("2024-02-05")] if make_up_day else [D("2024-02-05")]
    for term in TERMS:
        expected = (w.loc[D("2024-02-02")] * bond[term].loc[days].sum()).sum()
        assert terms.loc[D("2024-02-05"), term] == pytest.approx(expected, rel=1e-12, abs=1e-18)
    spread = (buckets["implied_rate_weight"] * buckets["implied_rate_spread_return"]).sum(axis=1)
    np.testing.assert_allclose(spread, terms["spread_return"], rtol=1e-12, atol=1e-18)


def test_a_skipped_exchange_day_stays_a_row_of_zero(february):
    holding = [D("2024-01-31"), D("2024-02-01"), D("2024-02-05")]
    w = pd.DataFrame({"A.IB": [0.5, 0.4, 0.6], "B.IB": [0.5, 0.6, 0.4]}, index=holding)
    terms, buckets = campisi.calc_portfolio_attribution_terms(w)
    assert terms.index.tolist() == [D("2024-02-01"), D("2024-02-02"), D("2024-02-05"), D("2024-02-06")]
    assert (terms.loc[D("2024-02-02")] == 0).all()
    assert buckets["sector_weight"].index.tolist() == [D("2024-02-01"), D("2024-02-05"), D("2024-02-06")]
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(["A.IB", "B.IB"], holding[0], D("2024-02-06"))
    bond = campisi.calc_attribution_terms(cf, curve, irc)
    expected = (w.loc[D("2024-02-01")] * bond["income_return"].loc[[D("2024-02-04"), D("2024-02-05")]].sum()).sum()
    assert terms.loc[D("2024-02-05"), "income_return"] == pytest.approx(expected, rel=1e-12)


def test_make_up_day_just_before_the_last_return_date(february):
    holding = [D("2024-01-31"), D("2024-02-01"), D("2024-02-02")]
    w = pd.DataFrame({"A.IB": [0.5, 0.4, 0.3], "B.IB": [0.5, 0.6, 0.7]}, index=holding)
    terms, _ = campisi.calc_portfolio_attribution_terms(w, last_return_date=D("2024-02-05"))
    assert terms.index.tolist() == [D("2024-02-01"), D("2024-02-02"), D("2024-02-05")]
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(["A.IB", "B.IB"], holding[0], D("2024-02-05"))
    bond = campisi.calc_attribution_terms(cf, curve, irc)
    expected = (w.loc[D("2024-02-02")] * bond["spread_return"].loc[[D("2024-02-04"), D("2024-02-05")]].sum()).sum()
    assert terms.loc[D("2024-02-05"), "spread_return"] == pytest.approx(expected, rel=1e-12)
    default, _ = campisi.calc_portfolio_attribution_terms(w)
    assert default.index[-1] == D("2024-02-04")


# ---- daily and multi-period attribution ----

def side(dates, spread_rows=None):
    terms = pd.DataFrame(0.0, index=dates, columns=TERMS)
    if spread_rows is not None:
        terms["spread_return"] = spread_rows
    return terms


def test_daily_attribution_leaves_the_callers_terms_as_given():
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    p, b = side(dates), side(dates)
    p["income_return"] = [0.001, 0.002]
    given_p, given_b = p.copy(), b.copy()
    hr = pd.Series([0.01, 0.02], index=dates)
    out = campisi.daily_campisi_attribution(hr, p, hr.iloc[:1], b)
    assert list(out) == ["portfolio", "benchmark"]
    assert out["portfolio"].columns.tolist() == TERMS + ["total", "residual"]
    assert out["portfolio"]["residual"].tolist() == pytest.approx([0.009, 0.018])
    assert np.isnan(out["benchmark"].loc[dates[1], "total"]) and np.isnan(out["benchmark"].loc[dates[1], "residual"])
    pd.testing.assert_frame_equal(p, given_p)
    pd.testing.assert_frame_equal(b, given_b)


DAILY_ARGS = ["portfolio_holding_return", "portfolio_attribution_terms", "benchmark_holding_return",
              "benchmark_attribution_terms"]


def daily_args(dates):
    p = side(dates)
    p["income_return"] = [0.001, 0.002]
    hr = pd.Series([0.01, 0.02], index=dates)
    return dict(zip(DAILY_ARGS, [hr, p, hr * 0.5, side(dates)]))


def with_cell(value, cell):
    """The argument with its second date's value (the income return of a frame) replaced."""
    changed = value.astype(object)
    if isinstance(changed, pd.DataFrame):
        changed.iloc[1, 0] = cell
    else:
        changed.iloc[1] = cell
    return changed


@pytest.mark.parametrize("arg", DAILY_ARGS)
@pytest.mark.parametrize("cell, error, words", [
    (None, ValueError, "holds a missing value"),
    ("0.01", TypeError, "holds values that are not numbers"),
], ids=["None", "a text"])
def test_daily_attribution_reads_its_numbers(arg, cell, error, words):
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    args = daily_args(dates)
    campisi.daily_campisi_attribution(**args)
    args[arg] = with_cell(args[arg], cell)
    with pytest.raises(error, match=f"Argument '{arg}'.*{words}"):
        campisi.daily_campisi_attribution(**args)


def buckets_of(weight, duration, spread, dates):
    frame = lambda label, v: pd.DataFrame({label: v}, index=dates)  # noqa: E731
    return {"implied_rate_modified_duration": frame("AA", duration), "implied_rate_weight": frame("AA", weight),
            "implied_rate_spread_return": frame("AA", spread), "sector_modified_duration": frame("金融债", duration),
            "sector_weight": frame("金融债", weight), "sector_spread_return": frame("金融债", spread)}


def test_multiperiod_worked_examples(monkeypatch):
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    hp, hb = pd.Series([0.01, 0.02], index=dates), pd.Series([0.0, 0.0], index=dates)
    terms = campisi.daily_campisi_attribution(hp, side(dates), hb, side(dates))
    p = buckets_of([0.6, 0.6], [2.0, 3.0], [0.002, 0.002], dates)
    b = buckets_of([1.0, 1.0], [2.0, 2.0], [0.001, 0.001], dates)
    b["sector_weight"]["国债"] = 0.0   # a bond type only the benchmark has
    b["sector_modified_duration"]["国债"] = 4.0
    calls = []
    real = campisi.calc_tiltpick_attribution
    monkeypatch.setattr(campisi, "calc_tiltpick_attribution",
                        lambda *a: calls.append(a[0].columns.tolist()) or real(*a))
    overall, spread = campisi.multiperiod_campisi_attribution(hp, hb, terms, p, b)
    assert calls == [["金融债"], ["AA"]]   # bond types first, then ratings
    assert overall.loc["total", "portfolio"] == pytest.approx(0.0302, rel=1e-12)
    assert overall.index.tolist() == TERMS + ["total", "residual", "allocation_return", "selection_return"]
    assert overall.columns.tolist() == ["portfolio", "benchmark", "active"]
    assert overall.loc[["allocation_return", "selection_return"], ["portfolio", "benchmark"]].isna().all().all()
    rate = spread["implied_rate"]
    assert rate.loc["AA", ["portfolio_modified_duration", "benchmark_modified_duration",
                           "active_modified_duration"]].tolist() == pytest.approx([1.5, 2.0, -0.5])
    assert rate.index.tolist() == ["AA", "total"] and spread["sector"].index.tolist() == ["金融债", "国债", "total"]
    assert spread["sector"].loc["国债", "portfolio_modified_duration"] == 0.0
    assert overall.loc["allocation_return", "active"] == rate.loc["total", "allocation_return"]
    assert overall.loc["selection_return", "active"] == rate.loc["total", "selection_return"]


def test_one_day_allocation_and_selection():
    dates = pd.DatetimeIndex([D("2024-01-02")])
    one = pd.Series([1.0], index=dates)
    terms = {"portfolio": side(dates), "benchmark": side(dates)}
    overall, spread = campisi.multiperiod_campisi_attribution(
        None, None, terms, buckets_of([0.6], [1.0], [0.002], dates), buckets_of([0.5], [1.0], [0.001], dates),
        portfolio_linking=one, benchmark_linking=one)
    row = spread["implied_rate"].loc["AA"]
    assert [row["allocation_return"], row["selection_return"], row["spread_return"]] == pytest.approx(
        [0.0001, 0.0006, 0.0007], rel=1e-12)


def test_misaligned_linking_fails():
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    terms = {"portfolio": side(dates), "benchmark": side(dates)}
    with pytest.raises(ValueError):
        campisi.multiperiod_campisi_attribution(pd.Series([0.01], index=dates[:1]), pd.Series(0.0, index=dates),
                                                terms, buckets_of([1, 1], [1, 1], [0, 0], dates),
                                                buckets_of([1, 1], [1, 1], [0, 0], dates))


def multiperiod_args(dates):
    hp, hb = pd.Series([0.01, 0.02], index=dates), pd.Series([0.0, 0.001], index=dates)
    return dict(portfolio_holding_return=hp, benchmark_holding_return=hb,
                attribution_terms_dict=campisi.daily_campisi_attribution(hp, side(dates), hb, side(dates)),
                portfolio_tiltpick_dict=buckets_of([0.6, 0.6], [2.0, 3.0], [0.002, 0.002], dates),
                benchmark_tiltpick_dict=buckets_of([1.0, 1.0], [2.0, 2.0], [0.001, 0.001], dates))


@pytest.mark.parametrize("arg", ["portfolio_holding_return", "benchmark_holding_return"])
@pytest.mark.parametrize("cell, words", [
    (np.nan, r"holds a missing value \(NaN\) at 2024-01-03"),
    (None, r"holds a missing value \(NaN\) at 2024-01-03"),
    (pd.NA, r"holds a missing value \(NaN\) at 2024-01-03"),
    (np.inf, r"holds an infinite value \(inf\) at 2024-01-03"),
], ids=["NaN", "None", "pd.NA", "inf"])
def test_multiperiod_attribution_reads_the_holding_returns_it_links(arg, cell, words):
    """Linked here when no coefficients are given: read as a side's holding
    return is, under the caller's name (not linking_coef's)."""
    args = multiperiod_args(pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")]))
    assert data_warnings_of(lambda: campisi.multiperiod_campisi_attribution(**args)) == []
    args[arg] = with_cell(args[arg], cell)
    with pytest.raises(ValueError, match=rf"^Argument '{arg}' {words}"):
        campisi.multiperiod_campisi_attribution(**args)


@pytest.mark.parametrize("side_name", ["portfolio_tiltpick_dict", "benchmark_tiltpick_dict"])
def test_multiperiod_attribution_reads_the_buckets_as_the_split_does(side_name):
    """A missing bucket value is the split's to read (a missing term); an
    infinite one is refused under the caller's bucket, not the split's names."""
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    args = multiperiod_args(dates)
    args[side_name]["sector_spread_return"].iloc[1, 0] = np.nan
    assert data_warnings_of(lambda: campisi.multiperiod_campisi_attribution(**args)) == []
    args[side_name]["sector_spread_return"].iloc[1, 0] = np.inf
    with pytest.raises(ValueError, match=rf"^Argument '{side_name}\['sector_spread_return'\]' holds an infinite "
                                         r"value \(inf\) at 2024-01-03"):
        campisi.multiperiod_campisi_attribution(**args)


# ---- bond report ----

def test_bond_report(market, client_calls):
    ids = [f"{i:02d}.IB" for i in range(25)]
    market.insert("bond_info", [{"order_book_id": i, "abbrev_symbol": "债" + i[:2]} for i in ids])
    dates = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03")])
    w = pd.DataFrame([[i / 100 for i in range(25)], [i / 100 for i in range(25)]], index=dates, columns=ids)
    w.iloc[1, 24] = np.nan
    cf = pd.DataFrame({"modified_duration": np.arange(50.0)},
                      index=pd.MultiIndex.from_product([ids, dates], names=["order_book_ids", "date"]))
    ratings = pd.DataFrame("AAA", index=dates, columns=ids)
    ratings.iloc[1, 23] = None
    ratings.iloc[0, 23] = "AA"
    sectors = pd.Series("金融债", index=ids)
    report = campisi.get_individual_bond_report(w, cf, ratings, sectors)
    assert report.columns.tolist() == ["averaged_weight", "averaged_modified_duration", "implied_rate", "sector",
                                       "symbol_abbreviation"]
    assert report.index.tolist() == ids[::-1][:20] and client_calls.count("bond.instruments") == 20
    assert report.loc["24.IB"].tolist() == [0.24, 48.5, "AAA", "金融债", "债24"]
    assert report.loc["23.IB", "implied_rate"] == "AA"
    with pytest.raises(AttributeError):   # an unknown bond has no short name
        campisi.get_individual_bond_report(w.rename(columns={"24.IB": "XX.IB"}), cf, ratings, sectors)
    with pytest.raises(TypeError, match=r"Argument 'portfolio_weight' must hold ids as str \(got int 24"):
        campisi.get_individual_bond_report(w.rename(columns={"24.IB": 24}), cf, ratings, sectors)


# ---- the sample market ----

def test_sixty_bonds_over_a_year_leave_under_one_basis_point(sample_store):
    start, end = D("2023-07-03"), D("2024-06-28")
    with lumeport.using(sample_store):
        rows = sample_store.select("bond_valuations", where={"valuation_type": "short"},
                                   columns=["order_book_id", "date"])
        life = rows.groupby("order_book_id")["date"].agg(["min", "max"])
        alive = life[(life["min"] < start - pd.Timedelta(days=10)) & (life["max"] > end + pd.Timedelta(days=10))]
        ids = sorted(alive.index)[:60]
        assert len(ids) == 60
        dates = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))    # make-up days lie between them
        holding = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(dates[0])]).append(dates[:-1])
        w = pd.DataFrame(np.random.default_rng(1).uniform(0.5, 1.5, (len(holding), 60)), index=holding, columns=ids)
        w = w.div(w.sum(axis=1), axis=0)
        p_terms, p_buckets = campisi.calc_portfolio_attribution_terms(w, last_return_date=dates[-1])
        returns = gainfeed.get_bond_daily_returns(ids, dates)
        # Bond by bond on every interbank day: what the terms leave is under 1 bp
        # but on a few exercise dates, where the valuation's horizon moves.
        bond = campisi.calc_attribution_terms(*campisi.chinafixedinfo_preprocessing(ids, holding[0], dates[-1]))
        bond_returns = gainfeed.get_bond_daily_returns(ids, bond["income_return"].index)
    left = bond_returns - bond["income_return"] - bond["yield_curve_return"] - bond["spread_return"]
    assert (left.abs().stack() < 1e-4).mean() > 0.999
    holding_return = (w.set_axis(dates, axis=0) * returns).sum(axis=1)
    b_terms = pd.DataFrame(0.0, index=dates, columns=TERMS)
    daily = campisi.daily_campisi_attribution(holding_return, p_terms, holding_return * 0, b_terms)
    p = daily["portfolio"]
    assert p.index.equals(dates)
    assert p["residual"].abs().mean() < 1e-4
    np.testing.assert_allclose(p["income_return"] + p["yield_curve_return"] + p["spread_return"] + p["residual"],
                               holding_return, atol=1e-15)
    overall, spread = campisi.multiperiod_campisi_attribution(holding_return, holding_return * 0, daily, p_buckets,
                                                              {k: v * 0 for k, v in p_buckets.items()})
    assert overall.loc["total", "portfolio"] == pytest.approx((1 + holding_return).prod() - 1, rel=1e-12)
    assert spread["sector"].loc["total", "portfolio_modified_duration"] > 0


# ---- input out of order, repeated or malformed ----

def shuffled(w):
    return w.iloc[::-1]


def repeated_date(w):
    return pd.concat([w.iloc[:1], w])


def repeated_bond(w):
    return pd.concat([w, w[["A.IB"]]], axis=1)


@pytest.mark.parametrize("change, error, text", [
    (shuffled, ValueError, "Argument 'portfolio_weight' must be in ascending order"),
    (repeated_date, ValueError, "Argument 'portfolio_weight' must be in ascending order"),
    (repeated_bond, ValueError, "Argument 'portfolio_weight' holds a bond in two columns"),
    (lambda w: w["A.IB"], TypeError, "Argument 'portfolio_weight' must be a pandas DataFrame"),
    (lambda w: w.astype(str), TypeError, "Argument 'portfolio_weight' holds values that are not numbers"),
    (lambda w: w.rename(columns={"C.IB": 7}), TypeError, r"Argument 'portfolio_weight' must hold ids as str \(got int 7"),
], ids=["descending dates", "a date twice", "a bond twice", "a series", "texts", "a bond that is no text"])
def test_portfolio_weights_out_of_order_or_repeated_are_refused_by_name(january, change, error, text):
    w = weights([("2024-01-09", [0.2, 0.6, 0.2]), ("2024-01-10", [0.6, 0.2, 0.2]), ("2024-01-11", [0.5, 0.5, 0.0])])
    with pytest.raises(error, match=text):
        campisi.calc_portfolio_attribution_terms(change(w))


def test_stages_refuse_dates_out_of_order_and_repeated_rows_by_name(january):
    cf, curve, irc = campisi.chinafixedinfo_preprocessing(["A.IB", "B.IB"], D("2024-01-09"), D("2024-01-12"))
    with pytest.raises(ValueError, match="Argument 'yield_curve_df' must be in ascending order"):
        campisi.calc_attribution_terms(cf, curve.iloc[::-1], irc)
    with pytest.raises(ValueError, match="Argument 'chinafixedinfo' holds a bond twice on one date"):
        campisi.calc_attribution_terms(pd.concat([cf, cf.iloc[:1]]), curve, irc)
    days = list(curve.index)
    with pytest.raises(ValueError, match="Argument 'trading_dates' must be in ascending order"):
        campisi.get_yield_curve_data(cf.rename_axis(["order_book_id", "date"]), days[::-1])


def test_downgrade_fill_of_unknown_columns_adds_none_and_stays_linear():
    frame = rated(["AAA", "AA", "AAA"])
    before = frame.copy()
    many = ["ytm"] + [f"X{i}" for i in range(3000)]
    with pytest.raises(KeyError, match="Argument 'data_list' names columns that 'chinafixedinfo' lacks"):
        campisi.downgrade_fillna(frame, many)
    pd.testing.assert_frame_equal(frame, before)
    with pytest.raises(TypeError, match="data_list"):
        campisi.downgrade_fillna(frame, "ytm")


# A replaced stage is called with frames, as its caller would call it; the
# result is the one the module's own stages give.
@pytest.mark.parametrize("stage", ["downgrade_fillna", "get_yield_curve_data", "chinafixedinfo_preprocessing",
                                   "calc_attribution_terms"])
def test_a_replaced_stage_is_heard_and_gives_the_same_result(sample_store, monkeypatch, stage):
    with lumeport.using(sample_store):
        # More bonds than the native terms work out at a time, in no sorted order; 012283456.IB
        # matures on 10 July, its payments booked after its last valuation.
        ids = ["200006.IB", "1980321.IB", "2180333.IB", "102101234.IB", "NONE.IB", "190221.IB", "102280000.IB",
               "170018.IB", "012380789.IB", "1880190.IB", "102100456.IB", "180004.IB", "190010.IB",
               "012283456.IB"]
        holding = pd.DatetimeIndex(lumeport.bond.get_trading_dates("2023-06-01", "2023-09-29"))
        w = pd.DataFrame(np.random.default_rng(5).uniform(0, 1, (len(holding), len(ids))), index=holding,
                         columns=ids)
        # An id the client does not know, and the paper held after its payments.
        with data_warning("no ChinaBond valuations for 'NONE.IB', '012283456.IB' on 85 dates"):
            own = campisi.calc_portfolio_attribution_terms(w)
        prepared = campisi.chinafixedinfo_preprocessing(ids, holding[0], holding[-1])
        real, seen = getattr(campisi, stage), []

        def replaced(*args):
            seen.append([type(a).__name__ for a in args])
            return real(*args)
        monkeypatch.setattr(campisi, stage, replaced)
        with data_warning("no ChinaBond valuations for 'NONE.IB', '012283456.IB' on 85 dates"):
            got = campisi.calc_portfolio_attribution_terms(w)
        again = campisi.chinafixedinfo_preprocessing(ids, holding[0], holding[-1])
    assert seen[0] == (["list", "Timestamp", "Timestamp"] if stage == "chinafixedinfo_preprocessing"
                       else ["DataFrame"] + seen[0][1:])
    pd.testing.assert_frame_equal(got[0], own[0], check_exact=True)
    for key in BUCKETS:
        pd.testing.assert_frame_equal(got[1][key], own[1][key], check_exact=True)
    for a, b in zip(again, prepared):
        pd.testing.assert_frame_equal(a, b, check_exact=True)


@pytest.mark.parametrize("name, signature", [
    ("downgrade_fillna", "(chinafixedinfo, data_list)"),
    ("get_yield_curve_data", "(chinafixedinfo, trading_dates)"),
    ("chinafixedinfo_preprocessing", "(bond_list, start_date, end_date)"),
    ("calc_attribution_terms", "(chinafixedinfo, yield_curve_df, interest_rate_change_df)"),
    ("get_individual_bond_report", "(portfolio_weight, chinafixedinfo, implied_credit_rate_df, level_1_sector)"),
    ("get_bonds_sector", "(order_book_ids, /)"),
    ("calc_portfolio_attribution_terms", "(portfolio_weight, /, *, last_return_date=None)"),
    ("daily_campisi_attribution", "(portfolio_holding_return, portfolio_attribution_terms, "
                                  "benchmark_holding_return, benchmark_attribution_terms)"),
    ("multiperiod_campisi_attribution", "(portfolio_holding_return, benchmark_holding_return, "
                                        "attribution_terms_dict, portfolio_tiltpick_dict, benchmark_tiltpick_dict, "
                                        "portfolio_linking=None, benchmark_linking=None)"),
])
def test_help_shows_the_signature_and_a_text(name, signature):
    import inspect
    function = getattr(campisi, name)
    assert str(inspect.signature(function)) == signature
    assert "Returns:" in function.__doc__ and "\n--\n" not in function.__doc__
