import datetime as dt
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.marketdata import sectorbook

D = pd.Timestamp
START, END = dt.date(1990, 1, 1), dt.date(9999, 12, 31)


@pytest.fixture(autouse=True)
def fresh(monkeypatch, clock):
    """Stale, empty tables and an empty listing memo for every test; the tables
    are made on the test's clock, stale from its first reading."""
    monkeypatch.setattr(sectorbook, "_sw_cache", sectorbook.Cache({}))
    monkeypatch.setattr(sectorbook, "_zx_cache", sectorbook.Cache({}))
    sectorbook.get_listing_date_and_delisting_date.cache_clear()
    yield
    sectorbook.get_listing_date_and_delisting_date.cache_clear()


@pytest.fixture
def service(monkeypatch, market):
    """The data service serving the records a test sets, one list per method;
    it hands out the same record objects on every call, and counts the calls."""
    served = {"__internal__shenwan_industry": [], "__internal__zx2019_industry": []}
    calls = []

    class Client:
        def execute(self, method):
            calls.append(method)
            outcome = served[method]
            if isinstance(outcome, Exception):
                raise outcome
            return outcome
    monkeypatch.setattr(lumeport.client, "get_client", Client)
    return served, calls


@pytest.fixture
def lookups(monkeypatch):
    """Counts the client's instrument lookups per id."""
    calls = []
    real = lumeport.instruments
    monkeypatch.setattr(lumeport, "instruments", lambda order_book_id: calls.append(order_book_id)
                        or real(order_book_id))
    return calls


def sw(order_book_id, name, start, version=3):
    return {"order_book_id": order_book_id, "version": version, "index_code": "x", "index_name": name,
            "start_date": D(start)}


def zx(order_book_id, name, start):
    return {"order_book_id": order_book_id, "start_date": D(start), "first_industry_code": "x",
            "first_industry_name": name}


def labels(frame):
    """Each row's industry (None for an all-zero row), in row order."""
    assert set(np.unique(frame.to_numpy())) <= {0, 1} and (frame.sum(axis=1) <= 1).all()
    return [frame.columns[row.argmax()] if row.any() else None for row in frame.to_numpy()]


# --- tables ---

def test_shenwan_table_keeps_version_3_with_current_names(service):
    served, _ = service
    served["__internal__shenwan_industry"] = records = [
        sw("A", "银行", "2014-01-01", version=2),          # other versions are ignored whatever the name
        sw("A", "采掘", "2014-01-01"),
        sw("B", "金融服务", "2014-01-01"),                  # retired and dropped
        sw("C", "餐饮旅游", "2014-01-01"), sw("C", "休闲服务", "2021-07-30"),
        sw("D", "煤炭", "2014-01-01"), sw("D", "电子", "2021-07-30"), sw("D", "计算机", "2019-03-01"),
        {"order_book_id": "E", "version": 2},               # nothing else of an unused record is read
    ]
    table = sectorbook._industry_cache("sws")
    assert table == {
        "A": [(dt.date(2014, 1, 1), "煤炭")],
        "C": [(dt.date(2021, 7, 30), "社会服务"), (dt.date(2014, 1, 1), "社会服务")],
        "D": [(dt.date(2021, 7, 30), "电子"), (dt.date(2019, 3, 1), "计算机"), (dt.date(2014, 1, 1), "煤炭")],
    }
    assert records[1]["index_name"] == "煤炭" and records[3]["index_name"] == "社会服务"   # the records themselves


def test_citic_table_uses_every_record(service):
    served, _ = service
    served["__internal__zx2019_industry"] = [zx("A", "银行", "2021-07-30"), zx("B", "医药", "2021-07-30"),
                                             zx("A", "非银行金融", "2023-01-01")]
    assert sectorbook._industry_cache("citics") == {
        "A": [(dt.date(2023, 1, 1), "非银行金融"), (dt.date(2021, 7, 30), "银行")],
        "B": [(dt.date(2021, 7, 30), "医药")]}
    assert sectorbook._industry_cache("anything else") is sectorbook._zx_cache.data


