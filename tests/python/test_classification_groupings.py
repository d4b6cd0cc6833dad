"""Groupings of norvane.analysis.classification: by asset type, transaction type,
stock industry, asset class, instrument attribute and industry standard."""

import functools
import re

import numpy as np
import pandas as pd
import pytest

from helpers import data_warning, holding_series
import lumeport
from norvane.analysis import classification as cl
from norvane.const import AssetType as A
from norvane.const import BrinsonStandard
from norvane.exceptions import DataWarning, MissingData
from norvane.marketdata import sectorbook, tradedays

NAMES = ["date", "order_book_id", "asset_type"]
D1, D2, D3, D4 = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"])
CASH = A.chinese(A.CASH)


class Text(str):
    pass


def holdings(*rows):
    """(date, id, asset type, weight, return) rows as the weight and return
    series; a return of None leaves the row out of the returns."""
    return (holding_series([(d, i, t, w) for d, i, t, w, _ in rows], sort=True),
            holding_series([(d, i, t, r) for d, i, t, _, r in rows if r is not None], sort=True))


def check(result, dates, columns, weights, returns):
    w, r = result
    assert list(w.columns) == list(r.columns) == columns
    assert list(w.index) == list(r.index) == list(pd.to_datetime(dates))
    shape = (len(dates), len(columns))
    np.testing.assert_allclose(w.to_numpy(), np.reshape(weights, shape), rtol=0, atol=1e-12)
    np.testing.assert_allclose(r.to_numpy(), np.reshape(returns, shape), rtol=0, atol=1e-12)
    assert w.dtypes.eq(float).all() and r.dtypes.eq(float).all()


# --- by asset type and transaction type ---

BY_TYPE = "by type"
BY_TRANSACTION = "by transaction"


@pytest.mark.parametrize("grouping, rows, dates, columns, weights, returns, said", [
    pytest.param(BY_TRANSACTION, [(D1, "A", A.STOCK, 0.2, 0.01), (D1, "H", A.HK_STOCK, 0.3, 0.02)], [D1],
                 ["股票"], [0.5], [0.016], None, id="two asset types of one category"),
    pytest.param(BY_TYPE, [(D1, "A", A.STOCK, 0.2, 0.01), (D1, "H", A.HK_STOCK, 0.3, 0.02)], [D1],
                 ["股票", "港股"], [0.2, 0.3], [0.01, 0.02], None, id="each asset type its own column"),
    pytest.param(BY_TRANSACTION, [(D1, "O", A.OPTION, 0.1, 0.05), (D1, "C", A.CONVERTIBLE, 0.1, 0.01),
                                  (D1, "P", A.PUBLIC_FUND, 0.2, 0.02), (D1, "B", A.BOND, 0.3, 0.03)], [D1],
                 ["债券", "其他", "基金"], [0.4, 0.1, 0.2], [0.025, 0.05, 0.02], None, id="options under the catch-all"),
    pytest.param(BY_TYPE, [(D1, "A", A.STOCK, 0.5, 0.01), (D1, "B", A.BOND, 0.5, None)], [D1],
                 ["股票"], [0.5], [0.01], "'daily_returns': no returns for 'B' on 2024-01-02; they earn 0.0 there", id="a type without returns is left out, weight included"),
    pytest.param(BY_TYPE, [(D1, "A", A.STOCK, 0.5, None), (D1, "B", A.STOCK, 0.5, 0.02)], [D1],
                 ["股票"], [1.0], [0.01], "'daily_returns': no returns for 'A' on 2024-01-02; they earn 0.0 there", id="a weight without a return counts in the weight only"),
    pytest.param(BY_TYPE, [(D1, "A", A.STOCK, 0.0, 0.01), (D1, "B", A.STOCK, 0.0, 0.02)], [D1],
                 ["股票"], [0.0], [0.0], "'shift_daily_weights': no holdings on 2024-01-02; the portfolio earns 0.0 there", id="0 over 0 gives 0"),
    pytest.param(BY_TYPE, [(D1, "A", A.BOND, 0.1, 0.01), (D1, "B", A.STOCK, 0.2, 0.02), (D2, "C", A.CASH, 0.3, 0.0),
                           (D4, "B", A.STOCK, 0.9, 0.09)], [D3, D2, D1],
                 ["债券", "股票", CASH], [0, 0, 0, 0, 0, 0.3, 0.1, 0.2, 0], [0, 0, 0, 0, 0, 0, 0.01, 0.02, 0],
                 None, id="columns by first occurrence, rows as the dates given"),
    pytest.param(BY_TRANSACTION, [], [D2, D1], [], [], [], None, id="nothing held"),
])
def test_grouping_by_asset_type(grouping, rows, dates, columns, weights, returns, said):
    fn = cl.classify_by_asset_type if grouping == BY_TYPE else cl.classify_by_transaction_type
    w, r = holdings(*rows)
    with data_warning(f"^classify_by_asset_type: argument {said}", expected=said is not None):
        result = fn(w, r, pd.DatetimeIndex(dates))
    check(result, dates, columns, weights, returns)
    if columns:
        assert result[0].columns.name == "industry"


