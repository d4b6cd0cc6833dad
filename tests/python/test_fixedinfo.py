import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.exceptions import MissingData
from norvane.marketdata import fixedinfo

D = pd.Timestamp
IB, SH, SZ2, CORP = "200006.IB", "019640.XSHG", "109640.XSHE", "163567.XSHG"   # SH and SZ2 trade IB on the exchanges
TREASURY = "中债国债收益率曲线"


@pytest.fixture
def calls(spy):
    """``calls(name)`` spies on the bond namespace's ``name``."""
    return lambda name: spy(lumeport.bond, name)


@pytest.fixture
def bonds(market):
    market.insert("bond_info", [
        {"order_book_id": IB, "exchange": "interbank", "interbank_code": IB},
        {"order_book_id": SH, "exchange": "XSHG", "interbank_code": IB},
        {"order_book_id": SZ2, "exchange": "XSHE", "interbank_code": IB},
        {"order_book_id": CORP, "exchange": "XSHG"},
    ])
    v = lambda oid, d, ytm, **kw: {"order_book_id": oid, "date": d, "valuation_type": "short", "ytm": ytm, **kw}  # noqa
    market.insert("bond_valuations", [
        v(IB, "2024-01-02", 0.0250, time_to_maturity=6.38, implied_credit_rate="AAA"),
        v(IB, "2024-01-03", 0.0251, time_to_maturity=6.37, implied_credit_rate="AAA"),
        v(IB, "2024-01-03", 0.0999, time_to_maturity=9.99, implied_credit_rate="AAA"),   # repeated: dropped
        v(CORP, "2024-01-03", 0.031, time_to_maturity=1.45, implied_credit_rate="AA+"),
    ])
    return market


IB_DAYS = [D("2024-01-02"), D("2024-01-03")]


@pytest.mark.parametrize("bond_list, queried, rows", [
    pytest.param([CORP], [CORP], [(CORP, D("2024-01-03"))], id="no interbank code"),
    pytest.param([IB], [IB], [(IB, d) for d in IB_DAYS], id="the code is the id itself"),
    pytest.param([SH], [IB], [(SH, d) for d in IB_DAYS], id="exchange id alone: no row under the twin"),
    pytest.param([SH, IB], [IB], [(SH, d) for d in IB_DAYS] + [(IB, d) for d in IB_DAYS], id="id and its twin"),
    pytest.param([IB, SH], [IB], [(IB, d) for d in IB_DAYS] + [(SH, d) for d in IB_DAYS], id="twin and its id"),
    pytest.param([SZ2, SH], [IB], [(SZ2, d) for d in IB_DAYS] + [(SH, d) for d in IB_DAYS], id="one twin, two ids"),
    pytest.param([SH, CORP, SH], [IB, CORP], [(CORP, D("2024-01-03"))] + [(SH, d) for d in IB_DAYS],
                 id="a repeated id"),
])
def test_each_requested_id_gets_its_rows(bonds, calls, bond_list, queried, rows):
    log = calls("get_valuation")
    got = fixedinfo.get_chinabond_valuation(bond_list, ["ytm"], "2024-01-01", "2024-01-31")
    assert got.index.tolist() == rows and got.index.names == ["order_book_id", "date"]
    assert got["ytm"].groupby(level=0).first().to_dict() == {
        oid: 0.031 if oid == CORP else 0.0250 for oid, _ in rows}
    [(_, args, kwargs)] = log
    assert args == (queried, D("2024-01-01"), D("2024-01-31"))      # the days read, not the texts given
    assert list(kwargs.items()) == [("source", "chinabond"), ("fields", ["ytm"]), ("valuation_type", "short")]


@pytest.mark.parametrize("answer", [None, pd.DataFrame({"XSHG": [SH]}, index=[SH])], ids=["None", "no NIB"])
def test_without_market_codes_every_id_stands_for_itself(bonds, monkeypatch, calls, answer):
    monkeypatch.setattr(lumeport.bond, "get_secu_market_code", lambda ids: answer)
    log = calls("get_valuation")
    got = fixedinfo.get_chinabond_valuation([CORP, IB], ["ytm"], "2024-01-01", "2024-01-31")
    assert log[0][1][0] == [CORP, IB]
    assert got.index.get_level_values(0).unique().tolist() == [CORP, IB]


