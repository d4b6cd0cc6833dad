import logging
import re
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark
from norvane.analysis.cache import benchmark_cache_factory
from norvane.const import AssetType, MongoCollections
from norvane.exceptions import DataWarning, MissingData
from norvane.marketdata import basketmix, gainfeed

from helpers import data_warning, put_dirty_prices, put_prices

D = pd.Timestamp
NAN = float("nan")
BOND_INDEX = "ZVB001.INDX"
A, B = "000901.XSHG", "000902.XSHG"


def days(*texts):
    return pd.DatetimeIndex([D(t) for t in texts], name="date")


def one_date(annual_rate):
    """An annual rate's share of one analysis date: a year counts 250 of them."""
    return (1 + annual_rate) ** (1 / 250) - 1


def put_index_prices(market, prices, oid=BOND_INDEX):
    market.insert("bond_index_valuations", [{"order_book_id": oid, "date": d, "price_eod": p}
                                            for d, p in prices.items()])


def put_stock_index(market, oid, weights):
    """Stored compositions {date: {constituent: weight}} of a stock index."""
    market.insert("instruments", [{"order_book_id": oid, "type": "INDX"}])
    market.insert("stock_index_weights", [{"index_id": oid, "date": d, "order_book_id": c, "weight": w}
                                          for d, row in weights.items() for c, w in row.items()])


def put_bond_index_weights(market, weights, oid=BOND_INDEX):
    market.insert("bond_index_weights", [{"order_book_id": oid, "date": d, "constituent": c, "weight": w}
                                         for d, row in weights.items() for c, w in row.items()])


def fail_if_called(*args, **kwargs):
    raise AssertionError("called")


# ---- daily returns ---------------------------------------------------------------

@pytest.mark.parametrize("prices, dates, expected", [
    pytest.param({"2024-01-02": 100.0, "2024-01-03": 101.0, "2024-01-04": 100.495},
                 ["2024-01-03", "2024-01-04"], [0.01, -0.005], id="first date over the day before"),
    # Sunday Feb 4 is an interbank make-up day: the base, not Friday's price.
    pytest.param({"2024-02-02": 100.0, "2024-02-04": 101.0, "2024-02-05": 102.01},
                 ["2024-02-05"], [0.01], id="interbank previous day"),
    pytest.param({"2024-01-02": 100.0, "2024-01-03": 101.0, "2024-01-04": 102.0, "2024-01-05": 103.02},
                 ["2024-01-03", "2024-01-05"], [0.01, 0.01], id="valuation day between analysis dates"),
    pytest.param({"2024-01-02": 100.0, "2024-01-03": 101.0, "2024-01-05": 102.01},
                 ["2024-01-03", "2024-01-04", "2024-01-05"], [0.01, 0.0, 0.01], id="analysis date without a row"),
    pytest.param({"2024-01-02": 100.0, "2024-01-03": NAN, "2024-01-04": 101.0},
                 ["2024-01-03", "2024-01-04"], [0.0, 0.01], id="missing price is the last known"),
    pytest.param({"2024-01-03": 100.0, "2024-01-04": 101.0},
                 ["2024-01-03", "2024-01-04"], [0.0, 0.01], id="no price before the first date"),
    pytest.param({}, ["2024-01-03", "2024-01-04"], [0.0, 0.0], id="no valuations"),
])
def test_bond_index_returns_are_price_changes(calendars, prices, dates, expected):
    put_index_prices(calendars, prices)
    # Without a price before the first date, that date's return is missing data.
    unvalued = {"2024-01-03"} if "2024-01-02" not in prices and "2024-02-02" not in prices else set()
    with data_warning(f"^get_benchmark_daily_return: argument 'benchmark_detail': no bond index valuations for "
                      f"'{BOND_INDEX}' on {', '.join(d for d in dates if d in unvalued or not prices)}; its returns "
                      f"are 0.0 there", expected=bool(unvalued)):
        got = benchmark.get_benchmark_daily_return("index", BOND_INDEX, days(*dates))
    assert got.name == "return" and got.dtype == np.float64
    assert got.index.tolist() == [D(d) for d in dates]
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=0, atol=1e-12)


