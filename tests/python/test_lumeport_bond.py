"""Call shapes of the client's bond namespace, on a small market in either store."""

import numpy as np
import pandas as pd
import pytest

import lumeport

bond = lumeport.bond
IB, SH, SZ = "200006.IB", "019640.XSHG", "163567.XSHG"   # SH is IB's exchange twin; SZ trades only there
TREASURY = "中债国债收益率曲线"
AAA = "中债企业债收益率曲线(AAA)"


@pytest.fixture
def bonds(market, either_store):
    market.insert("bond_info", [
        {"order_book_id": IB, "abbrev_symbol": "20附息国债06", "sector1": "政府债券", "sector2": "国债",
         "coupon_frequency": 1.0, "coupon_rate": 0.0268, "value_date": "2020-05-21",
         "maturity_date": "2030-05-21", "maturity_year": 10.0, "exchange": "interbank", "interbank_code": IB},
        {"order_book_id": SH, "abbrev_symbol": "20附息国债06", "sector1": "政府债券", "sector2": "国债",
         "coupon_frequency": 1.0, "coupon_rate": 0.0268, "value_date": "2020-05-21",
         "maturity_date": "2030-05-21", "maturity_year": 10.0, "exchange": "XSHG", "interbank_code": IB},
        {"order_book_id": SZ, "abbrev_symbol": "20华远01", "sector1": "公司债", "sector2": None,
         "coupon_frequency": 1.0, "coupon_rate": 0.038, "value_date": "2020-06-15",
         "maturity_date": "2025-06-15", "maturity_year": 5.0, "exchange": "XSHG"},
    ])
    day = lambda d, t="short", **v: {"order_book_id": v.pop("oid", IB), "date": d, "valuation_type": t, **v}  # noqa
    market.insert("bond_valuations", [
        day("2024-01-02", ytm=0.0250, dirty_price_eod=101.0, curve_name=TREASURY),
        day("2024-01-03", ytm=0.0251, dirty_price_eod=101.1, curve_name=TREASURY),
        day("2024-01-03", ytm=0.0999, dirty_price_eod=99.0, curve_name=TREASURY),   # repeated, stale
        day("2024-01-04", ytm=0.0252, dirty_price_eod=101.2, curve_name=TREASURY),
        day("2024-01-03", oid=SZ, ytm=0.031, dirty_price_eod=100.5, curve_name=AAA, implied_credit_rate="AAA"),
        day("2024-01-02", oid=SZ, ytm=0.030, dirty_price_eod=100.4, curve_name=AAA, implied_credit_rate="AAA"),
        day("2024-01-02", "long", oid=SZ, ytm=0.033, time_to_maturity=1.45),
    ])
    market.insert("bond_exposures", [{"order_book_id": IB, "date": "2024-01-02", "valuation_type": "short",
                                      "krd_7y": 5.1, "effective_convexity": 40.0}])
    market.insert("bond_curve_names", [{"curve_id": 1, "curve_name": TREASURY, "curve_type": "yield_curve"},
                                       {"curve_id": 2, "curve_name": TREASURY, "curve_type": "spot_rate_curve"},
                                       {"curve_id": 3, "curve_name": AAA, "curve_type": "yield_curve"}])
    market.insert("bond_curves", [
        {"curve_id": cid, "date": d, "tenor": t, "rate": r}
        for cid, base in ((1, 0.02), (2, 0.021), (3, 0.025))
        for d in ("2024-01-03", "2024-01-02")
        for t, r in ((10.0, base + 0.01), (1.0, base), (0.25, base - 0.002))])
    market.insert("bond_sectors", [{"order_book_id": IB, "standard": "ch_concept", "level": 1, "sector": "利率债"}])
    market.insert("bond_coupon_adjustments", [
        {"order_book_id": SZ, "date": "2020-06-15", "coupon_rate": 0.038, "publish_date": "2020-06-12"},
        {"order_book_id": SZ, "date": "2023-06-15", "coupon_rate": 0.029, "publish_date": "2023-05-10"}])
    market.insert("bond_prepayments", [
        {"order_book_id": SZ, "date": "2023-06-15", "pay_type": "面值还本", "prepay_ratio": 0.2}])
    market.insert("bond_cash_flows", [
        {"order_book_id": IB, "kind": kind, "date": d, "interest": 2.68, "principal": p, "total_payment": 2.68 + p}
        for kind in ("initial", "expected") for d, p in (("2029-05-21", 0.0), ("2030-05-21", 100.0))])
    market.insert("bond_options", [
        {"order_book_id": SZ, "clause_type": "回售", "exec_date": "2023-06-15", "exec_price": 100.0},
        {"order_book_id": SZ, "clause_type": "赎回", "exec_date": None, "exec_price": 100.0}])
    market.insert("bond_index_weights", [
        {"order_book_id": "ZVB001.INDX", "date": d, "constituent": c, "weight": w}
        for d in ("2024-01-02", "2024-01-03") for c, w in ((IB, 0.6), (SZ, 0.4))])
    market.insert("bond_index_valuations", [
        {"order_book_id": "ZVB001.INDX", "date": d, "price_eod": p, "ytm": 0.02, "modified_duration": 5.0}
        for d, p in (("2024-01-02", 100.0), ("2024-01-03", 100.1))])
    return either_store(market)