def test_compute_one_asset_type():
    w, r = holdings((D2, "A", A.STOCK, 0.6, 0.01), (D2, "B", A.STOCK, 0.4, 0.02), (D1, "A", A.STOCK, 0.5, None),
                    (D1, "B", A.BOND, 0.5, 0.3))
    weight, ret = cl._compute(w, r, A.STOCK)
    pd.testing.assert_series_equal(weight, pd.Series([0.5, 1.0], index=pd.DatetimeIndex([D1, D2], name="date")))
    pd.testing.assert_series_equal(ret, pd.Series([0.0, 0.014], index=weight.index), atol=1e-15)
    assert cl._compute(w, r, A.CASH) == (None, None)
    assert cl._compute(w, r.drop(A.BOND, level="asset_type"), A.BOND) == (None, None)
    for bad in (1, Text(A.STOCK)):
        with pytest.raises(TypeError, match="asset_type"):
            cl._compute(w, r, bad)


def test_categories_merge_by_weight_and_skip_types_without_rows():
    w, r = holdings((D1, "A", A.STOCK, 0.2, 0.01), (D2, "H", A.HK_STOCK, 0.3, 0.02), (D2, "A", A.STOCK, 0.1, 0.04))
    asked = []

    def category(t):
        asked.append(t)
        return "equity"
    weights, returns = cl._class_by_asset_type(w, r, [A.BOND, A.STOCK, A.HK_STOCK], category)
    assert asked == [A.STOCK, A.HK_STOCK]
    assert weights.index.name == "date" and weights.columns.name == "industry"
    assert list(weights.index) == [D1, D2]
    np.testing.assert_allclose(weights["equity"], [0.2, 0.4])
    np.testing.assert_allclose(returns["equity"], [0.01, (0.004 + 0.006) / 0.4])


def test_try_fill_cash_sets_or_replaces_the_cash_column():
    w, r = holdings((D1, "CNY", A.CASH, 0.3, 0.001), (D3, "CNY", A.CASH, 0.2, 0.002), (D1, "A", A.STOCK, 0.7, 0.01))
    iw = pd.DataFrame({CASH: [9.0, 9.0], "x": [1.0, 1.0]}, index=pd.DatetimeIndex([D1, D2]))
    ir = iw.copy()
    assert cl._try_fill_cash(w, r, iw, ir) is None
    assert list(iw.columns) == [CASH, "x"]
    np.testing.assert_allclose(iw[CASH], [0.3, np.nan])                 # aligned to the frame's own rows
    np.testing.assert_allclose(ir[CASH], [0.001, np.nan])
    before = iw.copy()
    cl._try_fill_cash(*holdings((D1, "A", A.STOCK, 0.7, 0.01)), iw, ir)
    pd.testing.assert_frame_equal(iw, before)


# --- by stock industry ---

@pytest.fixture
def industries(monkeypatch, calendars):
    """Shenwan histories of a small market; S3 has none. S2 moves on Saturday Feb 3."""
    monkeypatch.setattr(sectorbook, "_sw_cache", sectorbook.Cache({}))
    monkeypatch.setattr(sectorbook, "_zx_cache", sectorbook.Cache({}))
    sectorbook.get_listing_date_and_delisting_date.cache_clear()
    calendars.insert("sw_industry", [
        {"order_book_id": oid, "version": 3, "index_name": name, "start_date": start}
        for oid, name, start in [("S1", "银行", "2014-01-01"), ("S2", "电子", "2014-01-01"), ("S2", "计算机", "2024-02-03"),
                                 ("S4", "其他", "2014-01-01")]])
    calendars.insert("citic_industry", [{"order_book_id": "S1", "start_date": "2014-01-01",
                                         "first_industry_name": "银行"}])
    yield calendars
    sectorbook.get_listing_date_and_delisting_date.cache_clear()