@pytest.mark.parametrize("bad", [0.0, -101.0])
def test_a_bond_index_valuation_of_0_or_below_is_missing_data(calendars, bad):
    """No valuation is 0: a change measured from it would be infinite. Its date
    earns 0.0, told; the next is measured from the valuation before."""
    put_index_prices(calendars, {"2024-01-02": 100.0, "2024-01-03": bad, "2024-01-04": 101.0})
    with data_warning(f"^get_benchmark_daily_return: argument 'benchmark_detail': no bond index valuations for "
                      f"'{BOND_INDEX}' on 2024-01-03; its returns are 0.0 there \\(likely cause: a price of 0 or "
                      "below in the client's data"):
        got = benchmark.get_benchmark_daily_return("index", BOND_INDEX, days("2024-01-03", "2024-01-04"))
    np.testing.assert_allclose(got.to_numpy(), [0.0, 0.01], rtol=0, atol=1e-12)


def test_bond_index_valuations_are_asked_from_the_interbank_previous_day(calendars, spy):
    put_index_prices(calendars, {"2024-02-04": 101.0, "2024-02-05": 102.01})
    log = spy(lumeport.bond, "get_index_valuation")
    with data_warning(f"no bond index valuations for '{BOND_INDEX}' on 2024-02-06"):  # none after the 5th
        benchmark._get_index_returns(BOND_INDEX, days("2024-02-05", "2024-02-06"))
    assert log == [("get_index_valuation", (BOND_INDEX,),
                    {"start_date": datetime(2024, 2, 4), "end_date": D("2024-02-06")})]


@pytest.mark.parametrize("registered_bond, getter", [(True, "get_bond_daily_returns"),
                                                     (False, "get_equity_daily_returns")])
def test_other_ids_take_the_return_getter_of_their_kind(monkeypatch, registered_bond, getter):
    dates = days("2024-01-03", "2024-01-04")
    calls = []

    def fake(ids, asked):
        calls.append((ids, asked))
        return pd.DataFrame({"X": [0.01, 0.02], "Y": [0.5, 0.5]}, index=asked)
    monkeypatch.setattr(benchmark, "maybe_bond", lambda oid: registered_bond)
    for name in ("get_bond_daily_returns", "get_equity_daily_returns"):
        monkeypatch.setattr(gainfeed, name, fake if name == getter else fail_if_called)
    got = benchmark.get_benchmark_daily_return("index", "X", dates)
    assert calls == [(["X"], dates)]
    assert got.name == "return" and got.tolist() == [0.01, 0.02]


def test_stock_index_returns_follow_its_closes(calendars):
    put_prices(calendars, {A: {"2024-01-02": 3000.0, "2024-01-03": 3030.0, "2024-01-04": 2999.7}})
    got = benchmark.get_benchmark_daily_return("index", A, days("2024-01-03", "2024-01-04"))
    np.testing.assert_allclose(got.to_numpy(), [0.01, -0.01], rtol=0, atol=1e-12)
    assert got.name == "return"


@pytest.mark.parametrize("detail, expected", [
    pytest.param({A: 0.6, B: 0.4}, [0.6 * 0.01 + 0.4 * -0.01, 0.6 * -0.01 + 0.4 * 0.02], id="0.6/0.4"),
    pytest.param({A: 1.0}, [0.01, -0.01], id="one index"),
    pytest.param({}, [0.0, 0.0], id="no index"),
])
def test_mixed_returns_are_the_weighted_sum_of_index_returns(calendars, detail, expected):
    put_prices(calendars, {A: {"2024-01-02": 100.0, "2024-01-03": 101.0, "2024-01-04": 99.99},
                           B: {"2024-01-02": 200.0, "2024-01-03": 198.0, "2024-01-04": 201.96}})
    got = benchmark.get_benchmark_daily_return("mixed_index", detail, days("2024-01-03", "2024-01-04"))
    assert got.name == "returns"
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=0, atol=1e-12)