def test_each_table_serves_for_an_hour_after_its_load(service, clock):
    served, calls = service
    served["__internal__shenwan_industry"] = [sw("A", "银行", "2014-01-01")]
    first = sectorbook._industry_cache("sws")
    assert sectorbook._industry_cache("sws") is first is sectorbook._sw_cache.data
    loaded = clock[0]
    assert sectorbook._sw_cache.expire == loaded + 3600
    clock[0] += 3599.5
    sectorbook.get_stock_industry(["A"], ["2024-01-02"], "sws")
    assert calls == ["__internal__shenwan_industry"]
    sectorbook._industry_cache("citics")                           # the standards expire on their own
    assert calls == ["__internal__shenwan_industry", "__internal__zx2019_industry"]
    clock[0] += 0.5                                                # at the expiry time: stale
    assert sectorbook._industry_cache("sws") is not first
    assert calls[-1] == "__internal__shenwan_industry" and len(calls) == 3


def test_a_failed_load_stores_nothing(service, clock):
    served, calls = service
    served["__internal__shenwan_industry"] = [sw("A", "银行", "2014-01-01")]
    sectorbook._industry_cache("sws")
    expire = clock[0] + 3600
    clock[0] = expire
    served["__internal__shenwan_industry"] = [sw("A", "银行", "2014-01-01"), {"order_book_id": "B", "version": 3}]
    with pytest.raises(KeyError):
        sectorbook.get_stock_industry(["A"], ["2024-01-02"], "sws")
    assert sectorbook._sw_cache.data == {"A": [(dt.date(2014, 1, 1), "银行")]}
    assert sectorbook._sw_cache.expire == expire
    served["__internal__shenwan_industry"] = RuntimeError("service down")
    with pytest.raises(RuntimeError):
        sectorbook._industry_cache("sws")
    served["__internal__shenwan_industry"] = [sw("A", "电子", "2014-01-01")]
    assert sectorbook._industry_cache("sws") == {"A": [(dt.date(2014, 1, 1), "电子")]}
    assert len(calls) == 4


def test_loading_fetches_nothing_and_tables_start_stale(tmp_path):
    script = ("import time; from norvane.marketdata import sectorbook as s; "
              "assert s._sw_cache.data == {} and s._zx_cache.data == {}; "
              "assert not s._sw_cache.expire > time.time() and not s._zx_cache.expire > time.time(); "
              "assert s.Cache.__slots__ == ('expire', 'data') and s.Cache.__bases__ == (object,)")
    env = {"NORVANE_SAMPLE_MARKET": str(tmp_path / "absent.sqlite3"), "PYTHONPATH": ":".join(sys.path)}
    subprocess.run([sys.executable, "-c", script], check=True, env=env)


# --- listing dates ---

@pytest.mark.parametrize("fields, pair", [
    ({"listed_date": "2010-05-04", "de_listed_date": "2018-06-30"}, (dt.date(2010, 5, 4), dt.date(2018, 6, 30))),
    ({"listed_date": "2010-05-04", "de_listed_date": "0000-00-00"}, (dt.date(2010, 5, 4), END)),
    ({"listed_date": "0000-00-00", "de_listed_date": "9999-12-31"}, (START, END)),
    ({"listed_date": "9999-12-31", "de_listed_date": "0000-00-00"}, (START, END)),   # both placeholders, both fields
    ({}, (START, END)),                                                              # fields the client lacks
    (None, (START, END)),                                                            # no record at all
])
def test_listing_pair(market, fields, pair):
    if fields is not None:
        market.insert("instruments", [{"order_book_id": "A", "type": "CS", **fields}])
    assert sectorbook.get_listing_date_and_delisting_date("A") == pair


