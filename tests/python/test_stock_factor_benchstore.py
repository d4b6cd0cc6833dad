import logging
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis.cache import benchmark_cache_factory
from norvane.analysis.stock_factor import benchstore
from norvane.const import AssetType, MongoCollections, StockFactorModel

from helpers import data_warning, factor_dates

D = pd.Timestamp
NAN = float("nan")
IDX = "000901.XSHG"
DATES = pd.DatetimeIndex([D("2024-01-02"), D("2024-01-03"), D("2024-01-04"), D("2024-01-05")])


# ---- the computation ------------------------------------------------------------

@pytest.fixture
def wired(monkeypatch):
    """The computation's collaborators replaced by recorders."""
    calls = {}
    stock = {"comovement": [0.96, 0.94, NAN], "beta": [0.123456, 0.5, 0.25]}

    def get_benchmark_weights(benchmark_type, detail, dates):
        calls["weights"] = (benchmark_type, detail, list(dates))
        return "index weights"

    def prepare_virtual_holding(weights):
        calls["holding"] = weights
        return calls["holdings"]

    def factor_equity_daily_attribution(weights, returns, dates, model):
        calls["attribution"] = (weights, returns, dates, model)
        exposure = pd.DataFrame({k: v[:len(dates)] for k, v in stock.items()}, index=pd.DatetimeIndex(dates))
        return {"exposure": exposure, "normalized_exposure": None,
                "industry_exposure": exposure[["beta"]] * 2, "industry_returns": exposure[["beta"]] * 3}

    monkeypatch.setattr(benchstore, "shift1_by_trading_date", lambda dates, right: [D("2023-12-29")] + list(dates[:-1]))
    monkeypatch.setattr(benchstore, "get_benchmark_weights", get_benchmark_weights)
    monkeypatch.setattr(benchstore, "prepare_virtual_holding", prepare_virtual_holding)
    monkeypatch.setattr(benchstore, "factor_equity_daily_attribution", factor_equity_daily_attribution)
    return calls


def holdings(asset_type):
    index = pd.MultiIndex.from_tuples([(D("2024-01-03"), "A", asset_type), (D("2024-01-03"), "B", asset_type)],
                                      names=["date", "order_book_id", "asset_type"])
    return pd.DataFrame({"weight": [0.4, 0.6], "return": [0.01, 0.02]}, index=index)


def test_stock_rows_go_to_the_attribution_and_comovement_is_rounded(wired, monkeypatch):
    wired["holdings"] = holdings(AssetType.STOCK)
    checked = []
    monkeypatch.setattr(benchstore, "is_debug_on", lambda: True)
    monkeypatch.setattr(benchstore, "assert_every_element_equal", lambda s, v: checked.append((s.tolist(), v)))
    dates = DATES[1:]
    exposure, industry, returns = benchstore._get_stock_index_factor_and_rtn_impl(IDX, dates, model="v2")

    assert wired["weights"] == ("index", IDX, [D("2023-12-29"), D("2024-01-03"), D("2024-01-04")])
    weights, rets, passed_dates, model = wired["attribution"]
    assert list(weights.index.names) == ["date", "order_book_id"]
    assert weights.tolist() == [0.4, 0.6] and rets.tolist() == [0.01, 0.02]
    assert passed_dates is dates and model == "v2"
    # The debug check sees the raw values; only comovement is rounded, to one decimal.
    assert checked[0][1] == 1.0 and checked[0][0][:2] == [0.96, 0.94]
    assert exposure["comovement"].tolist()[:2] == [1.0, 0.9] and np.isnan(exposure["comovement"].iloc[2])
    assert exposure["beta"].tolist() == [0.123456, 0.5, 0.25]
    assert industry["beta"].tolist() == [0.246912, 1.0, 0.5]


def test_an_index_without_stock_rows_uses_the_zero_placeholder(wired):
    wired["holdings"] = holdings(AssetType.BOND)
    dates = [D("2024-01-03"), D("2024-01-04")]
    benchstore._get_stock_index_factor_and_rtn_impl("ZVB001.INDX", dates, "v1")
    weights, returns, _, _ = wired["attribution"]
    assert list(weights.index) == [(D("2024-01-03"), "000001.XSHE"), (D("2024-01-04"), "000001.XSHE")]
    assert list(weights.index.names) == ["date", "order_book_id"]
    assert weights.tolist() == [0.0, 0.0] and returns.tolist() == [0.0, 0.0]


def test_a_missing_column_is_not_taken_for_an_index_without_stocks(wired):
    wired["holdings"] = holdings(AssetType.STOCK).drop(columns="return")
    with pytest.raises(KeyError, match="return"):
        benchstore._get_stock_index_factor_and_rtn_impl(IDX, DATES, "v1")
    assert "attribution" not in wired


def test_the_computation_refuses_a_text_subclass(wired):
    class Text(str):
        pass
    with pytest.raises(TypeError, match="order_book_id"):
        benchstore._get_stock_index_factor_and_rtn_impl(Text(IDX), DATES, "v1")
    assert "weights" not in wired


