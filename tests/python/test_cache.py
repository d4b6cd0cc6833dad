import contextlib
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
from norvane.exceptions import DataWarning

COLL = "bench_returns"
PROJ = {"_id": 0, "date": 1, "return": 1}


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


def test_threads_meeting_the_first_use_share_one_client_and_one_store(monkeypatch, no_database):
    import sys
    import threading
    made = []

    class SlowClient(dict):
        def __init__(self, uri, **kwargs):
            made.append(uri)
            threading.Event().wait(0.01)   # another thread runs meanwhile

        def __missing__(self, name):
            return "db:" + name

    monkeypatch.setattr(pymongo, "MongoClient", SlowClient)
    monkeypatch.setattr(cache, "_clients", {})
    monkeypatch.setenv(cache.URI_SETTING, "mongodb://h")
    monkeypatch.setenv(cache.DB_SETTING, "db")
    registry, start = cache._StoreRegistry(), threading.Barrier(8)
    got = []

    def first_use():
        start.wait()
        got.append((get_cache_mongo_database(), registry.setdefault("k", object)))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=first_use) for _ in range(8)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert made == ["mongodb://h"]
    assert len({id(store) for _, store in got}) == 1 and {db for db, _ in got} == {"db:db"}


def test_making_the_client_leaves_the_warnings_filters_alone(monkeypatch, no_database):
    """The filters are the process's: another thread's warning while the
    client is made stays a warning, and the client is made under the filters
    the process set."""
    import threading
    import warnings
    inside, warned, raised, seen = threading.Event(), threading.Event(), [], []

    class Client(dict):
        def __init__(self, uri, **kwargs):
            seen.append(list(warnings.filters))
            inside.set()
            warned.wait(5)

        def __missing__(self, name):
            return "db:" + name

    def meanwhile():
        inside.wait(5)
        try:
            warnings.warn("a problem found meanwhile", DataWarning)
        except Warning as error:
            raised.append(error)
        warned.set()

    monkeypatch.setattr(pymongo, "MongoClient", Client)
    monkeypatch.setattr(cache, "_clients", {})
    monkeypatch.setenv(cache.URI_SETTING, "mongodb://h/?socketTimeoutMS=500")
    monkeypatch.setenv(cache.DB_SETTING, "db")
    other = threading.Thread(target=meanwhile)
    with pytest.warns(DataWarning, match="meanwhile"):
        filters = list(warnings.filters)
        other.start()
        assert get_cache_mongo_database() == "db:db"
        other.join()
        assert warnings.filters == filters
    assert raised == [] and seen == [filters]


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


# ---- the client's settings ---------------------------------------------------------

@pytest.mark.parametrize("uri, own", [
    ("mongodb://h", {}),
    ("mongodb://h/db?socketTimeoutMS=5", {"socketTimeoutMS"}),
    ("mongodb+srv://u:p@h/?sockettimeoutms=5;CONNECTTIMEOUTMS=7", {"socketTimeoutMS", "connectTimeoutMS"}),
    ("mongodb://h/?serverSelectionTimeoutMS=900&retryReads=false", {"serverSelectionTimeoutMS"}),
    # an option-like text in the password is no option
    ("mongodb://u:socketTimeoutMS=1@h/", {}),
])
def test_the_client_has_bounded_timeouts_unless_the_uri_sets_them(uri, own):
    options = cache._client_options(uri)
    assert options["tz_aware"] is False
    assert {k: v for k, v in options.items() if k != "tz_aware"} == {
        k: v for k, v in cache.DEFAULT_TIMEOUTS_MS.items() if k not in own}
    # Server selection outlasts an election; the driver's own retries stay on.
    assert cache.DEFAULT_TIMEOUTS_MS["serverSelectionTimeoutMS"] == 30000
    assert not {"retryReads", "retryWrites"} & set(options)


@pytest.mark.parametrize("uri, told", [
    ("h.example:27017", "is not a mongodb:// or mongodb+srv:// URI"),
    ("http://u:s3cret@h", "is not a mongodb:// or mongodb+srv:// URI"),
    ("mongodb:/u:s3cret@h", "is not a mongodb:// or mongodb+srv:// URI"),
    ("mongodb://u:s3cret@h:port", "is not a valid MongoDB URI"),
    ("mongodb://u:s3cret@h/?socketTimeoutMS=x", "is not a valid MongoDB URI"),
    ("mongodb://u:s3cret@h/?tls=true&tlsCertificateKeyFile=/nonexistent/s3cret.pem", "is not a valid MongoDB URI"),
])
def test_a_setting_the_driver_cannot_use_is_told_without_repeating_it(monkeypatch, no_database, caplog, uri, told):
    monkeypatch.setattr(cache, "_clients", {})
    monkeypatch.setenv(cache.URI_SETTING, uri)
    monkeypatch.setenv(cache.DB_SETTING, "db")
    with pytest.warns(DataWarning) as warned:
        assert get_cache_mongo_database() is None
    assert [str(w.message) for w in warned] == [
        cache.URI_SETTING + " " + told + "; the figures are computed without the cache"]
    assert [r.getMessage() for r in caplog.records] == [str(warned[0].message)]
    assert cache._clients == {}


