"""Vocabularies, module frame and per-instrument lookups of norvane.analysis.classification."""

import collections
import functools

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane import exceptions
from norvane.analysis import classification as cl
from norvane.const import AssetType, BrinsonStandard
from norvane.marketdata import sectorbook, tradedays


class Text(str):
    pass


def members(cls):
    return [(k, v) for k, v in vars(cls).items() if not k.startswith("_")]


# --- vocabularies and module frame ---

@pytest.mark.parametrize("cls, expected", [
    (cl.TransactionType, [("STOCK", "股票"), ("FUTURES", "期货"), ("FUND", "基金"), ("BOND", "债券"),
                          ("INDEX", "指数"), ("CASH", "现金"), ("OPTION", "期权")]),
    (cl.AssetClass, [("FIXED_INCOME", "固收类"), ("FIXED_INCOME_DERIVATIVES", "固收类衍生品"), ("EQUITY", "权益类"),
                     ("EQUITY_DERIVATIVES", "权益类衍生品"), ("COMMODITY_DERIVATIVES", "商品类衍生品"),
                     ("CASH_EQUIVALENTS", "现金类")]),
    (cl.FutureProductType, [(n, n) for n in ("Government", "Index", "Commodity")]),
    (cl.FundType, [(n, n) for n in ("Bond", "Stock", "Hybrid", "Money", "ShortBond", "StockIndex", "BondIndex",
                                    "Related", "QDII", "Other")]),
])
def test_vocabularies_are_plain_classes_of_texts_in_order(cls, expected):
    assert members(cls) == expected
    assert all(type(v) is str for _, v in expected)
    assert cls.__bases__ == (object,) and cls.__module__ == "norvane.analysis.classification"
    assert "__init__" not in vars(cls) and not any(callable(v) for _, v in members(cls))


A = AssetType


@pytest.mark.parametrize("name, expected", [
    ("ASSET_TRANSACTION_TYPE_MAP", [(A.STOCK, "股票"), (A.FUND, "基金"), (A.FUTURES, "期货"), (A.BOND, "债券"),
                                    (A.INDEX, "指数"), (A.PUBLIC_FUND, "基金"), (A.CASH, "现金"),
                                    (A.CONVERTIBLE, "债券"), (A.HK_STOCK, "股票")]),
    ("ASSET_CLASS_MAP", [(A.STOCK, "权益类"), (A.FUND, "权益类"), (A.BOND, "固收类"), (A.INDEX, "权益类"),
                         (A.CASH, "现金类"), (A.CONVERTIBLE, "固收类"), (A.HK_STOCK, "权益类")]),
    ("FUTURE_PRODUCT_ASSET_CLASS_MAP", [("Commodity", "商品类衍生品"), ("Index", "权益类衍生品"),
                                        ("Government", "固收类衍生品")]),
    ("FUND_TYPE_ASSET_CLASS_MAP", [("Bond", "固收类"), ("Stock", "权益类"), ("Hybrid", "权益类"), ("Money", "现金类"),
                                   ("ShortBond", "固收类"), ("StockIndex", "权益类"), ("BondIndex", "固收类"),
                                   ("Related", "权益类"), ("QDII", "权益类"), ("Other", "权益类")]),
])
def test_tables_hold_their_entries_in_order(name, expected):
    assert list(getattr(cl, name).items()) == expected
    assert cl.INDUSTRY_DEFAULT == "其他"


