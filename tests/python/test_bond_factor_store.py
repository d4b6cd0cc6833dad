"""The store of bond-index daily attributions under what a real server and
history bring: two runs racing for the same days, odd request bounds, a
stored answer against the computed one, damaged documents."""

import logging
import re

import numpy as np
import pandas as pd
import pytest

import lumeport

from norvane.analysis.bond_factor import attribution as at
from norvane.const import MongoCollections
from norvane.exceptions import DataWarning

from bson.errors import InvalidBSON

from helpers import data_warning, data_warnings_of
from mongo_double import NOT_UTF8, UNDECODABLE, twice
from test_bond_factor_driver import INDEX, computed, market  # noqa: F401
from test_bond_factor_daily_terms import bond_market  # noqa: F401

D = pd.Timestamp
# In the `calendars` market, Sunday 2024-02-04 is an interbank-only day.
SPAN = (D("2024-01-29"), D("2024-02-01"))


@pytest.fixture
def collection(market, db):  # noqa: F811
    return db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)


def assert_triples_equal(got, want):
    """The same frames to the bit: rows and columns, their order and their names, and every zero's sign."""
    for g, w in zip(got, want):
        pd.testing.assert_frame_equal(g, w, check_exact=True)
        np.testing.assert_array_equal(np.signbit(g.to_numpy()), np.signbit(w.to_numpy()))


def test_two_runs_missing_the_same_days_store_each_day_once(mongo, collection, monkeypatch):
    # Both runs look for stored days before either saves.
    missed = at._find_cache_missed_period(collection, INDEX, *SPAN)
    monkeypatch.setattr(at, "_find_cache_missed_period", lambda *args: missed)
    with mongo.racing_upserts():
        first = at.get_bond_index_attributions(INDEX, *SPAN)
        second = at.get_bond_index_attributions(INDEX, *SPAN)
    days = [d["date"] for d in mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR].find()]
    assert sorted(days) == list(pd.date_range(*SPAN).to_pydatetime())
    assert_triples_equal(second, first)
    unique = [i for i in collection.index_information().values() if i.get("unique")]
    assert [i["key"] for i in unique] == [[("order_book_id", 1), ("date", 1)]]


@pytest.mark.parametrize("alike", [True, False], ids=["alike", "with other figures"])
def test_a_day_stored_twice_is_read_once_where_its_documents_agree(mongo, collection, alike):
    first = at.get_bond_index_attributions(INDEX, *SPAN)
    raw = mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR]
    raw.drop_indexes()
    twice = raw.find_one({"date": D("2024-01-30").to_pydatetime()}, {"_id": 0})
    if not alike:
        twice["attributions"][0]["holding_return"] += 1e-9
    raw.insert_one(twice)
    if alike:
        assert_triples_equal(at.get_index_attributions_from_cache(collection, INDEX, *SPAN), first)
        assert_triples_equal(at.get_bond_index_attributions(INDEX, *SPAN), first)
        return
    message = (f"cache collection '{MongoCollections.BENCHMARK_BOND_FACTOR}' holds {INDEX} on 2024-01-30 in a form "
               "it cannot read: the day is stored twice, with other figures")
    with pytest.raises(ValueError, match=message):
        at.get_index_attributions_from_cache(collection, INDEX, *SPAN)
    # The store computes the request afresh, and says why.
    with pytest.warns(DataWarning, match=message + "; the figures are computed without the cache"):
        got = at.get_bond_index_attributions(INDEX, SPAN[0], D("2024-02-02"))
    assert_triples_equal(got, at.calc_bond_index_attributions(INDEX, SPAN[0], D("2024-02-02")))
    # Other days and other indexes of the collection are read as before.
    assert len(at.get_index_attributions_from_cache(collection, INDEX, SPAN[1], SPAN[1])[1]) == 1


@pytest.mark.parametrize("start, end", [
    pytest.param("2024-01-29 00:00+08:00", "2024-02-01 00:00+08:00", id="zone-aware bounds east of UTC"),
    pytest.param("2024-01-29 00:00-05:00", "2024-02-01 00:00-05:00", id="zone-aware bounds west of UTC"),
])
def test_bounds_are_the_days_they_fall_on(collection, computed, start, end):  # noqa: F811
    want = at.calc_bond_index_attributions(INDEX, *SPAN)
    computed.clear()
    first = at.get_bond_index_attributions(INDEX, start, end)
    assert computed == [tuple(d.to_pydatetime() for d in SPAN)]
    again = at.get_bond_index_attributions(INDEX, start, end)
    assert computed == [tuple(d.to_pydatetime() for d in SPAN)]  # nothing is computed again
    assert_triples_equal(first, want)
    assert_triples_equal(again, want)
    # Without a database, the computation answers the same days.
    assert_triples_equal(at.calc_bond_index_attributions(INDEX, start, end), want)