@pytest.fixture
def calendar_calls(spy):
    for name in ("is_exchange_trading_date", "get_exchange_previous_trading_date", "get_bank_trading_dates"):
        calls = spy(tradedays, name)
    return calls


MIXED = [(D1, "S1", A.STOCK, 0.3, 0.01), (D1, "S2", A.STOCK, 0.2, 0.02), (D1, "S3", A.STOCK, 0.1, 0.03),
         (D1, "CNY", A.CASH, 0.1, 0.0), (D1, "B", A.BOND, 0.1, 0.01), (D1, "F", A.FUND, 0.3, 0.03),
         (D2, "S1", A.STOCK, 0.5, 0.02)]


@pytest.mark.parametrize("rows, dates, columns, weights, returns", [
    pytest.param(MIXED, [D1, D2], ["银行", "电子", CASH, "其他"], [0.3, 0.2, 0.1, 0.4, 0.5, 0, 0, 0],
                 [0.01, 0.02, 0.0, 0.025, 0.02, 0, 0, 0],
                 id="stocks by industry, cash, the rest pooled; a stock without industry drops out"),
    pytest.param([(D1, "S1", A.STOCK, 0.3, 0.01), (D1, "CNY", A.CASH, 0.7, 0.001)], [D2, D1],
                 ["银行", CASH, "其他"], [0.3, 0.7, 0, 0, 0, 0], [0.01, 0.001, 0, 0, 0, 0],
                 id="cash beside stocks; rows ascending"),
    pytest.param([(D1, "S1", A.STOCK, 0.3, 0.01), (D1, "S2", A.STOCK, 0.7, None)], [D1],
                 ["银行", "电子"], [0.3, 0.7], [0.01, 0.0], id="only stocks"),
    pytest.param([(D1, "S4", A.STOCK, 0.1, 0.01), (D2, "S4", A.STOCK, 0.1, 0.01), (D1, "B", A.BOND, 0.3, 0.03),
                  (D3, "B", A.BOND, 0.3, 0.03)], [D1, D2, D3], ["其他"], [0.4, 0.1, 0.3], [0.025, 0.01, 0.03],
                 id="the pool merges into an industry of the catch-all's name"),
    pytest.param([(D1, "CNY", A.CASH, 0.2, 0.001), (D2, "B", A.BOND, 0.8, 0.002)], [D2, D1],
                 [CASH, "其他"], [0.2, 0, 0, 0.8], [0.001, 0, 0, 0.002], id="no stock held"),
    pytest.param([], [D2, D1], [], [], [], id="nothing held"),
])
def test_grouping_by_stock_industry(industries, calendar_calls, rows, dates, columns, weights, returns):
    w, r = holdings(*rows)
    before = (w.copy(), r.copy())
    # A stock without an industry, and holdings without any stock, weigh in no industry: their ids are told.
    unplaced = any(oid == "S3" for _, oid, *_ in rows)
    no_stock = any(t == A.BOND for _, _, t, _, _ in rows) and not any(t == A.STOCK for _, _, t, _, _ in rows)
    words = "no sws industry for 'S3'" if unplaced else f"no industries of standard sws for 'B' on {D2:%Y-%m-%d}"
    with data_warning(words, expected=unplaced or no_stock):
        result = cl._stock_industry(w, r, pd.DatetimeIndex(dates), "sws")
    check(result, sorted(dates), columns, weights, returns)
    stocks = any(t == A.STOCK for _, _, t, _, _ in rows)
    assert calendar_calls.names() == (["is_exchange_trading_date"] if stocks else [])
    pd.testing.assert_series_equal(w, before[0])
    pd.testing.assert_series_equal(r, before[1])