def test_other_market_code_failures_pass(bonds, monkeypatch):
    def broken(ids):
        raise RuntimeError("market codes down")
    monkeypatch.setattr(lumeport.bond, "get_secu_market_code", broken)
    with pytest.raises(RuntimeError):
        fixedinfo.get_chinabond_valuation([IB], ["ytm"], "2024-01-01", "2024-01-31")


def test_period_of_repayment_is_asked_as_time_to_maturity_and_the_list_edited(bonds, calls):
    log = calls("get_valuation")
    fields = ["ytm", "period_of_repayment", "implied_credit_rate"]
    got = fixedinfo.get_chinabond_valuation([IB], fields, "2024-01-01", "2024-01-31")
    assert fields == ["ytm", "implied_credit_rate", "time_to_maturity"]
    assert log[0][2]["fields"] is fields
    assert got.columns.tolist() == ["ytm", "implied_credit_rate", "period_of_repayment"]
    assert got["period_of_repayment"].tolist() == [6.38, 6.37]
    again = fixedinfo.get_chinabond_valuation([IB], fields, "2024-01-01", "2024-01-31")
    assert again.columns.tolist() == got.columns.tolist() and fields[-1] == "time_to_maturity"


@pytest.mark.parametrize("fields, asked, columns", [
    ("period_of_repayment", ["time_to_maturity"], ["period_of_repayment"]),
    ("ytm", ["ytm"], ["ytm"]),
    (["time_to_maturity", "ytm"], ["time_to_maturity", "ytm"], ["period_of_repayment", "ytm"]),
])
def test_field_forms(bonds, calls, fields, asked, columns):
    log = calls("get_valuation")
    got = fixedinfo.get_chinabond_valuation([IB], fields, "2024-01-01", "2024-01-31")
    assert log[0][2]["fields"] == asked and got.columns.tolist() == columns


def test_fields_follow_the_request_not_the_answer(bonds, monkeypatch):
    answer = pd.DataFrame({"extra": [1, 2], "ytm": [0.02, 0.03]},
                          index=pd.MultiIndex.from_tuples([(IB, D("2024-01-02")), (IB, D("2024-01-02"))]))
    monkeypatch.setattr(lumeport.bond, "get_valuation", lambda *a, **k: answer)
    got = fixedinfo.get_chinabond_valuation([SH], ["convexity", "ytm"], "2024-01-01", "2024-01-31")
    assert got.columns.tolist() == ["convexity", "ytm"] and got["convexity"].isna().all()
    assert got.index.tolist() == [(SH, D("2024-01-02"))] and got["ytm"].tolist() == [0.02]


@pytest.mark.parametrize("answer", [
    pd.DataFrame({"ytm": []}, index=pd.MultiIndex.from_arrays([[], pd.DatetimeIndex([])])),
    pd.DataFrame(),
], ids=["empty on two levels", "bare empty frame"])
def test_an_empty_answer_is_an_empty_frame(bonds, monkeypatch, answer):
    monkeypatch.setattr(lumeport.bond, "get_valuation", lambda *a, **k: answer)
    got = fixedinfo.get_chinabond_valuation([IB], ["ytm", "period_of_repayment"], "2024-01-01", "2024-01-31")
    assert got.empty and got.columns.tolist() == ["ytm", "period_of_repayment"]
    assert got.index.names == ["order_book_id", "date"]


def test_no_valuation_is_missing_data_with_the_queried_ids(bonds):
    with pytest.raises(MissingData) as err:
        fixedinfo.get_chinabond_valuation([SH, CORP], ["ytm"], "2023-01-01", D("2023-01-31"))
    assert err.value.args == ("估值数据", [IB, CORP], ["2023-01-01", D("2023-01-31")])


def by_pandas(answer, fields, standing):
    """The valuation frame step by step in pandas: the first row of each (id, date), the
    fields, and each delivered id's rows (ids in the order delivered) once for every
    requested id it stands for (`standing`: delivered id -> requested ids)."""
    kept = answer[~answer.index.duplicated(keep="first")].reindex(columns=fields)
    kept = kept.rename(columns={"time_to_maturity": "period_of_repayment"})
    ids = kept.index.get_level_values(0)
    parts = []
    for oid in pd.unique(ids):
        rows = kept[ids.isna()] if pd.isna(oid) else kept[ids == oid]
        for name in standing.get(oid, [oid]):
            parts.append(rows.set_axis(pd.MultiIndex.from_arrays([pd.Index([name] * len(rows), dtype=object),
                                                                  rows.index.get_level_values(1)]), axis=0))
    out = pd.concat(parts)
    out.index.names = ["order_book_id", "date"]
    return out