def test_a_mixed_component_without_prices_ends_the_call(calendars):
    put_prices(calendars, {A: {"2024-01-02": 100.0, "2024-01-03": 101.0}})
    with pytest.raises(MissingData) as info:
        benchmark.get_benchmark_daily_return("mixed_index", {A: 0.5, "NOPRICE": 0.5}, days("2024-01-03"))
    assert info.value.label == "日收益率" and info.value.order_book_ids == ["NOPRICE"]


@pytest.mark.parametrize("function, detail, values, dtype", [
    (benchmark.get_benchmark_daily_return, 0.0001, [0.0001] * 3, np.float64),
    (benchmark.get_benchmark_daily_return, 0, [0.0] * 3, np.float64),
    (benchmark.get_benchmark_daily_holding_return, 0.0001, [0.0001] * 3, np.float64),
    (benchmark.get_benchmark_daily_holding_return, 0, [0] * 3, np.int64),
])
def test_cash_is_constant(market, function, detail, values, dtype):
    dates = days("2024-01-02", "2024-01-03", "2024-01-04")
    got = function("cash", detail, dates)
    assert got.name == "return" and got.dtype == dtype and got.tolist() == values
    assert got.index.equals(dates)


# ---- yield-rate benchmarks -------------------------------------------------------

def put_curve(market, rates, tenor="1Y"):
    market.insert("exchange_yield_curve", [{"date": d, "tenor": tenor, "rate": r} for d, r in rates.items()]
                  + [{"date": d, "tenor": "10Y", "rate": 0.5} for d in rates])


def put_offered(market, rates, rate_id="SHIBOR3M"):
    market.insert("offered_rates", [{"rate_id": rate_id, "date": d, "rate": r} for d, r in rates.items()])


@pytest.mark.parametrize("put, detail, rates, expected", [
    pytest.param(put_curve, "YIELD1Y", {"2024-01-02": 0.025, "2024-01-03": 0.03},
                 [one_date(0.025), one_date(0.03), one_date(0.03)], id="curve tenor"),
    pytest.param(put_offered, "SHIBOR3M", {"2024-01-02": 0.025, "2024-01-03": 0.03},
                 [one_date(0.025), one_date(0.03), one_date(0.03)], id="offered rate"),
    pytest.param(put_offered, "SHIBOR3M", {"2024-01-03": 0.02},
                 [NAN, one_date(0.02), one_date(0.02)], id="before the first rate"),
])
def test_yield_rates_become_one_analysis_date_of_return(calendars, put, detail, rates, expected):
    put(calendars, rates)
    dates = days("2024-01-02", "2024-01-03", "2024-01-04")
    got = benchmark.get_benchmark_daily_return("yield_rate", detail, dates)
    assert got.name == "return" and got.index.tolist() == list(dates)
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=1e-12, atol=0)
    pd.testing.assert_series_equal(benchmark.get_benchmark_daily_holding_return("yield_rate", detail, dates), got)


def test_a_year_of_a_constant_rate_compounds_to_that_rate(calendars):
    dates = pd.bdate_range("2024-01-02", periods=250, name="date")
    put_offered(calendars, {d: 0.025 for d in dates})
    got = benchmark.get_yield_daily_returns("SHIBOR3M", dates)
    assert (1 + got).prod() == pytest.approx(1.025, rel=1e-12)


@pytest.mark.parametrize("detail", ["SHIBOR3M", "NOSUCHRATE", "yield1Y"])
def test_an_offered_rate_without_data_is_a_zero_series(calendars, detail):
    put_curve(calendars, {"2024-01-02": 0.025})  # a curve the lower-case detail must not reach
    dates = days("2024-01-02", "2024-01-03")
    with data_warning(f"^get_yield_daily_returns: argument 'benchmark_detail': no offered rates for '{detail}' on "
                      r"2024-01-02, 2024-01-03; its returns are 0.0 there \(likely cause: a rate id the client does "
                      r"not know \(a rate id is 'YIELD' and a tenor label"):
        got = benchmark.get_yield_daily_returns(detail, dates)
    assert got.name == "returns" and got.dtype == np.float64 and got.tolist() == [0.0, 0.0]