def test_listing_pair_refuses_malformed_dates(market):
    market.insert("instruments", [{"order_book_id": "A", "type": "CS", "listed_date": "2010/05/04"}])
    with pytest.raises(ValueError):
        sectorbook.get_listing_date_and_delisting_date("A")


def test_listing_pairs_are_remembered_for_an_hour(market, lookups, clock):
    market.insert("instruments", [{"order_book_id": "A", "type": "CS", "listed_date": "2010-05-04"}])
    assert sectorbook.get_listing_date_and_delisting_date("A")[0] == dt.date(2010, 5, 4)
    clock[0] += 3599
    sectorbook.get_listing_date_and_delisting_date("A")
    assert lookups == ["A"]
    clock[0] += 1
    sectorbook.get_listing_date_and_delisting_date("A")
    assert lookups == ["A", "A"]


@pytest.mark.parametrize("ds, default, expected", [
    (None, START, START), ("0000-00-00", END, END), ("9", START, START), ("2001-02-03", END, dt.date(2001, 2, 3))])
def test_date_conversion(ds, default, expected):
    assert sectorbook._cvtdate(ds, default) == expected
    assert sectorbook._to_date_int(D("2024-03-07 15:00")) == 20240307


# --- classification ---

@pytest.fixture
def histories(service, market):
    served, _ = service
    served["__internal__shenwan_industry"] = [
        sw("MOVED", "电子", "2015-01-01"), sw("MOVED", "计算机", "2020-01-01"),
        sw("TIED", "银行", "2015-01-01"), sw("TIED", "非银金融", "2015-01-01"),    # same start: first delivered wins
        sw("LIFE", "钢铁", "2000-01-01"),
        sw("UNKNOWN", "传媒", "1980-01-01"),                                      # no instrument record
    ]
    market.insert("instruments", [
        {"order_book_id": "LIFE", "type": "CS", "listed_date": "2010-05-04", "de_listed_date": "2018-06-30"},
        {"order_book_id": "NOHISTORY", "type": "CS", "listed_date": "2010-05-04"},
    ])


@pytest.mark.parametrize("order_book_id, day, industry", [
    ("MOVED", "2014-12-31", None), ("MOVED", "2015-01-01", "电子"), ("MOVED", "2019-12-31", "电子"),
    ("MOVED", "2020-01-01", "计算机"),
    ("TIED", "2016-06-01", "银行"),
    ("LIFE", "2010-05-03", None), ("LIFE", "2010-05-04", "钢铁"), ("LIFE", "2018-06-30", "钢铁"),
    ("LIFE", "2018-07-01", None),
    ("UNKNOWN", "1989-12-31", None), ("UNKNOWN", "1990-01-01", "传媒"),
    ("NOHISTORY", "2016-06-01", None), (None, "2016-06-01", None),
])
def test_industry_of_a_stock_on_a_day(histories, order_book_id, day, industry):
    assert labels(sectorbook.get_stock_industry([order_book_id], [day], "sws")) == [industry]
    table = sectorbook._industry_cache("sws")
    assert sectorbook._one_industry(table, order_book_id, D(day).date()) == industry


def test_stocks_without_history_cost_no_lookup(histories, lookups):
    sectorbook.get_stock_industry(["NOHISTORY", "LIFE", "MOVED", "LIFE"], pd.bdate_range("2016-01-01", "2016-03-31"),
                                  "sws")
    sectorbook.get_stock_industry(["LIFE", "MOVED"], ["2017-01-03"], "sws")
    assert sorted(lookups) == ["LIFE", "MOVED"]


def test_one_hot_frame(service):
    served, _ = service
    served["__internal__zx2019_industry"] = [zx("A", "X", "2020-01-01"), zx("B", "Y", "2024-01-03"),
                                             zx("C", "X", "2020-01-01")]
    got = sectorbook.get_stock_industry(["A", "B", "C"], ["2024-01-02", "2024-01-03"], "citics")
    rows = pd.MultiIndex.from_product([pd.to_datetime(["2024-01-02", "2024-01-03"]), ["A", "B", "C"]],
                                      names=["date", "order_book_id"])
    expected = pd.DataFrame([[1, 0], [0, 0], [1, 0], [1, 0], [0, 1], [1, 0]], index=rows, columns=["X", "Y"],
                            dtype="i1")
    pd.testing.assert_frame_equal(got, expected)
    assert got.columns.name is None and all(type(c) is str for c in got.columns)