def test_valuations_come_bond_by_bond_keeping_the_stores_repeats(bonds):
    v = bond.get_valuation([IB, "999999.IB", SZ], "2024-01-02", pd.Timestamp("2024-01-04"),
                           fields=["dirty_price_eod", "ytm", "curve_name"], source="chinabond")
    assert v.index.names == ["order_book_id", "date"]
    assert list(v.columns) == ["dirty_price_eod", "ytm", "curve_name"]
    assert [(o, d.strftime("%m-%d")) for o, d in v.index] == [
        (SZ, "01-02"), (SZ, "01-03"), (IB, "01-02"), (IB, "01-03"), (IB, "01-03"), (IB, "01-04")]
    assert v.index.is_monotonic_increasing
    assert v.loc[IB, "ytm"].tolist() == [0.0250, 0.0251, 0.0999, 0.0252]   # first of a repeated day first
    assert isinstance(v.index.get_level_values("date"), pd.DatetimeIndex)
    assert v["dirty_price_eod"].dtype == np.float64


def test_valuation_call_forms(bonds):
    positional = bond.get_valuation(pd.Index([IB]), "2024-01-02", "2024-01-02", ["ytm"], "short")
    keywords = bond.get_valuation([IB], start_date=20240102, end_date="2024-01-02", valuation_type="short",
                                  source="chinabond", fields=["ytm"])
    pd.testing.assert_frame_equal(positional, keywords)
    long = bond.get_valuation([SZ, IB], "2024-01-01", "2024-01-31", valuation_type="long",
                              fields=["time_to_maturity", "ytm"])
    assert long.index.tolist() == [(SZ, pd.Timestamp("2024-01-02"))] and long["ytm"].iloc[0] == 0.033
    whole = bond.get_valuation(IB)
    assert len(whole) == 4 and whole.columns[0] == "dirty_price_eod"


@pytest.mark.parametrize("call", [
    lambda: bond.get_valuation(["999999.IB"], "2024-01-01", "2024-01-31"),
    lambda: bond.get_valuation([IB], "2024-01-05", "2024-01-02"),
    lambda: bond.get_valuation([IB], "2025-01-01", "2025-12-31"),
    lambda: bond.get_valuation([IB], "2024-01-01", "2024-01-31", source="cs"),
    lambda: bond.get_valuation([IB], "2024-01-01", "2024-01-31", valuation_type="long"),
    lambda: bond.get_valuation([], "2024-01-01", "2024-01-31"),
    lambda: bond.get_exposure([SZ], "2024-01-01", "2024-01-31", valuation_type="short"),
    lambda: bond.get_yield_curves("no such curve", "yield_curve", "2024-01-01", "2024-01-31"),
    lambda: bond.get_yield_curves([], "yield_curve", "2024-01-01", "2024-01-31"),
    lambda: bond.get_yield_curves(AAA, "spot_rate_curve", "2024-01-01", "2024-01-31"),
    lambda: bond.get_yield_curves(TREASURY, "yield_curve", "2023-01-01", "2023-01-31"),
    lambda: bond.get_secu_market_code(["999999.IB"]),
    lambda: bond.get_basic_info([], fields="abbrev_symbol"),
    lambda: bond.get_basic_info(["999999.IB"], ["sector1"]),
    lambda: bond.get_sector_classification([SZ], standard="ch_concept", level=1),
    lambda: bond.get_basic_info_adjustment([IB], groups=["coupon_rate"]),
    lambda: bond.get_prepayment_info([IB]),
    lambda: bond.get_initial_cash_flow([SZ]),
    lambda: bond.get_options([IB]),
    lambda: bond.index_weights("ZVB009.INDX", "2024-01-02", "2024-01-03"),
    lambda: bond.index_weights("ZVB001.INDX", "2023-01-02", "2023-12-29"),
    lambda: bond.index_weights(None),
    lambda: bond.get_index_valuation("ZVB001.INDX", "2023-01-02", "2023-12-29"),
    lambda: bond.instruments("999999.IB"),
])
def test_nothing_found_is_none(bonds, call):
    assert call() is None