def test_first_date_off_the_exchange_calendar(industries, calendar_calls):
    # Sun Feb 4 trades only interbank; Sat Feb 10 on neither calendar.
    feb = pd.to_datetime(["2024-02-04", "2024-02-05", "2024-02-10"])
    w, r = holdings((feb[0], "S2", A.STOCK, 0.4, 0.01), (feb[1], "S2", A.STOCK, 0.4, 0.02),
                    (feb[2], "S2", A.STOCK, 0.4, 0.03), (feb[2], "S1", A.STOCK, 0.6, 0.04))
    with pytest.warns(DataWarning, match="no sws industry for 'S1' on some of their holding dates"):
        result = cl._stock_industry(w, r, feb, "sws")
    # S2 on Feb 4 keeps its Feb 2 industry, though it moved on Feb 3; on Feb 10 it takes
    # its own previous row's; S1 has no earlier row on Feb 10 and counts nowhere.
    check(result, feb, ["电子", "银行", "计算机"], [0.4, 0, 0, 0, 0, 0.4, 0, 0, 0.4],
          [0.01, 0, 0, 0, 0, 0.02, 0, 0, 0.03])
    assert calendar_calls.names() == ["is_exchange_trading_date", "get_exchange_previous_trading_date",
                                                    "get_bank_trading_dates"]
    assert calendar_calls[2][1] == (pd.Timestamp("2024-02-02").to_pydatetime(), feb[2])


def test_stock_industry_lookup(industries, monkeypatch):
    w, r = holdings((D2, "S2", A.STOCK, 0.5, 0.01), (D2, "S1", A.STOCK, 0.5, 0.02), (D3, "S1", A.STOCK, 1.0, 0.0))
    asked = []
    real = sectorbook.get_stock_industry
    monkeypatch.setattr(sectorbook, "get_stock_industry", lambda *a: asked.append(a) or real(*a))
    dates = pd.DatetimeIndex([D2, D3])
    with pytest.warns(DataWarning, match="no citics industry for 'S2'"):
        cl._stock_industry(w, r, dates, standard="citics")
    assert asked == [(["S1", "S2"], dates, "citics")]
    monkeypatch.setattr(sectorbook, "get_stock_industry", lambda *a: None)
    with pytest.raises(MissingData) as raised:
        cl._stock_industry(w, r, dates, "sws")
    assert raised.value.args == ("行业分类", ["S1", "S2"], dates)


@pytest.mark.parametrize("standard, error", [(Text("sws"), TypeError), (1, TypeError), ("csrc", AssertionError)])
def test_stock_industry_standards(industries, calendar_calls, standard, error):
    w, r = holdings((D1, "S1", A.STOCK, 1.0, 0.01))
    with pytest.raises(error):
        cl._stock_industry(w, r, pd.DatetimeIndex([D1]), standard)
    assert len(calendar_calls) == (0 if error is TypeError else 1)


# --- by asset class ---

@pytest.fixture
def futures(market):
    market.insert("instruments", [{"order_book_id": "CU", "type": "Future", "product": "Commodity"}])
    return market


