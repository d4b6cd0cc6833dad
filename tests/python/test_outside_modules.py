import datetime
import inspect
import logging
import pickle
from typing import List, Sequence, Union

import numpy as np
import pandas as pd
import pytest

from norvane import const, exceptions, types
from norvane.const import (AnalysisModel, AssetType, BenchmarkType, BrinsonStandard,
                           MongoCollections, StockFactorModel)
from norvane.exceptions import (AnalysisError, InvalidInput, MissingData, NoData,
                                NorvaneError, UnknownAssets)
from norvane.logger import logger
from norvane.utils import debug, decorators
from norvane.utils.format import convert_date_to_int

ASSET_NAMES = ["STOCK", "FUND", "FUTURES", "BOND", "INDEX", "PUBLIC_FUND", "CASH",
               "CONVERTIBLE", "HK_STOCK", "OPTION"]
CONSTANT_MEMBERS = {
    AssetType: ASSET_NAMES,
    BenchmarkType: ["INDEX", "MIXED_INDEX", "YIELD_RATE", "CASH"],
    BrinsonStandard: ["SHENWAN", "ZHONGXIN", "TRANSACTION_TYPE", "ASSET_CLASS",
                      "BOND_SECTOR1", "BOND_SECTOR2", "NATION_ECON", "FUTURES_VARIETIES"],
    StockFactorModel: ["V1", "V2"],
    AnalysisModel: ["CAMPISI"],
    MongoCollections: ["BENCHMARK_BOND_FACTOR", "BENCHMARK_HOLDING_RETURNS",
                       "BENCHMARK_FACTOR", "BENCHMARK_FACTOR_V2"],
}


# --- constants -------------------------------------------------------------

@pytest.mark.parametrize("cls", list(CONSTANT_MEMBERS), ids=lambda c: c.__name__)
def test_members_are_distinct_exact_str(cls):
    values = [getattr(cls, name) for name in CONSTANT_MEMBERS[cls]]
    assert all(type(v) is str for v in values)
    assert len(set(values)) == len(values)


@pytest.mark.parametrize("value, text", [
    (BenchmarkType.INDEX, "index"),
    (BrinsonStandard.SHENWAN, "sws"),
    (BrinsonStandard.ZHONGXIN, "citics"),
])
def test_fixed_texts(value, text):
    assert value == text


def test_asset_type_members_lists_every_member_once():
    listed = list(AssetType.members())
    assert sorted(listed) == sorted(getattr(AssetType, n) for n in ASSET_NAMES)


def test_equity_is_a_fresh_list_that_sorts_with_convertible():
    equity = AssetType.equity()
    assert type(equity) is list
    assert AssetType.STOCK in equity and AssetType.CONVERTIBLE not in equity
    assert set(equity) <= set(AssetType.members())
    group = sorted(equity + [AssetType.CONVERTIBLE])
    assert group == sorted(set(group))
    equity.append("junk")
    assert "junk" not in AssetType.equity()


@pytest.mark.parametrize("member, name", [
    (AssetType.STOCK, "股票"),
    (AssetType.FUND, "基金"),
    (AssetType.BOND, "债券"),
    (AssetType.CASH, "现金"),
    (AssetType.FUTURES, "期货"),
    (AssetType.INDEX, "指数"),
    (AssetType.OPTION, "期权"),
])
def test_chinese_agrees_with_category_vocabulary(member, name):
    assert AssetType.chinese(member) == name


def test_chinese_names_are_distinct_labels():
    names = [AssetType.chinese(m) for m in AssetType.members()]
    assert all(type(n) is str and n for n in names)
    assert len(set(names)) == len(names)
    assert "其他" not in names


@pytest.mark.parametrize("value", ["no_such_type", None, 3])
def test_chinese_rejects_non_members(value):
    with pytest.raises(ValueError):
        AssetType.chinese(value)


@pytest.mark.parametrize("value, expected", [
    (BenchmarkType.INDEX, True),
    (BenchmarkType.MIXED_INDEX, True),
    (BenchmarkType.YIELD_RATE, True),
    (BenchmarkType.CASH, True),
    ("Index", False),
    ("index ", False),
    ("", False),
    (None, False),
    (1, False),
    (np.array(["index", "cash"]), False),
    ({"type": "index"}, False),
])
def test_benchmark_type_contains(value, expected):
    assert BenchmarkType.contains(value) is expected