# B3.IB leaves the index at the close of Friday 2024-02-02: from Sunday 2024-02-04 on, a span
# that holds it earlier gives it rows of 0.0, and one that does not gives it none.
@pytest.mark.parametrize("stored, asked", [
    pytest.param([("2024-01-29", "2024-02-06")], ("2024-01-31", "2024-02-02"), id="inside what is stored"),
    pytest.param([("2024-01-29", "2024-02-01")], ("2024-01-31", "2024-02-06"), id="overlapping, across a make-up day"),
    pytest.param([("2024-01-29", "2024-01-31")], ("2024-02-01", "2024-02-05"), id="adjacent"),
    pytest.param([("2024-01-31", "2024-02-01")], ("2024-01-29", "2024-02-06"), id="around what is stored"),
    pytest.param([("2024-02-05", "2024-02-08")], ("2024-02-01", "2024-02-07"),
                 id="stored without a bond the request holds earlier"),
    pytest.param([("2024-01-29", "2024-02-08")], ("2024-02-05", "2024-02-08"),
                 id="stored with a bond the request never holds"),
    pytest.param([("2024-01-29", "2024-01-30"), ("2024-02-05", "2024-02-06")], ("2024-01-29", "2024-02-06"),
                 id="filled by two requests"),
    pytest.param([("2024-01-29", "2024-02-05")], ("2024-01-31", "2024-02-03"),
                 id="ending off the interbank calendar, the next interbank day reached by the last close"),
])
def test_a_stored_day_is_the_day_as_computed(collection, stored, asked):
    """Whatever requests filled the store, a request answers the frames its
    computation gives: the same rows, columns and order."""
    for span in stored:
        at.get_bond_index_attributions(INDEX, *span)
    assert_triples_equal(at.get_bond_index_attributions(INDEX, *asked),
                         at.calc_bond_index_attributions(INDEX, *asked))


@pytest.mark.parametrize("function, database", [
    ("calc_bond_index_attributions", "no_database"),
    ("get_bond_index_attributions", "no_database"),
    ("get_bond_index_attributions", "db"),
])
@pytest.mark.parametrize("start, end", [("2024-02-01", "2024-01-29"), (D("2024-02-01 00:00+08:00"), D("2024-01-31"))])
def test_bounds_the_wrong_way_round_are_refused_naming_both(market, mongo, request, function, database, start, end):
    request.getfixturevalue(database)
    with pytest.raises(ValueError, match=re.escape(f"Argument 'start_date' of {function} (2024-02-01) is after its "
                                                   f"'end_date' ({D(end).date()})")):
        getattr(at, function)(INDEX, start, end)
    assert mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR].count_documents({}) == 0


def test_an_index_id_that_is_no_text_is_not_saved(collection):
    triple = at.calc_bond_index_attributions(INDEX, *SPAN)
    with pytest.raises(TypeError, match="'benchmark'"):
        at.save_bond_index_attributions(collection, {"$ne": None}, *triple)
    assert collection.count_documents({}) == 0


def test_the_time_spent_is_read_on_the_modules_clock(collection, monkeypatch, caplog):
    caplog.set_level(logging.INFO)
    readings = []

    def now():
        readings.append(10.0 + 0.25 * len(readings))
        return readings[-1]
    monkeypatch.setattr(at, "time", type("Clock", (), {"time": staticmethod(now)}))
    at.get_bond_index_attributions(INDEX, *SPAN)
    # The first reading starts the computation and the last ends the save.
    assert caplog.records[-1].getMessage() == \
        f"finish bond index factor: 2024-01-29 00:00:00 - 2024-02-01 00:00:00, spend {readings[-1] - readings[0]} s"


# ---- damaged documents ------------------------------------------------------------------------

TUE = D("2024-01-30").to_pydatetime()
DECODED, BYTES = "decoded documents", "the driver's bytes"
DECODING = (f"cache collection '{MongoCollections.BENCHMARK_BOND_FACTOR}': the driver could not decode a stored value "
            f"while reading back the days of {INDEX} (InvalidBSON: ")


@pytest.fixture(params=[DECODED, BYTES])
def reading(request, market, mongo):  # noqa: F811
    """How the store reads: its documents handed out decoded, or by the
    package's own PyMongo client over the loopback, read from their bytes (the
    driver decoding any document not as a save writes it); and its collection."""
    from norvane.analysis import cache
    request.getfixturevalue("db" if request.param == DECODED else "wire")
    return request.param, cache.get_cache_mongo_database().get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)


