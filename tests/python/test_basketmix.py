import numpy as np
import pandas as pd
import pytest

import lumeport
from lumeport.sample import factors
from norvane.exceptions import MissingData
from norvane.marketdata import basketmix, sectorbook

D = pd.Timestamp
D1, D2, D3, D4 = (D(f"2024-01-0{d}") for d in (2, 3, 4, 5))


def doc(day, **weights):
    return {"date": D(day), "data": [{"order_book_id": k, "weight": v, "index_code": "x"} for k, v in weights.items()]}


@pytest.fixture
def index(monkeypatch):
    """A stock index whose stored compositions and snapshots the test sets; every
    service and snapshot call is recorded."""
    state = {"docs": [], "snapshot": None}
    calls = []

    class Client:
        def execute(self, *args):
            calls.append(("execute",) + args)
            return state["docs"]
    monkeypatch.setattr(lumeport.client, "get_client", Client)

    def index_weights(order_book_id, date=None):
        calls.append(("index_weights", order_book_id, date))
        snapshot = state["snapshot"]
        return None if snapshot is None else pd.Series(snapshot, dtype=float)
    monkeypatch.setattr(lumeport, "index_weights", index_weights)
    return state, calls


def frame(rows, dates):
    out = pd.DataFrame(rows, index=pd.DatetimeIndex(dates, name="date"), dtype=float)
    out.columns.name = "order_book_id"
    return out


# --- stock indexes ---

def the_literal_snapshot_frame(snapshot, dates):
    s = pd.Series(snapshot, dtype=float)
    s = s / s.sum()
    out = pd.DataFrame.from_dict({d: s for d in pd.to_datetime(dates)}, orient="index").sort_index()
    out.index.name, out.columns.name = "date", "order_book_id"
    return out


@pytest.mark.parametrize("stored", [None, []])
@pytest.mark.parametrize("snapshot, dates", [
    ({"B": 30.0, "A": 50.0, "C": 20.0}, ["2024-01-02", "2024-01-03", "2024-01-04"]),
    ({"B": 1.0, "A": np.nan}, [D1, D2]),
])
def test_nothing_stored_repeats_the_scaled_snapshot(index, stored, snapshot, dates):
    state, calls = index
    state["docs"], state["snapshot"] = stored, snapshot
    got = basketmix.get_stock_index_weight("000300.XSHG", dates)
    pd.testing.assert_frame_equal(got, the_literal_snapshot_frame(snapshot, dates))
    assert list(got.columns) == list(snapshot)                         # the snapshot's own order
    first = pd.to_datetime(dates)[0]
    assert calls == [("execute", "__internal__index_weights", "000300.XSHG", int(first.strftime("%Y%m%d")),
                      int(pd.to_datetime(dates)[-1].strftime("%Y%m%d"))),
                     ("index_weights", "000300.XSHG", first)]


def test_a_snapshot_of_thousands_of_constituents_matches_the_literal_frame(index):
    state, _ = index
    rng = np.random.default_rng(7)
    state["snapshot"] = dict(zip((f"{i:06d}.XSHE" for i in rng.permutation(3000)), rng.random(3000)))
    dates = pd.bdate_range("2024-01-01", periods=60)
    pd.testing.assert_frame_equal(basketmix.get_stock_index_weight("000985.CSI", dates),
                                  the_literal_snapshot_frame(state["snapshot"], dates))