# ---- the store -----------------------------------------------------------------

def frames_of(dates, bias=0.0):
    """Deterministic frames of the computation: its columns (styles, industries, the country factor) with
    unsorted industries, the day of the month in the values, the rows labelled as the computation labels them."""
    index = factor_dates(dates)
    day = index.day.to_numpy(dtype=float)
    factors = pd.DataFrame({"size": day + bias, "银行": day / 10, "comovement": 1.0}, index=index)
    industry = pd.DataFrame({"银行": day / 10, "电子": 1 - day / 10}, index=index)
    returns = pd.DataFrame({"银行": day / 100, "电子": -day / 100}, index=index)
    return factors, industry, returns


@pytest.fixture
def computed():
    calls = []

    def compute(order_book_id, dates):
        calls.append((order_book_id, list(dates)))
        return frames_of(dates)
    return compute, calls


def messages(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "norvane"]


def test_without_caching_the_computation_answers_directly(no_database, computed, caplog):
    caplog.set_level(logging.INFO, logger="norvane")
    compute, calls = computed
    marker = object()
    wrapper = benchstore.mongodb_cache_decorator(lambda oid, dates: (calls.append(oid), marker)[1], "v1")
    assert wrapper(None, DATES) is marker
    assert calls == [None]
    assert messages(caplog) == []
    assert benchmark_cache_factory.setdefault("loadings_and_return", lambda: "fresh") == "fresh"


def test_missed_dates_are_computed_saved_and_read_back(calendars, db, computed, caplog):
    caplog.set_level(logging.INFO, logger="norvane")
    compute, calls = computed
    wrapper = benchstore.mongodb_cache_decorator(compute, StockFactorModel.V1)
    factors, industry, returns = wrapper(IDX, DATES)
    assert calls == [(IDX, list(DATES))]
    store_text = "BenchmarkDateSeriesCache(collection=%r)" % MongoCollections.BENCHMARK_FACTOR
    assert messages(caplog) == [
        "read mongodb benchmark cache " + store_text,
        "start compute benchmark(%s) stock factor exposure 2024-01-02 00:00:00, 2024-01-05 00:00:00" % IDX,
        "finish benchmark(%s) factor exposure: input=2024-01-02 00:00:00, 2024-01-05 00:00:00, "
        "output=2024-01-02 00:00:00, 2024-01-05 00:00:00" % IDX]

    # The frames computed for the requested dates, labels and their order included.
    for got, want in zip((factors, industry, returns), frames_of(DATES)):
        pd.testing.assert_frame_equal(got, want, check_exact=True)

    docs = list(db[MongoCollections.BENCHMARK_FACTOR].find({}, {"_id": 0}).sort("date", 1))
    assert [doc["date"] for doc in docs] == [d.to_pydatetime() for d in DATES]
    assert list(docs[0]) == ["date", "order_book_id", "industry", "returns", "factors"]
    assert docs[0]["order_book_id"] == IDX
    assert docs[0]["industry"] == [{"factor": "银行", "value": 0.2}, {"factor": "电子", "value": 0.8}]
    assert docs[0]["returns"] == [{"industry": "银行", "value": 0.02}, {"industry": "电子", "value": -0.02}]
    assert docs[0]["factors"] == [{"factor": "size", "value": 2.0}, {"factor": "银行", "value": 0.2},
                                  {"factor": "comovement", "value": 1.0}]

    # A second call reads everything back and computes nothing.
    calls.clear()
    caplog.clear()
    again = wrapper(IDX, DATES)
    assert calls == []
    assert messages(caplog) == ["read mongodb benchmark cache " + store_text]
    pd.testing.assert_frame_equal(again[0], factors)


def test_only_the_missed_run_is_computed_and_stored_dates_are_replaced(calendars, db, computed):
    compute, calls = computed
    collection = db[MongoCollections.BENCHMARK_FACTOR_V2]
    wrapper = benchstore.mongodb_cache_decorator(compute, StockFactorModel.V2)
    stale = benchstore.mongodb_cache_decorator(
        lambda oid, dates: frames_of(dates, bias=100.0), StockFactorModel.V2)
    stale(IDX, DATES[[0, 2]])                      # the first and the third date stored, stale
    factors, _, _ = wrapper(IDX, DATES)
    # The missed dates are one run, from the first missing to the last: the third is computed again.
    assert calls == [(IDX, list(DATES[1:]))]
    assert collection.count_documents({}) == 4
    assert collection.count_documents({"date": DATES[2].to_pydatetime()}) == 1
    assert factors["size"].tolist() == [102.0, 3.0, 4.0, 5.0]
    assert db[MongoCollections.BENCHMARK_FACTOR].count_documents({}) == 0