@pytest.mark.parametrize("damage, problem", [
    ({"$unset": {"attributions": ""}}, "the document has no `attributions`"),
    ({"$set": {"attributions": []}}, "`attributions` holds no record"),
    ({"$set": {"attributions": {"bond": 0.1}}}, "`attributions` is a dict"),
    ({"$set": {"attributions.0.holding_return": True}}, "`holding_return` of a record of `attributions` is a bool, "
                                                         "not a number"),
    ({"$set": {"attributions.1.spread_return": "0.01"}}, "`spread_return` of a record of `attributions` is a str"),
    ({"$unset": {"attributions.0.date": ""}}, "a record of `attributions` has no `date`"),
    ({"$set": {"attributions.0.date": D("2024-01-29").to_pydatetime()}}, "a record of `attributions` is dated "
                                                                         "2024-01-29"),
    ({"$unset": {"attributions.0.order_book_id": ""}}, "a record of `attributions` has no `order_book_id` text"),
    ({"$set": {"attributions.0.order_book_id": 7}}, "a record of `attributions` has no `order_book_id` text"),
    ({"$set": {"sector_weights.0.城投-AAA": False}}, "`城投-AAA` of a record of `sector_weights` is a bool"),
    ({"$set": {"sector_spread_returns": "none"}}, "`sector_spread_returns` is a str"),
    ({"$unset": {"sector_weights.0.date": ""}}, "a record of `sector_weights` has no `date`"),
    # every record of a day as a save writes it: the same terms, the same classes in both arrays
    ({"$unset": {"attributions.1.carry_return": ""}},
     "a record of `attributions` lacks `carry_return`"),
    ({"$set": {"attributions.1.option_return": 0.0}},
     "a record of `attributions` holds `option_return`, which is no term computed"),
    ({"$unset": {"sector_weights.0.城投-AAA": ""}},
     "`城投-AAA` is in `sector_spread_returns` only, not in `sector_weights`"),
    ({"$set": {"sector_spread_returns.0.城投-AA": 0.0}},
     "`城投-AA` is in `sector_spread_returns` only, not in `sector_weights`"),
    ({"$unset": {"sector_spread_returns": ""}}, "the document has no `sector_spread_returns`"),
    ({"$unset": {"sector_weights": ""}}, "the document has no `sector_weights`"),
    # figures and fields no save writes, whichever way the document is read
    ({"$set": {"sector_weights.0.新增-AAA": 0.1, "sector_spread_returns.0.新增-AAA": 0.002}},
     "the weights times spread returns of its classes add up to 0.000257145, the `spread_return` of its records of "
     "`attributions` to 5.71449e-05"),
    ({"$set": {"sector_weights.0.新增-AAA": 0.0, "sector_spread_returns.0.新增-AAA": 0.002}},
     "`新增-AAA` has a spread return of 0.002 at a weight of 0"),
    ({"$set": {"attributions.0.carry_return": float("inf")}},
     "`carry_return` of a record of `attributions` is inf, where a save writes a finite figure or NaN"),
    ({"$set": {"sector_spread_returns.0.城投-AAA": -float("inf")}},
     "`城投-AAA` of a record of `sector_spread_returns` is -inf"),
    ({"$set": {"attributions.0.holding_return": 1}},
     "`holding_return` of a record of `attributions` is an int, where a save writes a double"),
    pytest.param({"$set": {"attributions.0." + twice("carry_return"): 0.5}},
                 "a record of `attributions` holds `carry_return` twice", id="a term held twice"),
    ({"$set": {"note": UNDECODABLE}}, DECODING),
    ({"$set": {"note": NOT_UTF8}}, DECODING),
])
def test_a_damaged_document_is_computed_afresh_naming_the_collection_index_and_day(mongo, reading, damage,
                                                                                    problem):
    how, collection = reading
    if how == DECODED and "twice" in problem:
        pytest.skip("a document handed out decoded keeps one value of a key held twice: only its bytes tell")
    at.get_bond_index_attributions(INDEX, *SPAN)
    raw = mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR]
    assert raw.update_one({"date": TUE}, damage).modified_count == 1
    message = (f"cache collection '{MongoCollections.BENCHMARK_BOND_FACTOR}' holds {INDEX} on 2024-01-30 in a form "
               "it cannot read: ")
    with pytest.raises((ValueError, InvalidBSON)) as refused:
        at.get_index_attributions_from_cache(collection, INDEX, *SPAN)
    with pytest.warns(DataWarning) as told:
        got = at.get_bond_index_attributions(INDEX, *SPAN)
    assert len(told) == 1
    if problem == DECODING:
        assert isinstance(refused.value, InvalidBSON) and str(told[0].message).startswith(DECODING)
    else:
        assert str(refused.value).startswith(message) and problem in str(refused.value)
        assert str(told[0].message) == str(refused.value) + "; the figures are computed without the cache"
    assert_triples_equal(got, at.calc_bond_index_attributions(INDEX, *SPAN))