@pytest.mark.parametrize("rows, dates, columns, weights, returns", [
    pytest.param([(D1, "A", A.STOCK, 0.6, 0.01), (D1, "B", A.STOCK, 0.4, 0.02)], [D1], ["权益类"], [1.0], [0.014],
                 id="stocks"),
    pytest.param([(D1, "A", A.STOCK, 0.5, 0.01), (D1, "B", A.BOND, 0.5, 0.002)], [D1], ["权益类", "固收类"],
                 [0.5, 0.5], [0.01, 0.002], id="a stock and a bond"),
    pytest.param([(D1, "CNY", A.CASH, 0.2, 0.001), (D1, "ZZ", A.FUTURES, 0.3, 0.05), (D1, "CU", A.FUTURES, 0.5, 0.1)],
                 [D1], ["现金类", "商品类衍生品", "其他"], [0.2, 0.5, 0.3], [0.001, 0.1, 0.05],
                 id="cash, an unknown and a commodity future"),
    pytest.param([(D1, "A", A.STOCK, 0.5, None), (D1, "B", A.STOCK, 0.5, 0.02)], [D1], ["权益类"], [1.0], [0.01],
                 id="a weight without a return"),
    pytest.param([(D1, "A", A.STOCK, 0.0, 0.01), (D1, "B", A.STOCK, 0.0, 0.03)], [D1], ["权益类"], [0.0], [0.0],
                 id="weights of 0"),
    pytest.param([(D1, "B1", A.BOND, 0.2, 0.03), (D1, "B2", A.BOND, -0.2, 0.01), (D1, "A", A.STOCK, 1.0, 0.01)],
                 [D1], ["权益类", "固收类"], [1.0, 0.0], [0.01, 0.0], id="long and short offsetting return 0"),
    pytest.param([(D1, "X", A.STOCK, 0.3, 0.01), (D1, "X", A.FUTURES, 0.2, 0.05), (D2, "X", A.STOCK, 0.4, 0.02)],
                 [D1, D2], ["其他", "权益类"], [0.2, 0.3, 0.0, 0.4], [0.05, 0.01, 0.0, 0.02],
                 id="one id under two asset types of different classes counts once"),
    pytest.param([(D1, "A", A.STOCK, 0.5, 0.01), (D4, "A", A.STOCK, 0.5, 0.02)], [D3, D1, D2], ["权益类"],
                 [0.5, 0.0, 0.0], [0.01, 0.0, 0.0], id="dates sorted, empty dates 0, others dropped"),
    pytest.param([], [D2, D1], [], [], [], id="nothing held"),
])
def test_grouping_by_asset_class(futures, rows, dates, columns, weights, returns):
    result = cl._asset_class_industry(*holdings(*rows), pd.DatetimeIndex(dates, name="day"))
    check(result, sorted(dates), columns, weights, returns)
    assert result[0].index.name == "day" and result[0].columns.name is None


def test_asset_class_asks_once_per_holding(monkeypatch):
    asked = []
    monkeypatch.setattr(cl, "get_asset_class", lambda t, oid: asked.append((t, oid)) or "c")
    w, r = holdings(*[(d, oid, t, 0.1, 0.0) for d in (D1, D2, D3) for oid, t in [("A", A.STOCK), ("A", A.FUND),
                                                                                  ("B", A.OPTION)]])
    cl._asset_class_industry(w, r, pd.DatetimeIndex([D1]))
    assert sorted(asked) == sorted([(A.FUND, "A"), (A.STOCK, "A"), (A.OPTION, "B")])


@pytest.mark.parametrize("index, error", [
    (pd.MultiIndex.from_tuples([(D1, "A")]), r"'weights' must hold exactly 3 values \(got 2\)"),
    (pd.MultiIndex.from_tuples([(D1, "A", A.STOCK, 1)]), r"'weights' must hold exactly 3 values \(got 4\)"),
])
def test_asset_class_needs_three_levels(index, error):
    w = pd.Series([1.0], index=index)
    with pytest.raises(ValueError, match=error):
        cl._asset_class_industry(w, w, pd.DatetimeIndex([D1]))


# --- by instrument attribute ---

def classes(mapping):
    """A class function serving `mapping`, recording the ids it is asked for."""
    asked = []

    def class_fn(ids):
        asked.append(ids)
        return {k: v for k, v in mapping.items()}
    class_fn.asked = asked
    return class_fn