@pytest.mark.parametrize("detail, curve", [
    pytest.param("YIELD1Y", {}, id="no curve in the window"),
    pytest.param("YIELD7X", {"2024-01-02": 0.025}, id="no such tenor"),
    pytest.param("YIELD", {"2024-01-02": 0.025}, id="no tenor"),
])
def test_a_curve_the_client_lacks_is_missing_data(calendars, detail, curve):
    put_curve(calendars, curve)
    dates = days("2024-01-02", "2024-01-03")
    with pytest.raises(MissingData) as info:
        benchmark.get_benchmark_daily_return("yield_rate", detail, dates)
    assert info.value.label == "收益率曲线"
    assert info.value.order_book_ids == detail and info.value.dates.equals(dates)
    assert detail in str(info.value) and "2024-01-03" in str(info.value)


# ---- weights ---------------------------------------------------------------------

def entries(series):
    return [key + (value,) for key, value in series.items()]


def test_mixed_weights_are_scaled_and_joined_not_summed(calendars):
    day = "2024-01-03"
    put_stock_index(calendars, A, {day: {"X": 1.0, "Y": 99.0}})
    put_stock_index(calendars, B, {day: {"X": 0.02, "Z": 0.98}})
    got = benchmark.get_benchmark_weights("mixed_index", {A: 0.6, B: 0.4}, days(day))
    assert got.name == "weight" and got.index.names == ["date", "order_book_id", "asset_type"]
    expected = [(D(day), "X", AssetType.STOCK, 0.006), (D(day), "Y", AssetType.STOCK, 0.594),
                (D(day), "X", AssetType.STOCK, 0.008), (D(day), "Z", AssetType.STOCK, 0.392)]
    assert [e[:3] for e in entries(got)] == [e[:3] for e in expected]
    np.testing.assert_allclose(got.to_numpy(), [e[3] for e in expected], rtol=0, atol=1e-15)


def test_bond_index_weights_keep_zeros_and_drop_dates_before_any_weight(calendars):
    put_bond_index_weights(calendars, {"2024-01-03": {"B1": 0.0, "B2": 0.6},
                                       "2024-01-04": {"B2": 0.5, "B3": 0.5}})
    dates = days("2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05")
    with data_warning(f"^get_benchmark_weights: argument 'benchmark_detail': no index weights for '{BOND_INDEX}' on "
                      "2024-01-02; it weighs nothing there"):
        got = benchmark.get_benchmark_weights("index", BOND_INDEX, dates)
    # B3 has no weight of its own on the 3rd: the weight service gives it 0 there.
    expected = [(D(d), b, AssetType.BOND, w) for d, row in [
        ("2024-01-03", {"B1": 0.0, "B2": 0.6, "B3": 0.0}),
        ("2024-01-04", {"B1": 0.0, "B2": 0.5, "B3": 0.5}),
        ("2024-01-05", {"B1": 0.0, "B2": 0.5, "B3": 0.5})] for b, w in row.items()]
    assert entries(got) == expected
    with data_warning("^get_index_weights: argument 'order_book_id': no index weights"):
        pd.testing.assert_series_equal(got, benchmark.get_index_weights(BOND_INDEX, dates))


def test_a_mix_of_a_bond_and_a_stock_index_carries_both_asset_types(calendars):
    day = "2024-01-03"
    put_stock_index(calendars, A, {day: {"X": 1.0}})
    put_bond_index_weights(calendars, {day: {"B1": 1.0}})
    got = benchmark.get_benchmark_weights("mixed_index", {BOND_INDEX: 0.3, A: 0.7}, days(day))
    assert entries(got) == [(D(day), "B1", AssetType.BOND, 0.3), (D(day), "X", AssetType.STOCK, 0.7)]