@pytest.mark.parametrize("query, attempts", [("", 2), ("?retryReads=false", 1)])
def test_a_server_that_never_answers_fails_the_read_after_the_stated_wait(monkeypatch, no_database, query,
                                                                          attempts):
    """The wait for an answer is socketTimeoutMS for each attempt: the
    driver's one retry of a read waits it twice, unless the URI turns it off."""
    from mongo_double import SilentServer
    import time
    from pymongo.errors import AutoReconnect
    # The defaults in force, only shorter.
    wait = 1.0
    monkeypatch.setattr(cache, "DEFAULT_TIMEOUTS_MS", {**{k: 300 for k in cache.DEFAULT_TIMEOUTS_MS},
                                                       "socketTimeoutMS": int(wait * 1000)})
    monkeypatch.setattr(cache, "_clients", {})
    with SilentServer() as server:
        monkeypatch.setenv(cache.URI_SETTING, server.uri + query)
        monkeypatch.setenv(cache.DB_SETTING, "db")
        try:
            started = time.monotonic()
            with pytest.raises(AutoReconnect):
                BenchmarkDateSeriesCache(COLL, PROJ).missed_period("IDX", [ts(2)])
            waited = time.monotonic() - started
            assert attempts * wait <= waited < (attempts + 1) * wait
        finally:
            for client in cache._clients.values():
                client.close()


# ---- what reaches a filter -----------------------------------------------------------

class Text(str):
    pass


@pytest.mark.parametrize("call", [
    lambda store, oid: store.missed_period(oid, [ts(1)]),
    lambda store, oid: store.get_period_data(oid, [ts(1)]),
    lambda store, oid: store.multi_save([{"date": ts(1), "return": 0.5, "order_book_id": oid}]),
])
@pytest.mark.parametrize("oid", [{"$ne": None}, {"$gt": ""}, None, 1, Text("IDX")])
def test_an_id_that_is_not_text_never_reaches_a_filter(db, store, call, oid):
    save_days(store, [1], obid="OTHER")
    with pytest.raises(TypeError, match="order_book_id"):
        call(store, oid)
    assert db[COLL].count_documents({}) == 1


@pytest.mark.parametrize("call", [
    lambda store, dates: store.missed_period("IDX", dates),
    lambda store, dates: store.get_period_data("IDX", dates),
])
def test_a_missing_date_is_refused_by_name(store, call):
    with pytest.raises(ValueError, match="'dates' holds a missing date"):
        call(store, [ts(1), pd.NaT])


# ---- the unique key, interrupted saves and races ---------------------------------------

def test_a_day_held_twice_for_one_index_stops_no_save_of_another(db, store, caplog):
    db[COLL].insert_many([{"date": datetime(2024, 1, 1), "return": 0.1, "order_book_id": "DOUBLED"}] * 2)
    with pytest.warns(DataWarning, match="holds a day twice"):
        save_days(store, [1, 2], obid="IDX")
    assert store.missed_period("IDX", [ts(1), ts(2)]) is None
    assert "holds a day twice" in caplog.text and COLL in caplog.text


@pytest.mark.parametrize("fault", ["fail after 2", "acknowledgement lost"])
def test_an_interrupted_save_leaves_whole_days_and_the_rest_missed(mongo, db, store, fault):
    from pymongo.errors import AutoReconnect, BulkWriteError
    if fault == "fail after 2":
        mongo.fail_bulk_after(2)
    else:
        mongo.lose_acknowledgement()
    with pytest.raises((BulkWriteError, AutoReconnect)):
        save_days(store, [1, 2, 3, 4])
    stored = 2 if fault == "fail after 2" else 4
    assert store.missed_period("IDX", [ts(d) for d in range(1, 5)]) == ([ts(3), ts(4)] if stored == 2 else None)
    save_days(store, [1, 2, 3, 4], value=10.0)
    assert [d["return"] for d in store.get_period_data("IDX", [ts(d) for d in range(1, 5)])] == [11, 12, 13, 14]
    assert db[COLL].count_documents({}) == 4


@pytest.mark.parametrize("keyed", [True, False])
def test_racing_saves_of_one_day_keep_one_document_where_the_key_is_in_force(mongo, db, store, keyed):
    if not keyed:  # another index's doubled day keeps the key out
        db[COLL].insert_many([{"date": datetime(2024, 1, 9), "order_book_id": "DOUBLED"}] * 2)
    with mongo.racing_upserts(), (contextlib.nullcontext() if keyed else pytest.warns(DataWarning, match="twice")):
        save_days(store, [1, 2])
        save_days(store, [2, 3], value=100.0)
    assert db[COLL].count_documents({"order_book_id": "IDX", "date": datetime(2024, 1, 2)}) == (1 if keyed else 2)


def test_the_stand_in_holds_only_what_bson_holds(db):
    import bson
    import numpy as np
    collection = db["c"]
    with pytest.raises(bson.errors.InvalidDocument):
        collection.insert_one({"value": np.int64(1)})
    collection.insert_one({"date": pd.Timestamp("2024-01-02 09:30:00.123456", tz="Asia/Shanghai"), "x": np.float64(0.5)})
    doc = next(iter(collection.find({}, {"_id": 0})))
    assert doc == {"date": datetime(2024, 1, 2, 1, 30, 0, 123000), "x": 0.5} and type(doc["x"]) is float


@pytest.mark.parametrize("uri", ["mongodb://reader:s3cret@h1,h2/db", "mongodb+srv://reader:s3%40cret@h/?tls=true"])
def test_a_fault_is_told_without_the_uris_credentials(monkeypatch, uri):
    from pymongo.errors import OperationFailure
    monkeypatch.setenv(cache.URI_SETTING, uri)
    secret = "s3@cret" if "%40" in uri else "s3cret"
    error = OperationFailure("Authentication failed for reader with %s at %s" % (secret, uri), 18,
                             {"ok": 0, "code": 18, "errmsg": "Authentication failed"})
    text = cache.fault_text(error)
    assert text.startswith("OperationFailure 18: Authentication failed for ***")
    assert "s3" not in text and "reader" not in text and "mongodb" not in text