def test_module_defines_its_names_in_order():
    names = list(vars(cl))
    order = ["defaultdict", "partial", "pd", "lumeport", "AssetType", "BrinsonStandard", "tradedays", "sectorbook",
             "MissingData", "INDUSTRY_DEFAULT", "get_asset_cn_name", "_compute", "_class_by_asset_type",
             "classify_by_asset_type", "classify_by_transaction_type", "_try_fill_cash", "_stock_industry",
             "classify_by_industry", "_asset_class_industry", "_industry_from_instruments", "TransactionType",
             "AssetClass", "ASSET_TRANSACTION_TYPE_MAP", "asset_type_2_transaction_type", "ASSET_CLASS_MAP",
             "FutureProductType", "FundType", "FUTURE_PRODUCT_ASSET_CLASS_MAP", "FUND_TYPE_ASSET_CLASS_MAP",
             "get_asset_class", "_get_industry_for_nation", "_get_industry_for_futures", "get_industry_for_nation",
             "get_industry_for_futures", "get_bond_sector"]
    assert [n for n in names if n in order] == order
    assert (cl.defaultdict, cl.partial, cl.pd, cl.lumeport) == (collections.defaultdict, functools.partial, pd,
                                                                  lumeport)
    assert (cl.AssetType, cl.BrinsonStandard, cl.MissingData) == (AssetType, BrinsonStandard, exceptions.MissingData)
    assert (cl.tradedays, cl.sectorbook) == (tradedays, sectorbook)
    assert "standard: sws | citics" in cl.classify_by_industry.__doc__
    assert "标的行业收益暴露度, 标的行业收益, index=date, columns=industry" in cl.classify_by_industry.__doc__
    assert cl.classify_by_industry.__doc__.count("index=['date', 'order_book_id', 'asset_type']") == 2


def test_display_names_come_from_the_constants(monkeypatch):
    assert cl.get_asset_cn_name(AssetType.CASH) == AssetType.chinese(AssetType.CASH)
    with pytest.raises(ValueError):
        cl.get_asset_cn_name("no such type")
    monkeypatch.setattr(AssetType, "chinese", classmethod(lambda cls, t: f"<{t}>"))
    assert cl.get_asset_cn_name("x") == "<x>"


# --- transaction types ---

@pytest.mark.parametrize("asset_type, expected", [
    (A.STOCK, "股票"), (A.HK_STOCK, "股票"), (A.CONVERTIBLE, "债券"), (A.PUBLIC_FUND, "基金"), (A.CASH, "现金"),
    (A.OPTION, "其他"), (None, "其他"), ("unknown", "其他"),
])
def test_transaction_type_of_an_asset_type(asset_type, expected):
    assert cl.asset_type_2_transaction_type(asset_type) == expected


@pytest.mark.parametrize("call", [
    lambda: cl.asset_type_2_transaction_type(1),
    lambda: cl.asset_type_2_transaction_type(Text(A.STOCK)),
    lambda: cl.asset_type_2_transaction_type(np.str_(A.STOCK)),
    lambda: cl.asset_type_2_transaction_type(asset_type=A.STOCK),      # positional only
    lambda: cl._get_industry_for_nation(order_book_id="A"),
    lambda: cl.get_industry_for_futures(order_book_ids=["A"]),
])
def test_refused_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_type_error_names_the_argument():
    with pytest.raises(TypeError, match=r"'asset_type'.*expected str, got int"):
        cl.asset_type_2_transaction_type(3)


# --- asset classes ---

@pytest.fixture
def client_calls(spy, market):
    """Instruments of a small market, counting the client's instrument and fund requests."""
    market.insert("instruments", [
        {"order_book_id": "CU2401", "type": "Future", "product": "Commodity", "industry_name": "铜"},
        {"order_book_id": "IF2401", "type": "Future", "product": "Index", "industry_name": "股指"},
        {"order_book_id": "T2403", "type": "Future", "product": "Government", "industry_name": "国债"},
        {"order_book_id": "XX2401", "type": "Future", "industry_name": "其他品种"},           # no product
        {"order_book_id": "YY2401", "type": "Future", "product": "Other"},
        {"order_book_id": "000001.XSHE", "type": "CS", "industry_name": "货币金融服务"},
        {"order_book_id": "000002.XSHE", "type": "CS"},                                        # no industry
        {"order_book_id": "510050.XSHG", "type": "ETF", "industry_name": "基金"},
        *({"order_book_id": f"O-{u}", "type": "Option", "underlying_order_book_id": u}
          for u in ("CU2401", "IF2401", "T2403", "000001.XSHE", "510050.XSHG", "", "NOPE")),
    ])
    market.insert("funds", [{"order_book_id": f"F-{t}", "type": t} for t in ("Money", "QDII", "Other", "Bond", "REITs")])
    spy(lumeport, "instruments")
    return spy(lumeport.fund, "instruments", "fund")