@pytest.mark.parametrize("docs, snapshot, dates, expected", [
    pytest.param([doc("2024-01-04", A=2.0, B=2.0)], {"A": 3.0, "C": 1.0}, [D1, D2, D3, D4],
                 [{"A": .75, "B": 0, "C": .25}, {"A": .75, "B": 0, "C": .25}, {"A": .5, "B": .5, "C": 0},
                  {"A": .5, "B": .5, "C": 0}], id="stored-later-than-the-first-date"),
    pytest.param([doc("2024-01-02", A=1.0, B=3.0), doc("2024-01-04", A=1.0)], None, [D1, D2, D3, D4],
                 [{"A": .25, "B": .75}, {"A": .25, "B": .75}, {"A": 1.0, "B": 0.0}, {"A": 1.0, "B": 0.0}],
                 id="stored-on-the-first-date-a-constituent-leaves"),
    pytest.param([doc("2024-01-02"), doc("2024-01-04", A=1.0)], None, [D1, D2, D3],
                 [{"A": np.nan}, {"A": np.nan}, {"A": 1.0}], id="empty-composition-on-the-first-date"),
    pytest.param([doc("2024-01-02", A=1.0), doc("2024-01-03", B=1.0)], None, [D1, D3],
                 [{"A": 1.0, "B": 0.0}, {"A": 1.0, "B": 0.0}], id="unrequested-date-reaches-nothing"),
    pytest.param([doc("2024-01-02", A=60.0, B=40.0)], None, [D1, D2], [{"A": .6, "B": .4}] * 2, id="percent"),
])
def test_stored_compositions(index, docs, snapshot, dates, expected):
    state, calls = index
    state["docs"], state["snapshot"] = docs, snapshot
    got = basketmix.get_stock_index_weight("000300.XSHG", dates)
    pd.testing.assert_frame_equal(got, frame(expected, dates))
    assert [c[0] for c in calls] == ["execute"] + ["index_weights"] * (snapshot is not None)


@pytest.mark.parametrize("dates, said", [
    (["2024-01-05", "2024-01-02", "2024-01-04"], "2024-01-02 follows 2024-01-05"),
    ([D3, D1, D3], "2024-01-02 follows 2024-01-04"),
])
def test_unordered_dates_are_refused_before_any_request(index, bond_index, dates, said):
    # The window asked runs from the first date passed to the last: out of order, it would miss dates.
    for func in (basketmix.get_stock_index_weight, basketmix.get_bond_index_weight):
        with pytest.raises(ValueError, match=f"^Argument 'concerned_dates' must be in ascending order .*{said}"):
            func("000300.XSHG", dates)
    assert index[1] == [] and bond_index[1] == []


def test_a_composition_stored_before_and_on_the_first_date_needs_no_snapshot(index):
    """Fault mended: the snapshot on the first date used to clash with the stored
    composition of that date, and the pivot refused the duplicate."""
    state, calls = index
    on_and_after = [doc("2024-01-02", A=1.0, B=1.0), doc("2024-01-04", A=1.0)]
    state["docs"] = on_and_after
    without_earlier = basketmix.get_stock_index_weight("000300.XSHG", [D1, D2, D3])
    state["docs"] = [doc("2023-12-29", A=1.0, C=3.0)] + on_and_after
    state["snapshot"] = {"A": 1.0, "B": 1.0}
    got = basketmix.get_stock_index_weight("000300.XSHG", [D1, D2, D3])
    assert [c[0] for c in calls] == ["execute", "execute"]
    pd.testing.assert_frame_equal(got.drop(columns="C"), without_earlier)
    assert (got["C"] == 0.0).all()


def test_a_composition_stored_only_before_the_first_date_still_takes_the_snapshot(index):
    state, calls = index
    state["docs"] = [doc("2023-12-29", A=1.0), doc("2024-01-04", A=1.0, B=1.0)]
    state["snapshot"] = {"B": 3.0, "C": 1.0}
    got = basketmix.get_stock_index_weight("000300.XSHG", [D1, D2, D3])
    assert calls[-1] == ("index_weights", "000300.XSHG", D1)
    pd.testing.assert_frame_equal(got, frame([{"A": 0, "B": .75, "C": .25}, {"A": 0, "B": .75, "C": .25},
                                              {"A": .5, "B": .5, "C": 0}], [D1, D2, D3]))


def test_stored_records_take_their_date(index):
    state, _ = index
    state["docs"] = [doc("2024-01-02", A=1.0)]
    basketmix.get_stock_index_weight("000300.XSHG", [D1])
    assert state["docs"][0]["data"][0] == {"order_book_id": "A", "weight": 1.0, "index_code": "x", "date": D1}