@pytest.mark.parametrize("damage, problem", [
    (lambda doc: {**doc, "attributions": doc["attributions"] + doc["attributions"][:1]},
     "`B1.IB` appears twice in `attributions`"),
    (lambda doc: {**doc, "sector_weights": doc["sector_weights"] * 2}, "`sector_weights` holds 2 records of the day"),
    (lambda doc: {**doc, "date": TUE.replace(hour=12)}, "not at midnight"),
])
def test_a_document_holding_more_than_its_day_is_refused(mongo, collection, damage, problem):
    at.get_bond_index_attributions(INDEX, *SPAN)
    raw = mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR]
    doc = raw.find_one({"date": TUE}, {"_id": 0})
    raw.replace_one({"date": TUE}, damage(doc))
    with pytest.raises(ValueError, match=f"holds {INDEX} on 2024-01-30 in a form it cannot read: .*{problem}"):
        at.get_index_attributions_from_cache(collection, INDEX, *SPAN)


FRI, SAT, SUN = (D(day).to_pydatetime() for day in ("2024-02-02", "2024-02-03", "2024-02-04"))
THROUGH_SUNDAY = (SPAN[0], D("2024-02-05"))
TOLD = f"cache collection '{MongoCollections.BENCHMARK_BOND_FACTOR}' holds {INDEX} "


def test_a_stored_day_the_interbank_calendar_lacks_is_never_read(mongo, collection):
    """A copy of Friday dated Saturday, as an import or a calendar corrected
    since the save leaves it: the request's days are read, and the stray day
    is told once, alone."""
    from norvane.analysis import cache
    days = pd.DatetimeIndex(lumeport.get_trading_dates(*THROUGH_SUNDAY))
    returns = pd.Series(0.0004, index=days)
    cache.set_cache_database(None)
    want = at.calc_bond_index_attributions(INDEX, *THROUGH_SUNDAY)
    report = at.multiperiod_bond_factor_attribution(None, returns, INDEX)
    cache.set_cache_database(mongo.database())
    at.get_bond_index_attributions(INDEX, *THROUGH_SUNDAY)
    raw = mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR]
    copy = raw.find_one({"date": FRI}, {"_id": 0})
    for array in ("attributions", "sector_weights", "sector_spread_returns"):
        for record in copy[array]:
            record["date"] = SAT
    raw.insert_one({**copy, "date": SAT})
    stray = TOLD + "on a day the interbank calendar lacks (2024-02-03), which is left out"
    assert data_warnings_of(at.get_bond_index_attributions, INDEX, *THROUGH_SUNDAY) == [stray]
    with pytest.warns(DataWarning, match=re.escape(stray)) as told:
        got = at.get_bond_index_attributions(INDEX, *THROUGH_SUNDAY)
        assert at.multiperiod_bond_factor_attribution(None, returns, INDEX) == report
    assert_triples_equal(got, want)
    assert len(told) == 2


def drop(bond):
    return lambda doc: {**doc, "attributions": [r for r in doc["attributions"] if r["order_book_id"] != bond]}


def add(bond, zeros):
    """A record of `bond` added: the first record's figures, or every figure 0.0 as for a bond held at 0."""
    def record(first):
        return {**first, **({k: 0.0 for k, v in first.items() if isinstance(v, float)} if zeros else {}),
                "order_book_id": bond}
    return lambda doc: {**doc, "attributions": doc["attributions"] + [record(doc["attributions"][0])]}