@pytest.mark.parametrize("asset_type, order_book_id, expected, n_instruments, n_funds", [
    (A.CASH, "CNY", "现金类", 0, 0),
    (A.FUND, "510050.XSHG", "权益类", 0, 0),
    (A.HK_STOCK, "00700.XHKG", "权益类", 0, 0),
    (A.CONVERTIBLE, "113001.XSHG", "固收类", 0, 0),
    (A.FUTURES, "CU2401", "商品类衍生品", 1, 0),
    (A.FUTURES, "T2403", "固收类衍生品", 1, 0),
    (A.FUTURES, "XX2401", "其他", 1, 0),
    (A.FUTURES, "YY2401", "其他", 1, 0),
    (A.FUTURES, "ZZ9999", "其他", 1, 0),
    (A.PUBLIC_FUND, "F-Money", "现金类", 0, 1),
    (A.PUBLIC_FUND, "F-QDII", "权益类", 0, 1),
    (A.PUBLIC_FUND, "F-Other", "权益类", 0, 1),
    (A.PUBLIC_FUND, "F-Bond", "固收类", 0, 1),
    (A.PUBLIC_FUND, "F-REITs", "其他", 0, 1),
    (A.PUBLIC_FUND, "F-unknown", "其他", 0, 1),
    (A.OPTION, "O-CU2401", "商品类衍生品", 2, 0),
    (A.OPTION, "O-IF2401", "权益类衍生品", 2, 0),
    (A.OPTION, "O-T2403", "固收类衍生品", 2, 0),
    (A.OPTION, "O-000001.XSHE", "权益类衍生品", 2, 0),
    (A.OPTION, "O-510050.XSHG", "权益类衍生品", 2, 0),
    (A.OPTION, "O-", "其他", 1, 0),
    (A.OPTION, "O-NOPE", "其他", 2, 0),
    (A.OPTION, "O-unknown", "其他", 1, 0),
    ("unknown", "CU2401", "其他", 0, 0),
])
def test_asset_class_of_a_holding(client_calls, asset_type, order_book_id, expected, n_instruments, n_funds):
    assert cl.get_asset_class(asset_type, order_book_id=order_book_id) == expected
    assert (len(client_calls.of("instruments")), len(client_calls.of("fund"))) == (n_instruments, n_funds)
    cl.get_asset_class(asset_type, order_book_id)                 # nothing is remembered
    assert (len(client_calls.of("instruments")), len(client_calls.of("fund"))) == (2 * n_instruments, 2 * n_funds)


class Record:
    def __init__(self, **fields):
        self.__dict__.update(fields)


@pytest.mark.parametrize("asset_type, record", [
    (A.PUBLIC_FUND, Record()),                                       # a fund without a type
    (A.OPTION, Record(type="Option")),                               # an option without an underlying
])
def test_attributes_read_plainly_fail_on_a_bare_record(monkeypatch, asset_type, record):
    monkeypatch.setattr(lumeport, "instruments", lambda oid: record)
    monkeypatch.setattr(lumeport.fund, "instruments", lambda oid: record)
    with pytest.raises(AttributeError):
        cl.get_asset_class(asset_type, "X")


def test_client_errors_pass_through(monkeypatch):
    def down(oid):
        raise ConnectionError("down")
    monkeypatch.setattr(lumeport, "instruments", down)
    for call in (lambda: cl.get_asset_class(A.FUTURES, "X"), lambda: cl.get_industry_for_nation(["X"])):
        with pytest.raises(ConnectionError):
            call()


# --- industries of stocks and futures ---

@pytest.mark.parametrize("lookup, order_book_id, expected", [
    (cl._get_industry_for_nation, "000001.XSHE", "货币金融服务"),
    (cl._get_industry_for_nation, "000002.XSHE", "其他"),            # a stock without an industry
    (cl._get_industry_for_nation, "510050.XSHG", "其他"),            # an exchange fund is no stock
    (cl._get_industry_for_nation, "CU2401", "其他"),
    (cl._get_industry_for_nation, "unknown", "其他"),
    (cl._get_industry_for_futures, "CU2401", "铜"),
    (cl._get_industry_for_futures, "XX2401", "其他品种"),
    (cl._get_industry_for_futures, "YY2401", "其他"),
    (cl._get_industry_for_futures, "000001.XSHE", "其他"),
])
def test_industry_of_one_instrument(client_calls, lookup, order_book_id, expected):
    assert lookup(order_book_id) == expected
    assert client_calls.of("instruments") == [order_book_id]