def test_records_lacking_a_key_fail_as_pandas_fails(index):
    state, _ = index
    state["docs"] = [{"date": D1, "data": [{"order_book_id": "A"}]}]
    with pytest.raises(KeyError):
        basketmix.get_stock_index_weight("000300.XSHG", [D1])
    state["docs"] = [{"date": D1, "data": [{"order_book_id": "A", "weight": 1.0}, {"order_book_id": "B"}]}]
    pd.testing.assert_frame_equal(basketmix.get_stock_index_weight("000300.XSHG", [D1]),
                                  frame([{"A": 1.0, "B": 0.0}], [D1]))   # one weight missing reads 0


@pytest.mark.parametrize("docs", [[], [doc("2024-01-04", A=1.0)]])
def test_no_snapshot_to_fall_back_on(index, docs):
    state, _ = index
    state["docs"] = docs
    with pytest.raises(MissingData) as missing:
        basketmix.get_stock_index_weight("000300.XSHG", ["2024-01-02", "2024-01-04"])
    label, order_book_id, dates = missing.value.args
    assert (label, order_book_id) == ("指数权重数据", "000300.XSHG")
    assert dates.equals(pd.DatetimeIndex([D1, D3]))


def test_the_private_entry_takes_its_own_keys(index):
    state, calls = index
    state["docs"] = [{"date": D1, "items": [{"code": "A", "weight": 2.0}, {"code": "B", "weight": 2.0}]}]
    got = basketmix._get_index_weight("X", [D1, D2], lambda *a: pytest.fail("snapshot"), "__internal__other",
                                      "items", "code")
    pd.testing.assert_frame_equal(got, frame([{"A": .5, "B": .5}] * 2, [D1, D2]))
    assert calls[0][:2] == ("execute", "__internal__other")


# --- bond indexes ---

@pytest.fixture
def bond_index(monkeypatch):
    state = {"weights": None}
    calls = []

    def index_weights(*args):
        calls.append(args)
        return state["weights"]
    monkeypatch.setattr(lumeport.bond, "index_weights", index_weights)
    return state, calls


def test_bond_index_weights_as_delivered(bond_index):
    state, calls = bond_index
    state["weights"] = pd.Series([3.5, 1.0, 2.0], index=pd.MultiIndex.from_tuples(
        [(D2, "B1"), (D2, "B2"), (D4, "B1")], names=["d", "bond"]))
    dates = pd.DatetimeIndex([D1, D2, D3, D4])
    got = basketmix.get_bond_index_weight("ZVB0001.INDX", dates)
    assert calls == [("ZVB0001.INDX", D1, D4)]
    pd.testing.assert_frame_equal(got, frame([{"B1": np.nan, "B2": np.nan}, {"B1": 3.5, "B2": 1.0},
                                              {"B1": 3.5, "B2": 1.0}, {"B1": 2.0, "B2": 0.0}], dates))


def test_bond_index_without_weights(bond_index):
    _, calls = bond_index
    dates = pd.DatetimeIndex([D1, D2])
    with pytest.raises(MissingData) as missing:
        basketmix.get_bond_index_weight("ZVB0001.INDX", dates)
    assert missing.value.args[:2] == ("指数权重数据", "ZVB0001.INDX") and missing.value.args[2] is dates


def test_bond_history_must_have_two_levels(bond_index):
    state, _ = bond_index
    state["weights"] = pd.Series([1.0], index=pd.Index(["B1"]))
    with pytest.raises(ValueError):
        basketmix.get_bond_index_weight("ZVB0001.INDX", pd.DatetimeIndex([D1]))