def test_an_index_without_any_weight_gives_an_empty_three_level_series(monkeypatch):
    dates = days("2024-01-02")
    empty = pd.DataFrame({"X": [NAN]}, index=dates).rename_axis(columns="order_book_id")
    monkeypatch.setattr(basketmix, "get_stock_index_weight", lambda oid, asked: empty)
    with data_warning(f"no index weights for '{A}' on 2024-01-02"):
        got = benchmark.get_index_weights(A, dates)
    assert got.empty and got.name == "weight"
    assert got.index.names == ["date", "order_book_id", "asset_type"]


@pytest.mark.parametrize("call, kind", [
    pytest.param(lambda d: benchmark.get_benchmark_weights("yield_rate", "SHIBOR3M", d), "yield_rate", id="weights"),
    pytest.param(lambda d: benchmark.get_benchmark_weights("cash", 0.0, d), "cash", id="weights of cash"),
    pytest.param(lambda d: benchmark.get_benchmark_daily_holding_return("bogus", {A: 1.0}, d), "bogus",
                 id="holding return"),
])
def test_unserved_benchmark_types_raise_before_fetching(market, spy, call, kind):
    log = spy(lumeport, "get_price")
    with pytest.raises(NotImplementedError) as info:
        call(days("2024-01-03"))
    assert info.value.args == (kind,) and log == []


class Text(str):
    pass


@pytest.mark.parametrize("call, parameter", [
    (lambda d: benchmark.get_index_weights(1, d), "order_book_id"),
    (lambda d: benchmark.get_index_weights(Text(A), d), "order_book_id"),
    (lambda d: benchmark.get_index_holding_return(b"000901.XSHG", d), "order_book_id"),
    (lambda d: benchmark.get_benchmark_weights(Text("index"), A, d), "benchmark_type"),
    (lambda d: benchmark.get_benchmark_daily_holding_return(("a", "b"), "x", d), "benchmark_type"),
    (lambda d: benchmark.mongodb_cache_decorator(fail_if_called)(Text(A), d), "order_book_id"),
])
def test_text_parameters_refuse_other_types(market, call, parameter):
    with pytest.raises(TypeError, match=parameter):
        call(days("2024-01-03"))


# ---- holding returns -------------------------------------------------------------

@pytest.fixture
def stock_index(calendars):
    put_stock_index(calendars, A, {"2024-01-02": {"X": 0.5, "Y": 0.5}, "2024-01-03": {"X": 0.8, "Y": 0.2},
                                   "2024-01-04": {"X": 0.1, "Y": 0.9}})
    # X gains 10% on the 3rd and the 5th, Y on the 4th.
    put_prices(calendars, {"X": {"2024-01-02": 10.0, "2024-01-03": 11.0, "2024-01-04": 11.0, "2024-01-05": 12.1},
                           "Y": {"2024-01-02": 20.0, "2024-01-03": 20.0, "2024-01-04": 22.0, "2024-01-05": 22.0}})
    return calendars


@pytest.mark.parametrize("dates, expected", [
    pytest.param(["2024-01-03", "2024-01-04", "2024-01-05"], [0.5 * 0.1, 0.2 * 0.1, 0.1 * 0.1], id="consecutive"),
    # The 4th is skipped: the weights of the 3rd hold over the 5th.
    pytest.param(["2024-01-03", "2024-01-05"], [0.5 * 0.1, 0.8 * 0.1], id="a date skipped"),
])
def test_index_holding_return_takes_the_previous_dates_weights(stock_index, dates, expected):
    got = benchmark.get_index_holding_return(A, days(*dates))
    assert got.name == "return" and got.index.tolist() == [D(d) for d in dates]
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=0, atol=1e-12)
    pd.testing.assert_series_equal(benchmark.get_benchmark_daily_holding_return("index", A, days(*dates)), got)


def test_bond_index_holding_return_takes_bond_weights_and_returns(calendars):
    put_bond_index_weights(calendars, {"2024-01-02": {"B1": 0.4, "B2": 0.6}})
    put_dirty_prices(calendars, {"B1": {"2024-01-02": 100.0, "2024-01-03": 101.0},
                                 "B2": {"2024-01-02": 100.0, "2024-01-03": 99.5}})
    got = benchmark.get_index_holding_return(BOND_INDEX, days("2024-01-03"))
    assert got.tolist() == pytest.approx([0.4 * 0.01 + 0.6 * -0.005], abs=1e-15)