def test_each_model_has_its_store(calendars, db, computed):
    compute, _ = computed
    for model, key, collection in [(StockFactorModel.V1, "loadings_and_return", MongoCollections.BENCHMARK_FACTOR),
                                   (StockFactorModel.V2, "loadings_and_return_v2",
                                    MongoCollections.BENCHMARK_FACTOR_V2)]:
        benchstore.mongodb_cache_decorator(compute, model)(IDX, DATES[:1])
        store = benchmark_cache_factory.setdefault(key, lambda: None)
        assert store.collection_name == collection
        assert db[collection].count_documents({"order_book_id": IDX}) == 1
    assert benchstore._construct_store().projection == {"_id": 0, "date": 1, "returns": 1, "factors": 1,
                                                         "industry": 1}
    assert benchstore._construct_store_v2().collection_name == MongoCollections.BENCHMARK_FACTOR_V2


def test_read_back_fills(db, computed):
    collection = db[MongoCollections.BENCHMARK_FACTOR]

    def doc(day, industry, returns):
        return {"date": datetime(2024, 1, day), "order_book_id": IDX,
                "industry": [{"factor": k, "value": v} for k, v in industry.items()],
                "returns": [{"industry": k, "value": v} for k, v in returns.items()],
                "factors": [{"factor": k, "value": v} for k, v in industry.items()]}
    # Days of saves over other industries (a day holds its industries alike in
    # its three arrays), and a missing figure.
    collection.insert_many([doc(2, {"电子": 0.5}, {"电子": 0.01}),
                            doc(3, {"电子": NAN, "银行": 0.3}, {"电子": NAN, "银行": 0.02}),
                            doc(4, {"银行": 0.4}, {"银行": 0.04})])
    compute, calls = computed
    factors, industry, returns = benchstore.get_stock_index_factor_and_rtn(IDX, DATES[:3])
    assert calls == []
    assert list(industry.columns) == ["电子", "银行"] and industry.columns.name is None
    assert industry.index.equals(DATES[:3]) and industry.index.name is None
    assert industry["电子"].tolist() == [0.5, 0.5, 0.5]
    assert np.isnan(industry["银行"].iloc[0]) and industry["银行"].tolist()[1:] == [0.3, 0.4]
    assert returns.to_numpy().tolist() == [[0.01, 0.0], [0.0, 0.02], [0.0, 0.04]]
    pd.testing.assert_frame_equal(factors, industry)


def test_a_name_a_stored_date_lacks_keeps_its_place(calendars, db, computed):
    """The columns come in the computation's order though a date lacks a name
    (an older release's document, a hand edit): before its first date it is
    missing, after it the date before carries."""
    compute, _ = computed
    wrapper = benchstore.mongodb_cache_decorator(compute, StockFactorModel.V1)
    wrapper(IDX, DATES)
    collection = db[MongoCollections.BENCHMARK_FACTOR]
    for date, factor in [(DATES[0], "size"), (DATES[1], "comovement")]:
        collection.update_one({"date": date.to_pydatetime()}, {"$pull": {"factors": {"factor": factor}}})
    want = frames_of(DATES)[0]
    want.iloc[0, 0] = NAN
    pd.testing.assert_frame_equal(wrapper(IDX, DATES)[0], want, check_exact=True)


def test_bad_calls(calendars, db, computed):
    compute, calls = computed

    class Text(str):
        pass
    with pytest.raises(TypeError, match="order_book_id.*str.*Text"):
        benchstore.get_stock_index_factor_and_rtn(Text(IDX), DATES)
    with pytest.raises(TypeError):
        benchstore.get_stock_index_factor_and_rtn_v2(IDX)
    with pytest.raises(ValueError, match="unpack"):
        benchstore.mongodb_cache_decorator(lambda oid, dates: frames_of(dates)[:2], "v1")(IDX, DATES)
    assert db[MongoCollections.BENCHMARK_FACTOR].count_documents({}) == 0
    assert benchstore.get_stock_index_factor_and_rtn.__name__ == "wrapper"
    assert benchstore.get_stock_index_factor_and_rtn_v2.__name__ == "wrapper"


# ---- the sample market ------------------------------------------------------------

def test_sample_market_stock_and_bond_indexes(sample_store, db):
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-03-01", "2024-03-29"))
        benchmark_cache_factory.cache_enabled = False
        direct = benchstore.get_stock_index_factor_and_rtn(IDX, dates)
        benchmark_cache_factory.cache_enabled = None
        stored = benchstore.get_stock_index_factor_and_rtn(IDX, dates)
        # A bond index holds no stock: its exposures are 0.0, and said so.
        with data_warning("no stock factor loadings of model v2 for 'ZVB001.INDX' on 21 dates"):
            bond = benchstore.get_stock_index_factor_and_rtn_v2("ZVB001.INDX", dates)
    exposure, industry, returns = direct
    assert exposure.index.equals(dates) and (exposure["comovement"] == 1.0).all()
    np.testing.assert_allclose(industry.sum(axis=1), 1.0)
    for got, want in zip(stored, direct):
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    for frame in bond:
        assert len(frame) == len(dates) and (frame == 0.0).all().all()