@pytest.mark.parametrize("rows, mapping, dates, columns, weights, returns", [
    pytest.param([(D1, "B2", A.BOND, 0.2, 0.02), (D1, "B1", A.BOND, 0.3, 0.01), (D2, "B3", A.BOND, 0.5, 0.03)],
                 {"B2": "z", "B1": "a", "B3": "z", "B9": "m"}, [D1, D2], ["z", "a", "m"],
                 [0.2, 0.3, 0, 0.5, 0, 0], [0.02, 0.01, 0, 0.03, 0, 0],
                 id="classes in the mapping's order, only the kind held"),
    pytest.param([(D1, "B1", A.BOND, 0.3, 0.01), (D1, "CNY", A.CASH, 0.7, 0.001)], {"B1": "a"}, [D1],
                 ["a", CASH, "其他"], [0.3, 0.7, 0.0], [0.01, 0.001, 0.0], id="cash the only other kind"),
    pytest.param([(D1, "B1", A.BOND, 0.1, 0.01), (D2, "B1", A.BOND, 0.1, 0.01), (D1, "S", A.STOCK, 0.3, 0.03),
                  (D3, "S", A.STOCK, 0.3, 0.03)], {"B1": "其他"}, [D1, D2, D3], ["其他"], [0.4, 0.1, 0.3],
                 [0.025, 0.01, 0.03], id="the pool merges into the kind's catch-all class"),
    pytest.param([(D1, "B1", A.BOND, 0.5, None), (D1, "B2", A.BOND, 0.5, 0.02)], {"B1": "a", "B2": "a"}, [D1],
                 ["a"], [1.0], [0.01], id="a weight without a return"),
    pytest.param([(D1, "B1", A.BOND, 0.5, 0.01), (D1, "B2", A.BOND, 0.5, 0.02)], {"B1": "a"}, [D1],
                 ["a"], [0.5], [0.01], id="an id the mapping lacks counts nowhere"),
    pytest.param([(D1, "B1", A.BOND, 0.2, 0.03), (D1, "B2", A.BOND, -0.2, 0.01), (D1, "CNY", A.CASH, 0.1, 0.01),
                  (D1, "CNY2", A.CASH, -0.1, 0.03), (D1, "S", A.STOCK, 1.0, 0.01)], {"B1": "a", "B2": "a"}, [D1],
                 ["a", CASH, "其他"], [0.0, 0.0, 1.0], [0.0, 0.0, 0.01], id="offsetting weights return 0"),
    pytest.param([(D1, "B1", A.BOND, 0.1, 0.03), (D1, "B2", A.BOND, 0.2, 0.01), (D1, "S", A.STOCK, -0.1, 0.01)],
                 {"B1": "其他", "B2": "a"}, [D1], ["其他", "a"], [0.0, 0.2], [0.0, 0.01],
                 id="a class offset by the pool returns 0"),
    pytest.param([(D1, "B1", A.BOND, 0.2, 0.01), (D1, "B2", A.BOND, 0.3, 0.02)], {"B1": None, "B2": 3}, [D1],
                 [None, 3], [0.2, 0.3], [0.01, 0.02], id="labels that are no text"),
])
def test_grouping_by_instrument_attribute(rows, mapping, dates, columns, weights, returns):
    w, r = holdings(*rows)
    class_fn = classes(mapping)
    result = cl._industry_from_instruments(w, r, pd.DatetimeIndex(dates), A.BOND, class_fn)
    check(result, dates, columns, weights, returns)
    assert class_fn.asked == [list(dict.fromkeys(w.xs(A.BOND, level="asset_type").index.get_level_values(1)))]
    assert result[0].columns.name is None


@pytest.mark.parametrize("rows, columns", [
    ([(D1, "CNY", A.CASH, 0.2, 0.001), (D1, "S", A.STOCK, 0.8, 0.01)], [CASH, "其他"]),
    ([(D1, "CNY", A.CASH, 1.0, 0.001)], [CASH, "其他"]),
    ([(D4, "B1", A.BOND, 0.5, 0.01), (D4, "S", A.STOCK, 0.5, 0.01)], ["x", "其他"]),
    ([], []),
])
def test_kind_not_held_on_the_dates(rows, columns):
    w, r = holdings(*rows)
    class_fn = classes({"B1": "x"})
    iw, ir = cl._industry_from_instruments(w, r, pd.DatetimeIndex([D2, D1]), A.BOND, class_fn)
    assert list(iw.columns) == columns and list(iw.index) == [D1, D2]
    assert class_fn.asked == ([["B1"]] if "x" in columns else [])
    if "x" in columns:                                               # held only outside the dates
        assert (iw.to_numpy() == 0).all() and (ir.to_numpy() == 0).all()


def test_kind_without_returns_is_a_key_error():
    w, r = holdings((D1, "B1", A.BOND, 0.5, None), (D1, "S", A.STOCK, 0.5, 0.01))
    with pytest.raises(KeyError):
        cl._industry_from_instruments(w, r, pd.DatetimeIndex([D1]), A.BOND, classes({"B1": "a"}))


# --- by industry standard ---

@pytest.fixture
def groupings(monkeypatch):
    calls = []
    for name in ("_stock_industry", "classify_by_transaction_type", "_asset_class_industry",
                 "_industry_from_instruments"):
        monkeypatch.setattr(cl, name, lambda *a, _n=name: calls.append((_n, a)) or ("w", "r"))
    return calls


