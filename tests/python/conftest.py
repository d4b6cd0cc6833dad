import sys
from pathlib import Path

import pandas as pd
import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

import lumeport  # noqa: E402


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


@pytest.fixture(scope="session")
def sample_store(sample_market_file):
    return lumeport.SqliteStore(sample_market_file)


@pytest.fixture
def client_spy(monkeypatch):
    """`watch("bond.get_options", ...)` records every call of those client
    operations as (name, args, kwargs) in the returned list and passes it on."""
    calls = []

    def watch(*paths):
        for path in paths:
            owner_path, _, name = path.rpartition(".")
            owner = lumeport
            for part in filter(None, owner_path.split(".")):
                owner = getattr(owner, part)
            real = getattr(owner, name)

            def spy(*args, _real=real, _path=path, **kwargs):
                calls.append((_path, args, kwargs))
                return _real(*args, **kwargs)

            monkeypatch.setattr(owner, name, spy)
        return calls

    return watch