def test_rows_follow_the_request_as_given(service):
    served, _ = service
    served["__internal__zx2019_industry"] = [zx("A", "X", "2020-01-01"), zx("B", "Y", "2024-01-03")]
    dates = [D("2024-01-03"), "2024-01-02", "2024-01-04"]       # unsorted, a Timestamp beside texts
    got = sectorbook.get_stock_industry(["B", "A", "B"], dates, "citics")
    assert list(got.index) == [(d, i) for d in pd.to_datetime(dates) for i in ("B", "A", "B")]
    assert list(got.columns) == ["Y", "X"]
    assert labels(got) == ["Y", "X", "Y", None, "X", None, "Y", "X", "Y"]


@pytest.mark.parametrize("ids, dates", [(["A", "B"], ["2010-01-04", "2010-01-05"]), ([], ["2024-01-02"]),
                                        (["A"], []), ([], [])])
def test_nothing_classified_gives_every_row_and_no_column(service, ids, dates):
    served, _ = service
    served["__internal__shenwan_industry"] = [sw("A", "银行", "2020-01-01")]
    got = sectorbook.get_stock_industry(ids, dates, "sws")
    assert got.shape == (len(ids) * len(dates), 0) and list(got.index.names) == ["date", "order_book_id"]
    assert got.index.equals(pd.MultiIndex.from_product([pd.to_datetime(dates), ids]))


def test_industry_map_in_first_found_order(service):
    served, _ = service
    served["__internal__zx2019_industry"] = [zx("A", "X", "2020-01-01"), zx("B", "Y", "2024-01-03")]
    got = sectorbook._industry_idx(["A", "B"], pd.to_datetime(["2024-01-02", "2024-01-03"]), "citics")
    assert list(got.items()) == [("X", [(dt.date(2024, 1, 2), "A"), (dt.date(2024, 1, 3), "A")]),
                                 ("Y", [(dt.date(2024, 1, 3), "B")])]
    assert all(type(day) is dt.date for pairs in got.values() for day, _ in pairs)


# --- bad input ---

@pytest.mark.parametrize("standard", ["SWS", "sw", "citic", None, 1])
def test_unknown_standard_fails_before_any_fetch(service, standard):
    _, calls = service
    with pytest.raises(AssertionError) as failure:
        sectorbook.get_stock_industry(["A"], ["2024-01-02"], standard)
    # The text names the standard that failed.
    assert repr(standard) in str(failure.value) and calls == []


@pytest.mark.parametrize("bad, given", [(np.str_("A"), "numpy.str_"), (600000, "int"), (["A"], "list")])
def test_ids_must_be_exact_text_when_looked_up(histories, bad, given):
    message = rf"'order_book_id'.*expected str, got {given}"
    with pytest.raises(TypeError, match=message):
        sectorbook.get_stock_industry(["MOVED", bad], ["2024-01-02"], "sws")
    with pytest.raises(TypeError, match=message):
        sectorbook._one_industry({}, bad, dt.date(2024, 1, 2))
    if not isinstance(bad, list):
        with pytest.raises(TypeError, match=message):
            sectorbook.get_listing_date_and_delisting_date(bad)
        assert sectorbook.get_stock_industry([bad], [], "sws").empty      # never looked up without a date


def test_unconvertible_dates_fail(service):
    with pytest.raises((ValueError, TypeError)):
        sectorbook.get_stock_industry(["A"], ["not a date"], "sws")
    with pytest.raises(ValueError):
        sectorbook.get_stock_industry(["A"], [pd.NaT], "sws")