def test_bond_index_from_the_client(market):
    market.insert("bond_index_weights", [{"order_book_id": "ZVB0001.INDX", "date": d, "constituent": c, "weight": w}
                                         for d, c, w in ((D2, "B1", .6), (D2, "B2", .4), (D3, "B1", 1.0))])
    got = basketmix.get_bond_index_weight("ZVB0001.INDX", pd.DatetimeIndex([D1, D2, D3, D4]))
    pd.testing.assert_frame_equal(got, frame([{"B1": np.nan, "B2": np.nan}, {"B1": .6, "B2": .4},
                                              {"B1": 1.0, "B2": 0.0}, {"B1": 1.0, "B2": 0.0}], [D1, D2, D3, D4]))


# --- bad input ---

@pytest.mark.parametrize("func", [basketmix.get_stock_index_weight, basketmix.get_bond_index_weight])
@pytest.mark.parametrize("bad, given", [(np.str_("000300.XSHG"), "numpy.str_"), (300, "int")])
def test_ids_must_be_exact_text(index, bond_index, func, bad, given):
    with pytest.raises(TypeError, match=rf"'order_book_id'.*expected str, got {given}"):
        func(bad, pd.DatetimeIndex([D1]))
    assert index[1] == [] and bond_index[1] == []


@pytest.mark.parametrize("func", [basketmix.get_stock_index_weight, basketmix.get_bond_index_weight])
def test_empty_dates_fail_before_any_request(index, bond_index, func):
    for empty in (pd.DatetimeIndex([]), []):
        with pytest.raises(ValueError, match="^Argument 'concerned_dates' is empty"):
            func("000300.XSHG", empty)
    assert index[1] == [] and bond_index[1] == []


def test_none_goes_to_the_client(index, bond_index):
    with pytest.raises(MissingData):
        basketmix.get_stock_index_weight(None, [D1])
    with pytest.raises(MissingData):
        basketmix.get_bond_index_weight(None, [D1])
    assert index[1][0][2] is None and bond_index[1][0][0] is None


# --- the sample market ---

def test_an_index_and_the_industries_of_its_constituents_on_the_sample_market(sample_store, monkeypatch):
    monkeypatch.setattr(sectorbook, "_sw_cache", sectorbook.Cache({}))
    sectorbook.get_listing_date_and_delisting_date.cache_clear()
    with lumeport.using(sample_store):
        dates = lumeport.get_trading_dates("2023-03-01", "2023-03-31")[:20]
        weights = basketmix.get_stock_index_weight("399901.XSHE", dates)
        docs = lumeport.client.get_client().execute("__internal__index_weights", "399901.XSHE", 20230301, 20230331)
        stored = pd.DataFrame({d["date"]: {r["order_book_id"]: r["weight"] for r in d["data"]} for d in docs}).T
        stored = stored.fillna(0.0).reindex(pd.DatetimeIndex(dates))
        assert weights.index.equals(pd.DatetimeIndex(dates, name="date")) and len(weights.columns) >= 50
        np.testing.assert_allclose(weights.sum(axis=1), 1.0)
        pd.testing.assert_frame_equal(weights, stored.div(stored.sum(axis=1), axis=0)[weights.columns],
                                      check_names=False)

        newcomer = "688071.XSHG"                       # listed on 2023-03-15, not in the index
        ids = list(weights.columns) + [newcomer]
        industry = sectorbook.get_stock_industry(ids, dates, "sws")
        assert industry.shape[0] == len(ids) * len(dates) and industry.dtypes.eq(np.int8).all()
        named = industry.idxmax(axis=1).where(industry.sum(axis=1) == 1)
        # The factor model's industries are the Shenwan ones, day by day.
        loadings = lumeport.get_loadings(ids, dates[0], dates[-1])
        kinds = sorted(set(loadings.columns) - factors.STYLE_FACTORS - factors.COUNTRY_FACTORS)
        expected = loadings[kinds].idxmax(axis=1).swaplevel().reindex(named.index)
        classified = named.notna()
        assert classified.drop(newcomer, level=1).all()
        assert list(classified.xs(newcomer, level=1)) == [d >= D("2023-03-15") for d in dates]
        assert (named[classified] == expected[classified]).all()