def test_an_index_without_constituents_holds_nothing(monkeypatch):
    dates = days("2024-01-03", "2024-01-04")
    monkeypatch.setattr(benchmark, "shift1_by_trading_date", lambda d, right: days("2024-01-02", "2024-01-03"))
    monkeypatch.setattr(basketmix, "get_stock_index_weight", lambda oid, asked: pd.DataFrame(index=asked))
    monkeypatch.setattr(gainfeed, "get_equity_daily_returns", fail_if_called)
    with data_warning(f"^get_index_holding_return: argument 'order_book_id': no index weights for '{A}' on "
                      "2024-01-03, 2024-01-04; its holding return is 0.0 there"):
        got = benchmark.get_index_holding_return(A, dates)
    assert got.name == "return" and got.tolist() == [0.0, 0.0] and got.index.equals(dates)


def test_mixed_holding_return_is_the_weighted_sum_named_return(monkeypatch):
    dates = days("2024-01-03", "2024-01-04")
    own = {A: [0.01, -0.02], B: [0.03, 0.01]}
    monkeypatch.setattr(benchmark, "get_index_holding_return",
                        lambda oid, d: pd.Series(own[oid], index=d, name="return"))
    got = benchmark.get_benchmark_daily_holding_return("mixed_index", {A: 0.7, B: 0.3}, dates)
    assert got.name == "return"
    np.testing.assert_allclose(got.to_numpy(), [0.7 * 0.01 + 0.3 * 0.03, 0.7 * -0.02 + 0.3 * 0.01], atol=1e-15)


# ---- date-series cache decorator -------------------------------------------------

IDX = "000300.XSHG"


@pytest.fixture
def db(db):
    """The holding returns' collection of the shared in-memory database."""
    return db[MongoCollections.BENCHMARK_HOLDING_RETURNS]


@pytest.fixture
def computed():
    """A date-series function whose value on a date is its day of the month / 100."""
    calls = []

    def holding_returns(order_book_id, dates):
        calls.append((order_book_id, list(dates)))
        index = pd.DatetimeIndex(dates)
        return pd.Series(index.day / 100.0, index=index)
    return holding_returns, calls


def stored(collection, values, oid=IDX):
    collection.insert_many([{"date": D(d).to_pydatetime(), "return": v, "order_book_id": oid}
                            for d, v in values.items()])


def messages(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "norvane"]


def test_without_caching_the_function_is_called_directly(no_database, computed, caplog):
    caplog.set_level(logging.INFO, logger="norvane")
    function, calls = computed
    dates = days("2024-01-02", "2024-01-03")
    direct = function(IDX, dates)
    calls.clear()
    wrapper = benchmark.mongodb_cache_decorator(function)
    got = wrapper(IDX, dates)
    pd.testing.assert_series_equal(got, direct)
    assert calls == [(IDX, list(dates))]
    assert benchmark_cache_factory.setdefault("index_holding_returns", lambda: "fresh") == "fresh"
    assert messages(caplog) == []


def test_only_the_missed_span_is_computed_and_the_rest_read_back(calendars, db, computed, caplog):
    caplog.set_level(logging.INFO, logger="norvane")
    function, calls = computed
    stored(db, {"2024-01-02": 9.0, "2024-01-03": 9.0, "2024-01-05": 9.0, "2024-01-09": 9.0})
    stored(db, {"2024-01-04": 7.0}, oid="OTHER")
    wrapper = benchmark.mongodb_cache_decorator(function)
    dates = days("2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09")
    got = wrapper(IDX, dates)
    assert calls == [(IDX, [D("2024-01-04"), D("2024-01-05"), D("2024-01-08")])]
    assert got.name == "return" and got.index.name == "date" and got.index.equals(dates)
    assert got.tolist() == [9.0, 9.0, 0.04, 0.05, 0.08, 9.0]

    calls.clear()
    caplog.clear()
    pd.testing.assert_series_equal(wrapper(IDX, dates), got)
    assert calls == []
    assert messages(caplog) == ["read mongodb benchmark cache BenchmarkDateSeriesCache(collection=%r)"
                                % MongoCollections.BENCHMARK_HOLDING_RETURNS]