S = BrinsonStandard
DAYS = pd.DatetimeIndex(["2024-01-02"])    # read by the entry before it picks the grouping


@pytest.mark.parametrize("standard, called, extra", [
    ("sws", "_stock_industry", ("sws",)),
    ("citics", "_stock_industry", ("citics",)),
    (S.TRANSACTION_TYPE, "classify_by_transaction_type", ()),
    (S.ASSET_CLASS, "_asset_class_industry", ()),
    (S.BOND_SECTOR1, "_industry_from_instruments", (A.BOND, 1)),
    (S.BOND_SECTOR2, "_industry_from_instruments", (A.BOND, 2)),
    (S.NATION_ECON, "_industry_from_instruments", (A.STOCK, cl.get_industry_for_nation)),
    (S.FUTURES_VARIETIES, "_industry_from_instruments", (A.FUTURES, cl.get_industry_for_futures)),
])
def test_each_standard_reaches_its_grouping(groupings, standard, called, extra):
    # Read by the entry, handed on as read: the grouping reads nothing again.
    args = (*holdings((D1, "S", A.STOCK, 1.0, 0.01)), DAYS)
    assert cl.classify_by_industry(*args, standard=standard) == ("w", "r")
    [(name, got)] = groupings
    assert name == called and got[:3] == args
    if extra and isinstance(extra[-1], int):                      # a bond sector lookup bound to its level
        assert got[3] == extra[0] and isinstance(got[4], functools.partial)
        assert got[4].func is cl.get_bond_sector and got[4].args == () and got[4].keywords == {"level": extra[1]}
    else:
        assert got[3:] == extra


@pytest.mark.parametrize("standard, error", [("", NotImplementedError), ("csrc", NotImplementedError),
                                             (None, NotImplementedError), (Text("sws"), TypeError),
                                             (1, TypeError)])
def test_unknown_standards(groupings, standard, error):
    with pytest.raises(error) as raised:
        cl.classify_by_industry("w", "r", DAYS, standard)
    if error is NotImplementedError:
        assert raised.value.args == (standard,)
    else:
        assert "standard" in str(raised.value)
    assert groupings == []


def test_standards_are_read_until_the_first_match(groupings, monkeypatch):
    read = []

    class Standards:
        def __getattr__(self, name):
            read.append(name)
            return getattr(BrinsonStandard, name)
    monkeypatch.setattr(cl, "BrinsonStandard", Standards())
    cl.classify_by_industry(*holdings((D1, "S", A.STOCK, 1.0, 0.01)), DAYS, S.ASSET_CLASS)
    assert read == ["SHENWAN", "ZHONGXIN", "TRANSACTION_TYPE", "ASSET_CLASS"]


def test_bond_sector_levels_share_rows_and_cash(market):
    market.insert("bond_info", [{"order_book_id": "B1", "sector1": "金融债", "sector2": "商业银行债"},
                                {"order_book_id": "B2", "sector1": "金融债"}])
    w, r = holdings((D1, "B1", A.BOND, 0.2, 0.01), (D1, "B2", A.BOND, 0.3, 0.02), (D1, "CNY", A.CASH, 0.5, 0.0),
                    (D2, "B1", A.BOND, 1.0, 0.03))
    dates = pd.DatetimeIndex([D1, D2])
    check(cl.classify_by_industry(w, r, dates, S.BOND_SECTOR1), dates, ["金融债", CASH, "其他"],
          [0.5, 0.5, 0, 1.0, 0, 0], [0.016, 0, 0, 0.03, 0, 0])
    check(cl.classify_by_industry(w, r, dates, S.BOND_SECTOR2), dates, ["商业银行债", "金融债", CASH, "其他"],
          [0.2, 0.3, 0.5, 0, 1.0, 0, 0, 0], [0.01, 0.02, 0, 0, 0.03, 0, 0, 0])


# --- the sample market ---

@pytest.fixture
def sample(monkeypatch, sample_store):
    """The sample market in force, with the stock-industry tables loaded from it."""
    monkeypatch.setattr(sectorbook, "_sw_cache", sectorbook.Cache({}))
    monkeypatch.setattr(sectorbook, "_zx_cache", sectorbook.Cache({}))
    sectorbook.get_listing_date_and_delisting_date.cache_clear()
    with lumeport.using(sample_store):
        yield sample_store
    sectorbook.get_listing_date_and_delisting_date.cache_clear()


