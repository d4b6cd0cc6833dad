from datetime import datetime

import mongomock
import pandas as pd
import pymongo
import pytest

from norvane.analysis import cache
from norvane.analysis.cache import (
    BenchmarkDateSeriesCache,
    benchmark_cache_factory,
    get_cache_mongo_database,
    set_cache_database,
)

COLL = "bench_returns"
PROJ = {"_id": 0, "date": 1, "return": 1}


@pytest.fixture
def db(monkeypatch):
    monkeypatch.delenv(cache.URI_SETTING, raising=False)
    monkeypatch.delenv(cache.DB_SETTING, raising=False)
    database = mongomock.MongoClient().db
    set_cache_database(database)
    yield database
    set_cache_database(None)
    benchmark_cache_factory.clear()
    benchmark_cache_factory.cache_enabled = None


@pytest.fixture
def store(db):
    return BenchmarkDateSeriesCache(COLL, PROJ)


def ts(day):
    return pd.Timestamp("2024-01-%02d" % day)


def save_days(store, days, obid="IDX", value=0.0):
    store.multi_save([{"date": ts(d), "return": value + d, "order_book_id": obid} for d in days])


@pytest.mark.parametrize("settings", [{}, {"NORVANE_MONGO_URI": "mongodb://h"}, {"NORVANE_MONGO_DB": "x"}])
def test_no_database_without_both_settings(monkeypatch, settings):
    monkeypatch.delenv(cache.URI_SETTING, raising=False)
    monkeypatch.delenv(cache.DB_SETTING, raising=False)
    for key, value in settings.items():
        monkeypatch.setenv(key, value)
    assert get_cache_mongo_database() is None
    assert not benchmark_cache_factory.cache_enabled


def test_settings_read_at_call_time_and_client_reused(monkeypatch):
    made = []

    class FakeClient(dict):
        def __init__(self, uri, **kwargs):
            made.append((uri, kwargs))

        def __missing__(self, name):
            return "db:" + name

    monkeypatch.setattr(pymongo, "MongoClient", FakeClient)
    monkeypatch.setattr(cache, "_clients", {})
    monkeypatch.setenv(cache.URI_SETTING, "mongodb://user:pw@h")
    monkeypatch.setenv(cache.DB_SETTING, "first")
    assert get_cache_mongo_database() == "db:first"
    monkeypatch.setenv(cache.DB_SETTING, "second")
    assert get_cache_mongo_database() == "db:second"
    assert made == [("mongodb://user:pw@h", {"tz_aware": False, **cache.DEFAULT_TIMEOUTS_MS})]
    assert benchmark_cache_factory.cache_enabled


def test_cache_enabled_follows_database_unless_assigned(db):
    assert benchmark_cache_factory.cache_enabled
    benchmark_cache_factory.cache_enabled = False
    assert not benchmark_cache_factory.cache_enabled
    benchmark_cache_factory.cache_enabled = None
    set_cache_database(None)
    assert not benchmark_cache_factory.cache_enabled


def test_setdefault_builds_once_per_key(db):
    calls = []

    def factory():
        calls.append(1)
        return BenchmarkDateSeriesCache(COLL, PROJ)

    first = benchmark_cache_factory.setdefault("a", factory)
    assert benchmark_cache_factory.setdefault("a", factory) is first
    assert benchmark_cache_factory.setdefault("b", factory) is not first
    assert len(calls) == 2
    benchmark_cache_factory.clear()
    assert benchmark_cache_factory.setdefault("a", factory) is not first


@pytest.mark.parametrize(
    "stored, requested, expected",
    [
        ([1, 2, 3], [1, 2, 3], None),
        ([1, 2, 3], [2], None),
        ([], [3, 1, 2], [1, 2, 3]),
        # stored days between two gaps are part of the one span
        ([1, 3, 4, 6], [1, 2, 3, 4, 5, 6], [2, 3, 4, 5]),
        ([2, 3], [1, 2, 3, 4], [1, 2, 3, 4]),
        ([1, 2], [4, 1, 2, 4], [4]),
        ([], [], None),
    ],
)
def test_missed_period(store, stored, requested, expected):
    save_days(store, stored)
    save_days(store, requested, obid="OTHER")
    got = store.missed_period("IDX", [ts(d) for d in requested])
    if expected is None:
        assert got is None
    else:
        assert type(got) is list
        assert all(isinstance(x, pd.Timestamp) for x in got)
        assert got == [ts(d) for d in expected]


def test_missed_period_accepts_any_date_like(store):
    save_days(store, [2])
    got = store.missed_period("IDX", ["2024-01-03", datetime(2024, 1, 1), ts(2)])
    assert got == [ts(1), ts(2), ts(3)]


def test_multi_save_replaces_instead_of_duplicating(db, store):
    save_days(store, [1, 2], value=0.0)
    save_days(store, [2, 3], value=100.0)
    store.multi_save([])
    docs = list(db[COLL].find({}, {"_id": 0}).sort("date", 1))
    assert [(d["date"], d["return"]) for d in docs] == [
        (datetime(2024, 1, 1), 1.0),
        (datetime(2024, 1, 2), 102.0),
        (datetime(2024, 1, 3), 103.0),
    ]
    unique = [i for i in db[COLL].index_information().values() if i.get("unique")]
    assert [i["key"] for i in unique] == [[("order_book_id", 1), ("date", 1)]]


def test_get_period_data_projects_and_sorts(store):
    save_days(store, [5, 1, 3])
    save_days(store, [2], obid="OTHER")
    docs = list(store.get_period_data("IDX", [ts(5), ts(1), ts(2), ts(3)]))
    assert docs == [{"date": ts(d), "return": float(d)} for d in (1, 3, 5)]
    assert pd.DatetimeIndex([d["date"] for d in docs]).equals(pd.DatetimeIndex([ts(1), ts(3), ts(5)]))


def test_store_follows_current_database(store):
    save_days(store, [1])
    set_cache_database(mongomock.MongoClient().other)
    assert store.missed_period("IDX", [ts(1)]) == [ts(1)]
    assert "bench_returns" in str(store) and "bench_returns" in repr(store)