def test_a_span_off_the_calendar_takes_in_the_trading_days_beyond_it(calendars, db, computed, caplog):
    caplog.set_level(logging.INFO, logger="norvane")
    function, calls = computed
    dates = days("2024-01-06", "2024-01-08", "2024-01-14")  # Saturday, Monday, Sunday
    got = benchmark.mongodb_cache_decorator(function)(IDX, dates)
    # Computed over the trading days between the widened ends too, so each day follows
    # the trading day before it; only the widened missed days are stored.
    assert calls == [(IDX, [D(d) for d in ("2024-01-05", "2024-01-06", "2024-01-08", "2024-01-09", "2024-01-10",
                                           "2024-01-11", "2024-01-12", "2024-01-14", "2024-01-15")])]
    assert got.index.equals(dates) and got.tolist() == [0.06, 0.08, 0.14]
    docs = list(db.find({}, {"_id": 0}).sort("date", 1))
    assert [list(doc) for doc in docs] == [["date", "return", "order_book_id"]] * 5
    assert [doc["date"] for doc in docs] == [datetime(2024, 1, d) for d in (5, 6, 8, 14, 15)]
    assert messages(caplog)[1:] == [
        "start compute benchmark(%s) holding returns 2024-01-06 00:00:00, 2024-01-14 00:00:00" % IDX,
        "finish benchmark(%s) holding-return: input=2024-01-05 00:00:00, 2024-01-15 00:00:00, "
        "output=2024-01-05 00:00:00, 2024-01-15 00:00:00" % IDX]


def test_a_stored_neighbour_saved_again_is_replaced_not_doubled(calendars, db, computed):
    function, calls = computed
    stored(db, {"2024-01-05": 9.0})
    wrapper = benchmark.mongodb_cache_decorator(function)
    wrapper(IDX, days("2024-01-06", "2024-01-08"))
    assert calls[0][1][0] == D("2024-01-05")
    assert db.count_documents({"order_book_id": IDX, "date": datetime(2024, 1, 5)}) == 1
    calls.clear()
    got = wrapper(IDX, days("2024-01-05", "2024-01-06", "2024-01-08"))
    assert calls == [] and got.tolist() == [0.05, 0.06, 0.08]


def test_the_read_back_is_sorted_whatever_order_the_store_yields(calendars, db, computed, monkeypatch):
    stored(db, {"2024-01-02": 0.1, "2024-01-03": 0.2, "2024-01-04": 0.3})
    store = benchmark_cache_factory.setdefault("index_holding_returns", benchmark._construct_cache)
    real = store.get_period_data
    monkeypatch.setattr(store, "get_period_data", lambda oid, dates: list(reversed(real(oid, dates))))
    got = benchmark.mongodb_cache_decorator(fail_if_called)(IDX, days("2024-01-02", "2024-01-03", "2024-01-04"))
    assert got.tolist() == [0.1, 0.2, 0.3] and got.index.is_monotonic_increasing


@pytest.mark.parametrize("requested, problem", [
    (["2024-01-03", "2024-01-02"], "2024-01-02 follows 2024-01-03"),
    (["2024-01-02", "2024-01-02"], "2024-01-02 is given twice"),
])
def test_requested_dates_out_of_order_are_refused_as_the_computation_refuses_them(calendars, db, requested, problem):
    stored(db, {"2024-01-02": 0.1, "2024-01-03": 0.2})
    message = re.escape("Argument 'dates' must be in ascending order without repeats: " + problem)
    for entry in (benchmark.mongodb_cache_decorator(fail_if_called), benchmark.get_index_holding_return):
        with pytest.raises(ValueError, match=message):
            entry(IDX, days(*requested))