TYPE_OF_CODE = {"CS": A.STOCK, "ETF": A.FUND, "LOF": A.FUND, "INDX": A.INDEX, "Future": A.FUTURES,
                "Option": A.OPTION, "Convertible": A.CONVERTIBLE}


def mixed_portfolio(store, dates, rng):
    """Every instrument, bond and public fund of the market, Hong Kong stocks and
    cash, each date holding a random part of them; a few returns missing."""
    instruments = store.select("instruments", columns=["order_book_id", "type"])
    held = [(oid, TYPE_OF_CODE[code]) for oid, code in instruments.itertuples(index=False)]
    held += [(oid, A.BOND) for oid in store.select("bond_info")["order_book_id"]]
    held += [(oid, A.PUBLIC_FUND) for oid in store.select("funds")["order_book_id"]]
    held += [("00700.XHKG", A.HK_STOCK), ("CNY", A.CASH)]
    held = list(dict.fromkeys(held))
    rows = [(d, oid, t) for d in dates for oid, t in held if rng.random() < 0.7]
    index = pd.MultiIndex.from_tuples(rows, names=NAMES).sort_values()
    weights = pd.Series(rng.uniform(0.0, 2.0 / len(held), len(index)), index=index)
    returns = pd.Series(rng.normal(0.0, 0.01, len(index)), index=index)
    return weights, returns.drop(returns.sample(frac=0.02, random_state=1).index)


def test_every_standard_on_the_sample_market(sample):
    # Spans the delisting of a sample stock (2024-08-30), after which it has no industry.
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-08-01", "2024-10-31"))
    weights, returns = mixed_portfolio(sample, dates, np.random.default_rng(7))
    product = (weights * returns.reindex(weights.index)).fillna(0.0)
    stocks = weights.xs(A.STOCK, level="asset_type")
    for standard in (*BrinsonStandard.members(), "asset type"):
        # The holdings whose returns are missing are named under every standard.
        with pytest.warns(DataWarning) as seen:
            if standard == "asset type":
                w, r = cl.classify_by_asset_type(weights, returns, dates)
            else:
                w, r = cl.classify_by_industry(weights, returns, dates, standard)
        said = [str(m.message) for m in seen]
        assert any(re.search(r"argument '(daily|indv_day)_returns': no returns for .* and \d+ more on", t)
                   for t in said), said
        assert any(f"no {standard} industry for" in t for t in said) == (standard in (S.SHENWAN, S.ZHONGXIN))
        kept = pd.Series(True, index=weights.index)
        if standard in (S.SHENWAN, S.ZHONGXIN):
            # A stock without an industry on a date drops out, its weight included.
            exposure = sectorbook.get_stock_industry(list(stocks.index.unique(1)), dates, standard)
            unclassified = exposure.index[exposure.sum(axis=1).to_numpy() == 0]
            dropped = stocks.index.intersection(unclassified)
            assert len(dropped) > 0
            kept[[(d, oid, A.STOCK) for d, oid in dropped]] = False
        assert list(w.index) == list(dates) and w.columns.equals(r.columns)
        assert not w.isna().any().any() and not r.isna().any().any()
        assert w.columns.is_unique and all(type(c) is str for c in w.columns)
        expected_weight = weights[kept].groupby(level="date").sum()
        expected_return = product[kept].groupby(level="date").sum()
        np.testing.assert_allclose(w.sum(axis=1), expected_weight.reindex(dates), rtol=0, atol=1e-12,
                                   err_msg=standard)
        np.testing.assert_allclose((w * r).sum(axis=1), expected_return.reindex(dates), rtol=0, atol=1e-12,
                                   err_msg=standard)
        vocabulary = {S.TRANSACTION_TYPE: vars(cl.TransactionType), S.ASSET_CLASS: vars(cl.AssetClass)}
        if standard in vocabulary:
            labels = {v for k, v in vocabulary[standard].items() if not k.startswith("_")}
            assert set(w.columns) <= labels | {cl.INDUSTRY_DEFAULT}