@pytest.mark.parametrize("day, change, problem", [
    pytest.param(TUE, drop("B2.IB"), "`attributions` holds no record of `B2.IB`, which the index holds on the day",
                 id="the record of a bond held deleted"),
    pytest.param(SUN, drop("B3.IB"), None, id="the record of a bond held at 0 deleted"),
    pytest.param(TUE, add("B9.IB", zeros=True), None, id="a record of a bond the index never holds added"),
    pytest.param(TUE, add("B9.IB", zeros=False),
                 "the weights times spread returns of its classes add up to 5.71449e-05, the `spread_return` of its "
                 "records of `attributions` to 6.6421e-05",
                 id="a record of a bond the index never holds added, with another's figures"),
])
def test_a_bond_record_deleted_or_added(mongo, collection, day, change, problem):
    """The index's weights say which bonds a day holds: a record missing for
    one of them is a damaged day; any other record deleted or added reads as
    the computation's 0.0 or not at all, unless its spread return upsets the
    day's classes."""
    at.get_bond_index_attributions(INDEX, *THROUGH_SUNDAY)
    raw = mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR]
    raw.replace_one({"date": day}, change(raw.find_one({"date": day}, {"_id": 0})))
    told = [] if problem is None else [
        TOLD + f"on {D(day).date()} in a form it cannot read: {problem}; the figures are computed without the cache"]
    with data_warning(re.escape(told[0]) if told else None, expected=bool(told)) as seen:
        got = at.get_bond_index_attributions(INDEX, *THROUGH_SUNDAY)
    assert [str(w.message) for w in seen or []] == told
    assert_triples_equal(got, at.calc_bond_index_attributions(INDEX, *THROUGH_SUNDAY))


def test_a_stored_missing_term_stays_missing(mongo, reading):
    at.get_bond_index_attributions(INDEX, *SPAN)
    mongo.raw.db[MongoCollections.BENCHMARK_BOND_FACTOR].update_one(
        {"date": TUE}, {"$set": {"attributions.0.carry_return": None, "attributions.1.carry_return": float("nan")}})
    terms = at.get_index_attributions_from_cache(reading[1], INDEX, *SPAN)[0]
    assert terms.xs(D(TUE), level="date")["carry_return"].iloc[:2].isna().all()
    assert np.isfinite(terms.xs(D(TUE), level="date")["carry_return"].iloc[2])


def test_a_report_from_the_store_is_the_report_without_it(whole_sample_market, no_database, mongo, monkeypatch):
    """The index's days stored over a longer span, where constituents held on
    other days only add zeros: the report is the same to the bit."""
    from norvane.analysis import cache
    index = "ZVB003.INDX"
    days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-02-01", "2023-02-28"))
    closes = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(d) for d in days])
    bonds = lumeport.bond.index_weights(index, closes[0], closes[0]).index.get_level_values(1)[:3]
    w = pd.Series(1 / 3, index=pd.MultiIndex.from_product([bonds, closes], names=["order_book_id", "date"]))
    returns = pd.Series(0.0004, index=days)
    # The first three constituents held the whole month: one of them, last valued on the 13th, pays
    # out on the 14th and has no data after it.
    matured = "no ChinaBond valuations for '012281234.IB' on 10 dates from 2023-02-15 to 2023-02-28"
    with data_warning(matured):
        want = at.multiperiod_bond_factor_attribution(w.copy(), returns, index)
    cache.set_cache_database(mongo.database())
    try:
        at.get_bond_index_attributions(index, "2023-01-03", "2023-03-31")
        with data_warning(matured):
            got = at.multiperiod_bond_factor_attribution(w.copy(), returns, index)
    finally:
        cache.set_cache_database(None)
    assert got == want


def test_a_day_adds_up_the_same_to_the_bit_whatever_span_carries_it(whole_sample_market, no_database, mongo):
    """A span weighs the bonds the index holds on its other days at 0 on this
    one: the day's terms, sector weights and spread returns are those of its
    one-day computation to the bit, computed or stored, and what a span adds
    is exact zeros."""
    from norvane.analysis import cache
    index = "ZVB003.INDX"
    early, late = ("2023-03-01", "2023-03-31"), ("2023-03-15", "2023-04-14")
    spans = [at.calc_bond_index_attributions(index, *early), at.calc_bond_index_attributions(index, *late)]
    cache.set_cache_database(mongo.database())
    try:
        at.get_bond_index_attributions(index, *early)
        spans.append(at.get_bond_index_attributions(index, *late))  # the overlap read from the store
    finally:
        cache.set_cache_database(None)
    overlap = spans[0][1].index.intersection(spans[1][1].index)
    assert len(overlap) >= 10
    for day in overlap:
        alone = at.calc_bond_index_attributions(index, day, day)
        for triple in spans:
            for got, want in zip(triple, alone):
                got = got.xs(day, level="date") if got.index.nlevels > 1 else got.loc[[day]]
                want = want.xs(day, level="date") if want.index.nlevels > 1 else want.loc[[day]]
                np.testing.assert_array_equal(got.loc[want.index, want.columns].to_numpy(), want.to_numpy())
                assert (got.drop(index=want.index).to_numpy() == 0).all()
                assert (got.drop(columns=want.columns).to_numpy() == 0).all()
