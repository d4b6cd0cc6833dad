import pandas as pd
import pytest

import lumeport
from lumeport.sample import calendars as sample_calendars


@pytest.fixture
def calendars(calendars, either_store):
    return either_store(calendars)


@pytest.mark.parametrize("ns, day, prev, nxt", [
    (lumeport, "2024-02-08", "2024-02-07", "2024-02-19"),
    (lumeport, "2024-02-10", "2024-02-08", "2024-02-19"),   # a holiday steps to its neighbours
    (lumeport.bond, "2024-02-08", "2024-02-07", "2024-02-18"),
    (lumeport.bond, "2024-02-18", "2024-02-08", "2024-02-19"),
])
def test_steps_are_strict(calendars, ns, day, prev, nxt):
    assert ns.get_previous_trading_date(day) == pd.Timestamp(prev)
    assert ns.get_next_trading_date(pd.Timestamp(day)) == pd.Timestamp(nxt)
    assert isinstance(ns.get_next_trading_date(day), pd.Timestamp)


def test_step_counts_and_edges(calendars):
    assert lumeport.get_next_trading_date("2024-02-07", 2) == pd.Timestamp("2024-02-19")
    assert lumeport.get_previous_trading_date(20240219, 3) == pd.Timestamp("2024-02-06")
    for bad in (0, -1, 1.5):
        with pytest.raises(ValueError):
            lumeport.get_next_trading_date("2024-02-07", bad)
    with pytest.raises(ValueError):
        lumeport.get_previous_trading_date("2024-01-02")
    with pytest.raises(ValueError):
        lumeport.bond.get_next_trading_date("2024-02-29")


def test_listing_is_inclusive_and_fresh(calendars):
    days = lumeport.bond.get_trading_dates("2024-02-08", "2024-02-19")
    assert days == [pd.Timestamp(d) for d in ("2024-02-08", "2024-02-18", "2024-02-19")]
    days.append(None)
    assert len(lumeport.bond.get_trading_dates("2024-02-08", "2024-02-19")) == 3
    assert lumeport.get_trading_dates("2024-02-10", "2024-02-18") == []
    assert lumeport.get_trading_dates("2024-02-19", "2024-02-08") == []
    assert lumeport.is_trading_date("2024-02-19") and not lumeport.is_trading_date("2024-02-18")


def test_sqlite_store_round_trip(tmp_path):
    path = tmp_path / "m.sqlite3"
    lumeport.SqliteStore.write(path, {"trading_dates": pd.DataFrame(
        {"market": ["exchange", "exchange", "interbank"], "date": ["2024-01-02", "2024-01-03", "2024-01-06"]})})
    with lumeport.using(lumeport.SqliteStore(path)):
        assert lumeport.get_trading_dates("2024-01-01", "2024-01-31") == [pd.Timestamp("2024-01-02"),
                                                                          pd.Timestamp("2024-01-03")]
        assert lumeport.bond.is_trading_date("2024-01-06")


def test_store_errors_name_the_setting(tmp_path, monkeypatch):
    monkeypatch.setenv("NORVANE_SAMPLE_MARKET", str(tmp_path / "missing.sqlite3"))
    with pytest.raises(lumeport.StoreError, match="NORVANE_SAMPLE_MARKET"):
        lumeport.SqliteStore(lumeport._store.sample_market_path())
    corrupt = tmp_path / "corrupt.sqlite3"
    corrupt.write_bytes(b"this is not a database" * 100)
    with pytest.raises(lumeport.StoreError, match="NORVANE_SAMPLE_MARKET"):
        lumeport.SqliteStore(corrupt)


def test_sample_calendars_differ_only_by_weekend_make_up_days():
    exchange, interbank = sample_calendars.exchange_days(), sample_calendars.interbank_days()
    extra = interbank.difference(exchange)
    assert exchange.difference(interbank).empty
    assert len(extra) > 10 and all(d.dayofweek >= 5 for d in extra)
    assert all(d.dayofweek < 5 for d in exchange)


def test_sample_market_is_written_identically(tmp_path, sample_market_file):
    from lumeport.sample import generate
    again = tmp_path / "again.sqlite3"
    generate.main([str(again)])
    assert again.read_bytes() == sample_market_file.read_bytes()