@pytest.fixture
def rich_answer():
    """A client answer with a repeated row, a row without an id, an id nobody asked for,
    and columns of every kind (objects holding timestamps among them)."""
    ids = [IB, IB, CORP, IB, np.nan, CORP, "Z.IB", IB]
    days = pd.to_datetime(["2024-01-03", "2024-01-02", "2024-01-02", "2024-01-03", "2024-01-02", "2024-01-04",
                           "2024-01-02", "2024-01-04"])
    answer = pd.DataFrame({
        "ytm": np.arange(8) / 100, "time_to_maturity": np.arange(8) * 1.5,
        "implied_credit_rate": ["AAA", "AA", None, "AAA", "A", np.nan, "AA", "AAA"],
        "stamp": pd.Timestamp("2030-01-01"), "n": np.arange(8),
        "flag": np.arange(8) % 2 == 0, "when": pd.date_range("2020-01-01", periods=8),
        "nul": pd.array([1, None, 3, 4, 5, 6, 7, 8], dtype="Int64"), "f32": np.arange(8, dtype=np.float32)},
        index=pd.MultiIndex.from_arrays([ids, days])).astype({"stamp": object})
    answer.columns.name = "field"
    answer.attrs["source"] = "client"
    return answer


@pytest.mark.parametrize("bond_list, standing", [
    ([IB, CORP], {}),
    ([SH, CORP, SZ2], {IB: [SH, SZ2]}),
    ([SZ2, IB], {IB: [SZ2, IB]}),
], ids=["own ids", "two ids on one twin", "a twin asked for beside its id"])
def test_the_frame_is_the_client_rows_relabelled_exactly(bonds, monkeypatch, rich_answer, bond_list, standing):
    monkeypatch.setattr(lumeport.bond, "get_valuation", lambda *a, **k: rich_answer)
    fields = ["ytm", "period_of_repayment", "stamp", "n", "flag", "when", "nul", "f32", "implied_credit_rate",
              "absent"]
    before = rich_answer.copy()
    got = fixedinfo.get_chinabond_valuation(bond_list, fields, "2024-01-01", "2024-01-31")
    want = by_pandas(rich_answer, fields, standing)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert got.attrs == {"source": "client"} and got.columns.name == "field"
    assert got["stamp"].dtype == object and got["nul"].dtype == "Int64"
    for level, values in zip(got.index.levels, (got.index.get_level_values(0), got.index.get_level_values(1))):
        assert level.is_monotonic_increasing and level.is_unique and set(level) == set(values.dropna())
    # The rows handed out are the caller's: writing into them leaves the client's answer as it was.
    for column in ("ytm", "period_of_repayment", "implied_credit_rate", "stamp", "n"):
        got[column].to_numpy()[:] = 0
    pd.testing.assert_frame_equal(rich_answer, before)


def test_a_client_answer_without_two_levels_is_refused(bonds, monkeypatch):
    answer = pd.DataFrame({"ytm": [0.02]}, index=pd.MultiIndex.from_tuples([(IB, D("2024-01-02"), 1)]))
    monkeypatch.setattr(lumeport.bond, "get_valuation", lambda *a, **k: answer)
    with pytest.raises(TypeError, match="indexed by bond and date"):
        fixedinfo.get_chinabond_valuation([IB], ["ytm"], "2024-01-01", "2024-01-31")


# ---- treasury curve ----

@pytest.fixture
def curve(market):
    market.insert("bond_curve_names", [{"curve_id": 1, "curve_name": TREASURY, "curve_type": "yield_curve"},
                                       {"curve_id": 2, "curve_name": TREASURY, "curve_type": "spot_rate_curve"}])
    points = {"2024-01-03": {1.0: 0.020, 10.0: 0.026},
              "2024-01-04": {1.0: 0.021},                    # the 10-year point is missing
              "2024-01-05": {1.0: 0.099, 10.0: 0.099},       # not requested below
              "2024-01-08": {1.0: 0.022, 10.0: 0.027}}
    market.insert("bond_curves", [{"curve_id": cid, "date": d, "tenor": t, "rate": r}
                                  for cid in (1, 2) for d, rates in points.items() for t, r in rates.items()])
    return market