@pytest.mark.parametrize("call", [
    lambda: bond.get_valuation([IB], fields=["ytm", "period_of_repayment"]),
    lambda: bond.get_valuation([IB], valuation_type="medium"),
    lambda: bond.get_exposure([IB], fields=["krd_2y"]),
    lambda: bond.get_yield_curves(TREASURY, "par_curve"),
    lambda: bond.get_basic_info([IB], ["no_such_field"]),
    lambda: bond.get_basic_info_adjustment([IB], groups=["maturity"]),
    lambda: bond.get_valuation([IB], "not a date", "2024-01-31"),
])
def test_bad_arguments_raise_value_error(bonds, call):
    with pytest.raises(ValueError):
        call()


def test_results_are_fresh_objects(bonds):
    first = bond.get_basic_info([IB, SZ], fields=["coupon_method", "coupon_rate"])
    first.loc[IB, "coupon_rate"] = 0.0
    first["extra"] = 1
    again = bond.get_basic_info([IB, SZ], fields=["coupon_method", "coupon_rate"])
    assert again.loc[IB, "coupon_rate"] == 0.0268 and "extra" not in again
    curves = bond.get_yield_curves(TREASURY, "yield_curve", "2024-01-02", "2024-01-02")
    curves.index.set_names(["a", "b"], inplace=True)
    assert bond.get_yield_curves(TREASURY, "yield_curve", "2024-01-02", "2024-01-02").index.names == [
        "curve_name", "date"]


def test_yield_curve_call_forms_and_row_order(bonds):
    by_keyword = bond.get_yield_curves(names=TREASURY, type="yield_curve", start_date=pd.Timestamp("2024-01-02"),
                                       end_date=pd.Timestamp("2024-01-03"))
    by_position = bond.get_yield_curves(TREASURY, "yield_curve", "2024-01-02", "2024-01-03")
    pd.testing.assert_frame_equal(by_keyword, by_position)
    assert list(by_keyword.columns) == ["tenor", "rate"] and by_keyword["tenor"].dtype == np.float64
    assert [d.day for d in by_keyword.index.get_level_values("date")] == [2, 2, 2, 3, 3, 3]
    assert by_keyword["tenor"].tolist() == [0.25, 1.0, 10.0] * 2
    # The caller pivots a day's points with numeric tenors as column labels.
    assert by_keyword.droplevel(0).pivot(columns="tenor", values="rate").shape == (2, 3)
    issuers = bond.get_yield_curves([AAA, TREASURY, "unknown"], "yield_curve", "2024-01-02", "2024-01-02")
    assert list(dict.fromkeys(issuers.index.get_level_values(0))) == [AAA, TREASURY]
    assert issuers.loc[AAA].set_index("tenor")["rate"][1.0] == pytest.approx(0.025)
    assert len(bond.get_yield_curves(TREASURY, "spot_rate_curve", "2024-01-02", "2024-01-03")) == 6


def test_market_codes_map_exchange_codes_to_their_interbank_twin(bonds):
    codes = bond.get_secu_market_code([SH, SZ, IB, "999999.IB"])
    assert codes.index.tolist() == [SH, SZ, IB]
    assert codes["NIB"].dropna().to_dict() == {SH: IB, IB: IB}
    assert codes.loc[IB, "XSHG"] == SH and codes.loc[SZ, "XSHG"] == SZ and pd.isna(codes.loc[SZ, "XSHE"])