# --- exceptions ------------------------------------------------------------

@pytest.mark.parametrize("cls", [NoData, InvalidInput, AnalysisError])
def test_message_exceptions_print_their_message(cls):
    message = "组合日收益率小于负1, 无法分析"
    exc = cls(message)
    assert isinstance(exc, NorvaneError)
    assert str(exc) == message


DATES = pd.DatetimeIndex(["2024-01-02", "2024-01-03"])
IDS = ["000001.XSHE", "600000.XSHG"]
ONE_DAY = [pd.Timestamp("2024-01-05")]


@pytest.mark.parametrize("cls, args, kwargs, attrs, shown", [
    (MissingData, ("日收益率", IDS, DATES), {},
     {"label": "日收益率", "order_book_ids": IDS, "dates": DATES},
     ["日收益率", "000001.XSHE", "600000.XSHG", "2024-01-02", "2024-01-03"]),
    (MissingData, ("指数权重数据", "000300.XSHG", DATES), {},
     {"label": "指数权重数据", "order_book_ids": "000300.XSHG", "dates": DATES},
     ["指数权重数据", "000300.XSHG", "2024-01-02"]),
    (MissingData, ("中债估值数据",), {"dates": ONE_DAY},
     {"label": "中债估值数据", "order_book_ids": None, "dates": ONE_DAY},
     ["中债估值数据", "2024-01-05"]),
    (UnknownAssets, (IDS, "公募基金"), {},
     {"label": "公募基金", "order_book_ids": IDS},
     ["公募基金", "000001.XSHE"]),
])
def test_structured_exceptions(cls, args, kwargs, attrs, shown):
    exc = cls(*args, **kwargs)
    assert isinstance(exc, NorvaneError)
    for name, value in attrs.items():
        assert getattr(exc, name) is value
    text = str(exc)
    assert text.index(shown[0]) < text.index(shown[1])  # label first
    assert all(part in text for part in shown)
    clone = pickle.loads(pickle.dumps(exc))
    assert type(clone) is cls and str(clone) == text


def test_missing_data_str_stays_short_for_long_date_ranges():
    dates = pd.date_range("2020-01-01", periods=500)
    text = str(MissingData("因子数据", ["a"], dates))
    assert "2020-01-01" in text and "2021-05-14" in text and len(text) < 300


# --- types and logger ------------------------------------------------------

def test_type_aliases_compose_in_annotations():
    assert Sequence[types.DateConvertible]
    assert types.SingleOrMany[str] == Union[str, List[str]]


def test_logger_formats_percent_style(caplog):
    assert isinstance(logger, logging.Logger) and logger.name == "norvane"
    with caplog.at_level(logging.INFO, logger="norvane"):
        logger.info("read mongodb benchmark cache %s", "store")
    assert caplog.records[-1].getMessage() == "read mongodb benchmark cache store"


# --- ttl_cache -------------------------------------------------------------

def test_ttl_cache_serves_until_expiry(clock):
    calls = []

    @decorators.ttl_cache(3600)
    def listing(order_book_id):
        calls.append(order_book_id)
        return len(calls)

    assert listing("a") == 1
    clock[0] += 3599
    assert listing("a") == 1
    assert listing("b") == 2
    clock[0] += 1
    assert listing("a") == 3
    listing.cache_clear()
    assert listing("b") == 4


def test_ttl_cache_stores_nothing_when_the_call_raises(clock):
    outcomes = iter([RuntimeError("client down"), "ok"])

    @decorators.ttl_cache(60)
    def fetch(x):
        outcome = next(outcomes)
        if isinstance(outcome, Exception):
            raise outcome
        return outcome

    with pytest.raises(RuntimeError):
        fetch(1)
    assert fetch(1) == "ok"
    assert fetch(1) == "ok"


def test_ttl_cache_keys_on_keywords_and_respects_maxsize(clock):
    calls = []

    @decorators.ttl_cache(60, maxsize=2)
    def f(a, b=0):
        calls.append((a, b))
        return a + b

    assert f(1, b=2) == 3 and f(1, 2) == 3 and f(1) == 1
    assert len(calls) == 3  # positional and keyword spellings are separate entries
    f(1, b=2)
    assert len(calls) == 4  # evicted as the oldest


