import contextlib
import functools
import sys
import time
from pathlib import Path

import pandas as pd
import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

import lumeport  # noqa: E402
from helpers import Calls  # noqa: E402


@pytest.fixture
def market():
    """An empty in-memory market store in force for the test."""
    store = lumeport.MemoryStore()
    with lumeport.using(store):
        yield store


@pytest.fixture
def calendars(market):
    """Two calendars over Jan-Feb 2024: the exchanges close for the Spring
    Festival (Feb 9-16) and the interbank market also trades Sun Feb 4 and Sun Feb 18."""
    exchange = pd.bdate_range("2024-01-02", "2024-02-29").difference(pd.bdate_range("2024-02-09", "2024-02-16"))
    interbank = exchange.union(pd.DatetimeIndex(["2024-02-04", "2024-02-18"]))
    market.set_calendar("exchange", exchange)
    market.set_calendar("interbank", interbank)
    return market


@pytest.fixture
def spy(monkeypatch):
    """``spy(owner, name, label=None)`` lets the calls of ``owner.name`` through and
    logs them as ``(label or name, args, kwargs)`` in the one ``Calls`` list of the
    test, which it returns. ``spy("bond.get_valuation")`` names a client function
    by its path under ``lumeport`` and logs it by that path."""
    log = Calls()

    def watch(owner, name=None, label=None):
        if isinstance(owner, str):
            *path, name = owner.split(".")
            owner, label = functools.reduce(getattr, path, lumeport), owner
        real = getattr(owner, name)

        def wrapper(*args, **kwargs):
            log.append((label or name, args, kwargs))
            return real(*args, **kwargs)
        monkeypatch.setattr(owner, name, wrapper)
        return log
    return watch


@pytest.fixture
def instrument_types(monkeypatch):
    """``instrument_types({id: asset type})``: the asset types the instrument data
    gives for the test, those and no other, never refreshed."""
    from norvane.marketdata import secmaster

    def register(types):
        cache = secmaster.AssetTypeCache()
        for order_book_id, asset_type in types.items():
            cache.put_one(order_book_id, asset_type)
        cache.set_expire(float("inf"))
        monkeypatch.setattr(secmaster, "_type_cache", cache)
    return register


@pytest.fixture
def clock(monkeypatch):
    """time.time under the test's control, from 1000.0: a list of readings taken
    in turn, the last one repeating (``clock[0] += s`` moves a stopped clock on)."""
    readings = [1000.0]

    def now():
        return readings.pop(0) if len(readings) > 1 else readings[0]
    monkeypatch.setattr(time, "time", now)
    return readings


@pytest.fixture
def no_database(monkeypatch):
    """No cache database configured and an empty store registry, for the test and after it."""
    from norvane.analysis import cache
    monkeypatch.delenv(cache.URI_SETTING, raising=False)
    monkeypatch.delenv(cache.DB_SETTING, raising=False)
    cache.set_cache_database(None)
    cache.benchmark_cache_factory.clear()
    yield
    cache.benchmark_cache_factory.clear()
    cache.benchmark_cache_factory.cache_enabled = None


@pytest.fixture
def mongo():
    """An in-memory MongoDB server with a real server's and driver's ways (``mongo_double.Server``)."""
    from mongo_double import Server
    return Server()


@pytest.fixture
def wire(no_database, mongo, monkeypatch):
    """The stores reached by the package's own PyMongo client, over the loopback,
    on the one member of a replica set (``mongo_double.Wire``), with short waits;
    gives the ``mongo`` server. A market fixture that unsets the cache settings
    comes before it."""
    import pymongo.common
    from norvane.analysis import cache
    monkeypatch.setattr(cache, "_clients", {})
    # The driver checks a server again at most every half second (its own tests shorten that too).
    monkeypatch.setattr(pymongo.common, "MIN_HEARTBEAT_INTERVAL", 0.02)
    with mongo.listen() as served:
        monkeypatch.setenv(cache.URI_SETTING, served.uri + "&serverSelectionTimeoutMS=600&socketTimeoutMS=300")
        monkeypatch.setenv(cache.DB_SETTING, "db")
        yield mongo
        for client in cache._clients.values():
            client.close()


@pytest.fixture
def db(no_database, mongo):
    """A database of the ``mongo`` server serving the package's stores for the test."""
    from norvane.analysis.cache import set_cache_database
    database = mongo.database()
    set_cache_database(database)
    yield database
    set_cache_database(None)


def to_sqlite(memory, path):
    """The market of a filled memory store, written to a SQLite store at ``path``."""
    lumeport.SqliteStore.write(path, memory._tables)
    return lumeport.SqliteStore(path)


@pytest.fixture(params=["memory", "sqlite"])
def either_store(request, tmp_path):
    """``either_store(memory)`` puts the memory store's market in force as it is, or
    copied into a SQLite store: a contract test runs on both stores."""
    def in_force(memory):
        store = memory if request.param == "memory" else to_sqlite(memory, tmp_path / "market.sqlite3")
        previous = lumeport.use_store(store)
        request.addfinalizer(lambda: lumeport.use_store(previous))
        return store
    return in_force


@pytest.fixture(scope="session")
def sample_market_file(tmp_path_factory):
    """The whole sample market, generated once per test session."""
    from lumeport.sample import generate
    path = tmp_path_factory.mktemp("sample") / "market.sqlite3"
    generate.main([str(path)])
    return path


@pytest.fixture(scope="session", autouse=True)
def default_market(sample_market_file):
    """The client's default store, for tests that put none in force, is the
    session's sample market: a fresh machine has none at the default path."""
    from lumeport._store import SAMPLE_MARKET_SETTING
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv(SAMPLE_MARKET_SETTING, str(sample_market_file))
        yield


@pytest.fixture(scope="session")
def sample_store(sample_market_file):
    return lumeport.SqliteStore(sample_market_file)


@pytest.fixture
def sample_market(sample_store):
    """The whole sample market in force for the test."""
    with lumeport.using(sample_store):
        yield sample_store


@contextlib.contextmanager
def market_caches_emptied():
    """The process-wide caches that earlier tests filled from their own stores
    (asset types, industries, instrument tests, cash flows), empty inside the
    block and after it."""
    from norvane.analysis.bond_factor.attribution import CashFlowBuilder
    from norvane.marketdata import secmaster, sectorbook
    memos = [secmaster.is_stock, secmaster.is_stock_index_and_have_weight, secmaster.maybe_bond,
             secmaster.maybe_bond_index, sectorbook.get_listing_date_and_delisting_date]

    def empty():
        for memo in memos:
            memo.cache_clear()
        CashFlowBuilder.cash_flow_cache.clear()
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())
        patch.setattr(sectorbook, "_sw_cache", sectorbook.Cache({}))
        patch.setattr(sectorbook, "_zx_cache", sectorbook.Cache({}))
        empty()
        yield
        empty()


@pytest.fixture(scope="module")
def whole_sample_market(sample_store):
    """The sample market in force for a module that runs whole analyses on it,
    the process-wide caches emptied before and after."""
    with market_caches_emptied(), lumeport.using(sample_store):
        yield sample_store


@pytest.fixture
def fresh_sample_market(sample_store):
    """The sample market in force for one test, the process-wide caches emptied before and after."""
    with market_caches_emptied(), lumeport.using(sample_store):
        yield sample_store