def test_curve_is_carried_forward_over_requested_dates(curve):
    dates = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-06", "2024-01-08"]
    got = fixedinfo.get_treasury_bond_yield(dates)
    expected = pd.DataFrame({1.0: [np.nan, 0.020, 0.021, 0.021, 0.022], 10.0: [np.nan, 0.026, 0.026, 0.026, 0.027]},
                            index=pd.to_datetime(dates))
    expected.columns.name = "tenor"
    pd.testing.assert_frame_equal(got, expected)


def test_curve_asked_once_by_keywords(curve, calls):
    log = calls("get_yield_curves")
    dates = pd.DatetimeIndex(["2024-01-03", "2024-01-04"])
    got = fixedinfo.get_treasury_bond_yield(dates)
    assert log == [("get_yield_curves", (), {"names": TREASURY, "type": "yield_curve", "start_date": dates[0],
                                             "end_date": dates[-1]})]
    assert got.index.equals(dates) and got.loc[D("2024-01-04"), 10.0] == 0.026
    with pytest.raises(TypeError):
        fixedinfo.get_treasury_bond_yield(dates=dates)


def _curve_rows(rows, **columns):
    """Client-shaped curve rows: (curve name, date) index, tenor and rate columns."""
    frame = pd.DataFrame(rows, columns=["date", "tenor", "rate"]).assign(**columns)
    frame["date"] = pd.to_datetime(frame["date"])
    return frame.assign(curve_name=TREASURY).set_index(["curve_name", "date"])


J2, J3, J4 = "2024-01-02", "2024-01-03", "2024-01-04"


@pytest.mark.parametrize("rows, columns, dates", [
    # rows in no order, a point missing, a tenor never quoted, a date not asked for
    ([(J4, 10.0, 0.027), (J2, 1.0, 0.020), (J4, 1.0, 0.021), (J2, 10.0, np.nan), (J3, 0.5, np.nan)], {},
     [J2, J3, J4]),
    ([(J4, 10.0, 0.027), (J2, 1.0, 0.020), (J4, 1.0, 0.021), (J3, 0.5, 0.01)], {"extra": 1}, [J2, J4]),
    ([(J3, -0.0, 0.020), (J2, 0.0, 0.021), (J2, 1.0, 0.022)], {}, [J2, J3]),           # signed zero: pandas'
    ([(J2, "1Y", 0.020), (J3, "1Y", 0.021), (J3, "5Y", 0.03)], {}, [J2, J3]),          # text tenors: pandas'
], ids=["unordered with gaps", "a date dropped", "signed zero", "text tenors"])
def test_curve_laid_out_as_pandas_pivots_it(monkeypatch, rows, columns, dates):
    rows = _curve_rows(rows, **columns)
    monkeypatch.setattr(lumeport.bond, "get_yield_curves", lambda *a, **k: rows)
    expected = rows.droplevel(0).pivot(columns="tenor", values="rate")
    asked = pd.DatetimeIndex(dates)
    if set(expected.index) != set(asked):
        expected = expected.reindex(asked)
    pd.testing.assert_frame_equal(fixedinfo.get_treasury_bond_yield(dates), expected.ffill(), check_exact=True)


def test_curve_with_a_point_twice_is_refused_as_pandas_refuses_it(monkeypatch):
    rows = _curve_rows([(J2, 1.0, 0.020), (J2, 1.0, 0.021)])
    monkeypatch.setattr(lumeport.bond, "get_yield_curves", lambda *a, **k: rows)
    with pytest.raises(ValueError, match="duplicate entries"):
        fixedinfo.get_treasury_bond_yield([J2])


def test_no_curve_is_missing_data_with_the_converted_dates(curve):
    with pytest.raises(MissingData) as err:
        fixedinfo.get_treasury_bond_yield(["2023-01-03", "2023-01-04"])
    assert err.value.label == TREASURY and err.value.order_book_ids is None
    assert err.value.dates.equals(pd.DatetimeIndex(["2023-01-03", "2023-01-04"]))


def test_documentation_texts():
    doc = fixedinfo.get_chinabond_valuation.__doc__
    for text in ("对于跨银行间-交易所发行，存在数据缺失的债券，以银行间合约估值数据填充交易所合约估值数据", "PARAMETER",
                 "bond_list: list 债券列表", "start_date: string 开始日期", "end_Date: string 结束日期", "RETURN",
                 "填充后中债估值数据（例如到期收益率、日终全价、应计利息等）"):
        assert text in doc
    assert fixedinfo.get_treasury_bond_yield.__doc__ == "获取国债收益率相关数据"