def test_ttl_cache_keeps_function_identity():
    def get_listing_date_and_delisting_date(order_book_id: str):
        """doc"""

    wrapped = decorators.ttl_cache(3600)(get_listing_date_and_delisting_date)
    assert wrapped.__name__ == "get_listing_date_and_delisting_date"
    assert wrapped.__doc__ == "doc"
    assert str(inspect.signature(wrapped)) == "(order_book_id: str)"


# --- format ----------------------------------------------------------------

@pytest.mark.parametrize("value", [
    pd.Timestamp("2024-01-05"),
    pd.Timestamp("2024-01-05 15:30"),
    datetime.date(2024, 1, 5),
    datetime.datetime(2024, 1, 5, 23, 59),
])
def test_convert_date_to_int(value):
    result = convert_date_to_int(value)
    assert type(result) is int and result == 20240105


# --- debug checks ----------------------------------------------------------

@pytest.mark.parametrize("setting, expected", [
    (None, False), ("", False), ("0", False), ("false", False),
    ("1", True), ("true", True), ("YES", True),
])
def test_is_debug_on_reads_environment_each_call(monkeypatch, setting, expected):
    if setting is None:
        monkeypatch.delenv("NORVANE_DEBUG", raising=False)
    else:
        monkeypatch.setenv("NORVANE_DEBUG", setting)
    assert bool(debug.is_debug_on()) is expected


TS = [pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03")]


@pytest.mark.parametrize("a, b, check_type, passes", [
    (TS, pd.DatetimeIndex(TS), False, True),
    (TS, pd.DatetimeIndex(TS), True, False),
    (TS, [d.to_pydatetime() for d in TS], False, True),
    (TS, [d.to_pydatetime() for d in TS], True, False),
    (TS, list(TS), True, True),
    (TS, TS[::-1], False, False),
    (TS, TS[:1], False, False),
    (TS, TS + TS[:1], False, False),
    ([1.0, np.nan], [1.0, np.nan], True, True),
    ([], pd.DatetimeIndex([]), False, True),
])
def test_assert_sequence_equal(a, b, check_type, passes):
    if passes:
        debug.assert_sequence_equal(a, b, check_type=check_type)
    else:
        with pytest.raises(AssertionError):
            debug.assert_sequence_equal(a, b, check_type=check_type)


@pytest.mark.parametrize("values, passes", [
    (pd.Series([1.0, 1.0, 0.99999999]), True),
    (pd.Series([], dtype=float), True),
    (pd.Series([1.0, 0.9]), False),
    (pd.Series([1.0, np.nan]), False),
    (pd.Series([1.0, 0.0]), False),
])
def test_assert_every_element_equal(values, passes):
    if passes:
        debug.assert_every_element_equal(values, 1.0)
    else:
        with pytest.raises(AssertionError):
            debug.assert_every_element_equal(values, 1.0)


def test_assert_index_equal_names_only_with_check_names():
    left = pd.MultiIndex.from_tuples([(TS[0], "a"), (TS[1], "b")], names=["date", "order_book_id"])
    renamed = left.set_names(["d", "id"])
    debug.assert_index_equal(left, renamed, check_names=False)
    with pytest.raises(AssertionError):
        debug.assert_index_equal(left, renamed)
    with pytest.raises(AssertionError):
        debug.assert_index_equal(left, left[::-1], check_names=False)


def _pairs(ids, levels=None):
    index = pd.MultiIndex.from_product([TS[:2], ids], names=["date", "order_book_id"])
    return index if levels is None else index.set_levels(levels, level=1)


@pytest.mark.parametrize("right, equal", [
    (_pairs(["a", "b"]), True),                        # built apart: other level objects, same codes
    (_pairs(["a", "b"])[[0, 1, 2]], False),            # a row fewer
    (_pairs(["a", "c"]), False),                       # one label differs
    (_pairs(["a", "b"])[[1, 0, 2, 3]], False),         # same labels, another order
])
def test_assert_index_equal_compares_values(right, equal):
    left = _pairs(["a", "b"])
    if equal:
        debug.assert_index_equal(left, right, check_names=False)
    else:
        with pytest.raises(AssertionError):
            debug.assert_index_equal(left, right, check_names=False)
