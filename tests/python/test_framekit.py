import datetime as dt

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.utils import framekit

D1, D2, D3 = pd.Timestamp("2024-02-06"), pd.Timestamp("2024-02-07"), pd.Timestamp("2024-02-08")
NEXT_D3 = pd.Timestamp("2024-02-19")          # after the exchange's holiday
NEXT_D3_BANK = pd.Timestamp("2024-02-18")     # interbank make-up Sunday
PREV_D1 = pd.Timestamp("2024-02-05")


@pytest.fixture
def counted(calendars, spy):
    """Counts every calendar query the shift makes."""
    for target, prefix in ((lumeport, ""), (lumeport.bond, "bond.")):
        for name in ("get_next_trading_date", "get_previous_trading_date"):
            calls = spy(target, name, prefix + name)
    return calls


@pytest.mark.parametrize("dates, kwargs, expected, name", [
    (pd.DatetimeIndex([D1, D2, D3], name="x"), {}, [D2, D3, NEXT_D3], "x"),
    (pd.DatetimeIndex([D1, D2, D3], name="x"), {"right": False}, [PREV_D1, D1, D2], "x"),
    (pd.DatetimeIndex([D1, D3]), {}, [D3, NEXT_D3], None),                 # gaps stay gaps
    (pd.DatetimeIndex([D3, D1]), {}, [D1, pd.Timestamp("2024-02-07")], None),  # positions only
    (pd.DatetimeIndex([D2, D3]), {"exchange": False}, [D3, NEXT_D3_BANK], None),
    (["2024-02-06", "2024-02-07", "2024-02-08"], {}, [D2, D3, NEXT_D3], None),
])
def test_shift_moves_by_position(counted, dates, kwargs, expected, name):
    got = framekit.shift1_by_trading_date(dates, **kwargs)
    assert isinstance(got, pd.DatetimeIndex)
    assert list(got) == expected
    assert got.name == name
    assert len(counted) == 1


def test_shift_asks_the_chosen_calendar_about_the_edge_date_only(counted):
    framekit.shift1_by_trading_date(pd.DatetimeIndex([D1, D2, D3]), exchange=False, right=False)
    assert counted == [("bond.get_previous_trading_date", (D1,), {})]


def test_shift_of_one_date_is_named_date_and_keeps_freq(counted):
    one = pd.date_range("2024-02-08", periods=1, freq="D", name="other")
    got = framekit.shift1_by_trading_date(one)
    assert list(got) == [NEXT_D3] and got.name == "date" and got.freq == one.freq
    assert list(framekit.shift1_by_trading_date([D2], right=False)) == [D1]


def test_shift_leaves_its_input_alone(counted):
    dates = pd.DatetimeIndex([D1, D2], name="date")
    framekit.shift1_by_trading_date(dates)
    assert list(dates) == [D1, D2]


@pytest.mark.parametrize("bad, error", [
    (pd.DatetimeIndex([]), ValueError),     # a holiday week's trading dates: no edge date to move from
    (D1, TypeError),            # one date, not a run of them
    (["not a date"], ValueError),
])
def test_shift_failures_make_no_client_call(counted, bad, error):
    with pytest.raises(error):
        framekit.shift1_by_trading_date(bad)
    assert counted == []


@pytest.mark.parametrize("value", ["2024-01-02", dt.date(2024, 1, 2), dt.datetime(2024, 1, 2), pd.Timestamp("2024-01-02")])
def test_convert_single_dates(value):
    got = framekit.convert_to_datetime_index(value)
    assert isinstance(got, pd.DatetimeIndex) and list(got) == [pd.Timestamp("2024-01-02")]


def test_convert_collections():
    idx = pd.date_range("2024-01-01", periods=3, freq="D", name="d")
    copied = framekit.convert_to_datetime_index(idx)
    assert copied is not idx and copied.equals(idx) and copied.name == "d" and copied.freq == idx.freq
    assert list(framekit.convert_to_datetime_index(["2024-01-01", "2024-01-03"])) == [idx[0], idx[2]]
    series = framekit.convert_to_datetime_index(pd.Series(["2024-01-01"]))
    assert isinstance(series, pd.Series)
    with pytest.raises(TypeError):
        framekit.convert_to_datetime_index(dates="2024-01-01")  # positional only


def test_append_level():
    index = pd.MultiIndex.from_tuples([(D1, "a"), (D2, "b")], names=["date", "order_book_id"])
    got = framekit.append_level_in_multi_index(index, "asset_type", "stock")
    assert list(got.names) == ["date", "order_book_id", "asset_type"]
    assert list(got) == [(D1, "a", "stock"), (D2, "b", "stock")]
    assert index.nlevels == 2
    unnamed = framekit.append_level_in_multi_index(index, level_name=None, level_value=1)
    assert list(unnamed.names) == ["date", "order_book_id", None]


@pytest.mark.parametrize("index, level_name, error", [
    (pd.MultiIndex.from_tuples([(1, 2)]), 3, TypeError),
    (pd.MultiIndex.from_tuples([(1, 2)]), np.str_("x"), TypeError),   # a str subclass is refused
    (pd.Index(["a", "b"]), "x", TypeError),                            # labels are not tuples
    (pd.MultiIndex.from_tuples([], names=["a", "b"]), "x", TypeError),
])
def test_append_level_refusals(index, level_name, error):
    with pytest.raises(error):
        framekit.append_level_in_multi_index(index, level_name, "v")


def test_append_level_names_the_bad_parameter():
    with pytest.raises(TypeError, match="level_name.*numpy.str_"):
        framekit.append_level_in_multi_index(pd.MultiIndex.from_tuples([(1, 2)]), np.str_("x"), 0)


def test_maybe_reindex_returns_input_when_label_sets_agree():
    s = pd.Series([1.0, 2.0], index=["b", "a"])
    assert framekit.maybe_reindex(s, ["a", "b", "a"]) is s
    frame = pd.DataFrame({"x": [1.0], "y": [2.0]})
    assert framekit.maybe_reindex(frame, ("y", "x"), axis=1) is frame
    assert framekit.maybe_reindex(frame, iter([0])) is frame


@pytest.mark.parametrize("axis", [1, "columns", 2])
def test_maybe_reindex_columns_for_any_nonzero_axis(axis):
    frame = pd.DataFrame({"x": [1.0], "y": [2.0]})
    got = framekit.maybe_reindex(frame, ["y", "z"], axis=axis)
    assert list(got.columns) == ["y", "z"] and got.loc[0, "y"] == 2.0 and np.isnan(got.loc[0, "z"])


@pytest.mark.parametrize("axis", [0, 0.0, False])
def test_maybe_reindex_rows(axis):
    s = pd.Series([1.0, 2.0], index=["a", "b"])
    got = framekit.maybe_reindex(s, ["b", "c"], axis)
    assert list(got.index) == ["b", "c"] and got["b"] == 2.0 and np.isnan(got["c"])
    assert framekit.maybe_reindex(s, iter(["b", "c"])).index.tolist() == ["b", "c"]


@pytest.mark.filterwarnings("ignore:reindexing with a non-unique Index:FutureWarning")
def test_maybe_reindex_failures():
    s = pd.Series([1.0], index=["a"])
    with pytest.raises(Exception):
        framekit.maybe_reindex(s, ["b"], axis=1)
    dup = pd.Series([1.0, 2.0], index=["a", "a"])
    with pytest.raises(ValueError):
        framekit.maybe_reindex(dup, ["a", "b"])