@pytest.mark.parametrize("fields, columns", [
    (["sector1"], ["sector1"]),
    (["sector1", "sector2"], ["sector1", "sector2"]),
    ("abbrev_symbol", ["abbrev_symbol"]),
])
def test_basic_info_field_forms(bonds, fields, columns):
    positional = bond.get_basic_info([SZ, IB, "999999.IB"], fields)
    by_keyword = bond.get_basic_info(pd.Index([SZ, IB]), fields=fields)
    pd.testing.assert_frame_equal(positional, by_keyword)
    assert isinstance(positional, pd.DataFrame) and list(positional.columns) == columns
    assert positional.index.name == "order_book_id" and positional.index.tolist() == [SZ, IB]


def test_basic_info_types(bonds):
    info = bond.get_basic_info([IB, SZ], fields=["coupon_frequency", "coupon_rate", "value_date", "maturity_date",
                                                 "maturity_year", "sector2"])
    assert info["coupon_frequency"].dtype == np.float64 and info["maturity_year"].dtype == np.float64
    assert info["value_date"].dtype == "datetime64[ns]" and info.loc[IB, "maturity_date"] == pd.Timestamp("2030-05-21")
    assert info["sector2"].isna().tolist() == [False, True]


def test_instrument_records(bonds):
    record = bond.instruments(SH)
    assert record.order_book_id == SH and record.abbrev_symbol == "20附息国债06"
    assert record.de_listed_date == "2030-05-21" and record.value_date == "2020-05-21"
    assert [r.order_book_id for r in bond.instruments([SZ, "999999.IB", IB])] == [SZ, IB]


def test_exposures_and_sectors(bonds):
    e = bond.get_exposure([IB], pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-04"), valuation_type="short")
    assert e.index.names == ["order_book_id", "date"]
    assert list(e.columns[:8]) == ["krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]
    assert e.loc[(IB, pd.Timestamp("2024-01-02")), "effective_convexity"] == 40.0
    sectors = bond.get_sector_classification([SZ, IB], standard="ch_concept", level=1)
    assert sectors["sector"].to_dict() == {IB: "利率债"}


def test_terms_and_cash_flows(bonds):
    adj = bond.get_basic_info_adjustment([SZ], groups=["coupon_rate"])
    assert adj.index.names[0] == "order_book_id" and adj["coupon_rate"].tolist() == [0.038, 0.029]
    assert adj["publish_date"].dtype == "datetime64[ns]"
    prepay = bond.get_prepayment_info([SZ, IB])
    assert prepay.reset_index().columns.tolist() == ["order_book_id", "date", "pay_type", "prepay_ratio"]
    flows = bond.get_initial_cash_flow(IB)
    assert flows["total_payment"].tolist() == [2.68, 102.68]
    flows.index.set_names(["order_book_id", "date"], inplace=True)   # the caller renames in place
    assert isinstance(flows.index.levels[1], pd.DatetimeIndex)
    assert bond.get_expected_cash_flow([IB]).equals(bond.get_initial_cash_flow([IB]))


def test_options_come_indexed_by_bond(bonds):
    options = bond.get_options([IB, SZ]).reset_index()
    assert options.columns.tolist()[:3] == ["order_book_id", "clause_type", "exec_date"]
    assert options["clause_type"].tolist() == ["回售", "赎回"] and pd.isna(options["exec_date"].iloc[1])
    assert options["exec_date"].dtype == "datetime64[ns]"


def test_bond_index_weights_and_valuations(bonds):
    w = bond.index_weights("ZVB001.INDX", pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03"))
    assert w.index.nlevels == 2 and w.index.names == ["date", "order_book_id"]
    assert w.unstack().loc[pd.Timestamp("2024-01-03")].to_dict() == {IB: 0.6, SZ: 0.4}
    assert bond.index_weights("ZVB001.INDX", "2024-01-10").index.get_level_values(0).unique().tolist() == [
        pd.Timestamp("2024-01-03")]
    assert len(bond.index_weights("ZVB001.INDX")) == 2
    v = bond.get_index_valuation("ZVB001.INDX", start_date=pd.Timestamp("2024-01-01"),
                                 end_date=pd.Timestamp("2024-01-31"))
    assert v.loc["ZVB001.INDX"]["price_eod"].tolist() == [100.0, 100.1]


def test_calls_read_the_store_in_force(bonds):
    assert bond.get_basic_info([IB], "abbrev_symbol") is not None
    with lumeport.using(lumeport.MemoryStore()):
        assert bond.get_basic_info([IB], "abbrev_symbol") is None
        assert bond.get_yield_curves(TREASURY, "yield_curve") is None