def test_industry_lists_ask_once_per_id(client_calls):
    ids = ["CU2401", "IF2401", "CU2401", "000001.XSHE"]
    assert list(cl.get_industry_for_futures(ids).items()) == [("CU2401", "铜"), ("IF2401", "股指"),
                                                               ("000001.XSHE", "其他")]
    assert client_calls.of("instruments") == ["CU2401", "IF2401", "000001.XSHE"]
    assert cl.get_industry_for_nation([]) == {} and len(client_calls.of("instruments")) == 3


def test_industry_lists_use_the_module_lookup(monkeypatch):
    monkeypatch.setattr(cl, "_get_industry_for_nation", lambda oid: oid.lower())
    assert cl.get_industry_for_nation(iter(["A", "B"])) == {"A": "a", "B": "b"}


# --- bond sectors ---

@pytest.fixture
def bonds(market):
    market.insert("bond_info", [
        {"order_book_id": "B1", "sector1": "政府债券", "sector2": "国债"},
        {"order_book_id": "B2", "sector1": "金融债"},                      # no level-2 sector
        {"order_book_id": "B3"},                                          # no sector at all
        {"order_book_id": "B4", "sector2": "中期票据"},                    # no level-1 sector
    ])
    return market


@pytest.mark.parametrize("level, expected", [
    (1, {"B1": "政府债券", "B2": "金融债", "B3": "其他", "B4": "其他", "B9": "其他"}),
    (1.0, {"B1": "政府债券", "B2": "金融债", "B3": "其他", "B4": "其他", "B9": "其他"}),
    (True, {"B1": "政府债券", "B2": "金融债", "B3": "其他", "B4": "其他", "B9": "其他"}),
    (2, {"B1": "国债", "B2": "金融债", "B3": "其他", "B4": "中期票据", "B9": "其他"}),
    (3, {"B1": "国债", "B2": "金融债", "B3": "其他", "B4": "中期票据", "B9": "其他"}),
])
def test_bond_sector_by_level(bonds, level, expected):
    result = cl.get_bond_sector(["B1", "B2", "B3", "B4", "B9"], level)
    assert result == expected and list(result) == ["B1", "B2", "B3", "B4", "B9"]
    assert all(type(v) is str for v in result.values())       # never a missing label


@pytest.mark.parametrize("level, fields", [(1, ["sector1"]), (2, ["sector1", "sector2"])])
def test_bond_sector_asks_once_with_the_ids_given(monkeypatch, level, fields):
    calls = []
    served = pd.DataFrame({"sector1": ["企业债", None, "金融债"], "sector2": [None, None, "商业银行债"]},
                          index=pd.Index(["B1", "B2", "EXTRA"], name="order_book_id"))

    def get_basic_info(*args, **kwargs):
        calls.append((args, kwargs))
        return served
    monkeypatch.setattr(lumeport.bond, "get_basic_info", get_basic_info)
    ids = ["B1", "B2", "B3"]
    result = cl.get_bond_sector(ids, level=level)
    assert len(calls) == 1 and calls[0][0][0] is ids and calls[0][0][1] == fields and calls[0][1] == {}
    # A listed row not asked for adds an entry; an id the client lacks keeps the catch-all.
    assert result == {"B1": "企业债", "B2": "其他", "B3": "其他",
                      "EXTRA": "金融债" if level == 1 else "商业银行债"}
    if level == 2:                                                 # filled in the client's frame itself
        assert list(served["sector2"]) == ["企业债", None, "商业银行债"]


def test_bond_sector_without_client_data(monkeypatch):
    monkeypatch.setattr(lumeport.bond, "get_basic_info", lambda ids, fields: None)
    assert cl.get_bond_sector(["B1", "B2"]) == {"B1": "其他", "B2": "其他"}
    assert cl.get_bond_sector(["B1"], 2) == {"B1": "其他"}