def test_a_read_back_on_other_dates_gives_the_computed_answer(calendars, db):
    nothing = pd.Series([], dtype=float)
    wrapper = benchmark.mongodb_cache_decorator(lambda oid, dates: nothing)
    with pytest.warns(DataWarning, match="on other dates than the requested ones .*sequence lengths differ") as told:
        got = wrapper(IDX, days("2024-01-02"))
    assert len(told) == 1 and got is nothing


def test_the_store_and_the_wrapper(db):
    store = benchmark._construct_cache()
    assert store.collection_name == MongoCollections.BENCHMARK_HOLDING_RETURNS
    assert store.projection == {"_id": 0, "date": 1, "return": 1}

    def documented(order_book_id, dates):
        """Holding returns."""
    wrapper = benchmark.mongodb_cache_decorator(documented)
    assert wrapper.__name__ == "wrapper" and wrapper.__doc__ != documented.__doc__


# ---- the sample market -----------------------------------------------------------

# No interbank-only day falls in this span or just before it.
SPAN = ("2023-07-03", "2023-09-28")


@pytest.fixture(scope="module")
def sample(sample_store):
    with lumeport.using(sample_store):
        yield pd.DatetimeIndex(lumeport.get_trading_dates(*SPAN), name="date")


@pytest.mark.parametrize("index_id", ["000901.XSHG", "399901.XSHE"])
def test_sample_stock_index_returns_follow_its_closes_and_its_weights(sample, sample_store, index_id):
    with lumeport.using(sample_store):
        got = benchmark.get_benchmark_daily_return("index", index_id, sample)
        base = lumeport.get_previous_trading_date(sample[0])
        closes = lumeport.get_price(index_id, base, sample[-1], fields="close", expect_df=True)["close"]
        held = benchmark.get_benchmark_daily_holding_return("index", index_id, sample)
    assert got.index.equals(sample) and len(closes) == len(sample) + 1
    assert (1 + got).prod() == pytest.approx(closes.iloc[-1] / closes.iloc[0], rel=1e-12)
    np.testing.assert_allclose(got.to_numpy(), closes.to_numpy()[1:] / closes.to_numpy()[:-1] - 1, atol=1e-14)
    # The index level is rounded; its constituents' returns are not.
    np.testing.assert_allclose(held.to_numpy(), got.to_numpy(), rtol=0, atol=1e-6)


@pytest.mark.parametrize("index_id", ["ZVB001.INDX", "ZVB002.INDX", "ZVB003.INDX"])
def test_sample_bond_index_returns_follow_its_valuations_and_its_weights(sample, sample_store, index_id):
    with lumeport.using(sample_store):
        got = benchmark.get_benchmark_daily_return("index", index_id, sample)
        base = lumeport.bond.get_previous_trading_date(sample[0])
        prices = lumeport.bond.get_index_valuation(index_id, base, sample[-1])["price_eod"]
        held = benchmark.get_benchmark_daily_holding_return("index", index_id, sample)
    assert got.index.equals(sample) and (got != 0).all()
    assert (1 + got).prod() == pytest.approx(prices.iloc[-1] / prices.iloc[0], rel=1e-12)
    np.testing.assert_allclose(held.to_numpy(), got.to_numpy(), rtol=0, atol=1e-9)


@pytest.mark.parametrize("detail", ["YIELD1Y", "YIELD10Y", "SHIBORON", "SHIBOR1Y"])
def test_sample_rates_are_annual_fractions_that_compound_over_a_year(sample_store, detail):
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2023-01-03", "2024-12-31")[:250], name="date")
        got = benchmark.get_yield_daily_returns(detail, dates)
        if detail.startswith("YIELD"):
            rates = lumeport.get_yield_curve(dates[0], dates[-1], tenor=detail[5:])[detail[5:]]
        else:
            rates = lumeport.bond.get_interbank_offered_rate(detail, dates[0], dates[-1])
    assert got.notna().all() and got.name == "return"
    assert 0 < rates.min() and rates.max() < 0.1
    assert rates.min() <= (1 + got).prod() - 1 <= rates.max()
