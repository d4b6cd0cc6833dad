"""The read-through stores of index figures (holding returns; stock-index
factor exposures; bond-index attributions) under odd requests, damaged or
doubled documents, the indexes an administrator left and the faults of a
database: an answer read from a store is the answer computed without it, and
where the store cannot give it, the answer is computed without it, with one
warning naming the collection and the cause."""
import logging
import re
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import benchmark
from norvane.analysis.bond_factor import attribution as bond_attribution
from norvane.analysis.cache import benchmark_cache_factory
from norvane.analysis.stock_factor import benchstore
from norvane.const import MongoCollections, StockFactorModel
from norvane.exceptions import DataWarning

from helpers import factor_dates
from test_bond_factor_daily_terms import bond_market  # noqa: F401
from test_bond_factor_driver import INDEX as BOND_INDEX, market as bond_index_market  # noqa: F401

D = pd.Timestamp
IDX = "000901.XSHG"
DATES = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"])
HOLDING, FACTORS, BONDS = "holding returns", "factor exposures", "bond-index attributions"
FACTORS_V2 = "factor exposures of model v2"
COLLECTION = {HOLDING: MongoCollections.BENCHMARK_HOLDING_RETURNS, FACTORS: MongoCollections.BENCHMARK_FACTOR,
              FACTORS_V2: MongoCollections.BENCHMARK_FACTOR_V2, BONDS: MongoCollections.BENCHMARK_BOND_FACTOR}


def holding_returns(order_book_id, dates):
    index = pd.DatetimeIndex(dates)
    return pd.Series(index.day / 100.0, index=index)


def factor_frames(order_book_id, dates):
    index = factor_dates(dates)
    day = index.day.to_numpy(dtype=float)
    return (pd.DataFrame({"size": day, "comovement": 1.0}, index=index),
            pd.DataFrame({"电子": 1 - day / 10, "银行": day / 10}, index=index),
            pd.DataFrame({"电子": -day / 100, "银行": day / 100}, index=index))


def cached(kind, function=None):
    """The store's entry around `function` (a small deterministic one by default)."""
    if kind == HOLDING:
        return benchmark.mongodb_cache_decorator(function or holding_returns)
    return benchstore.mongodb_cache_decorator(function or factor_frames, StockFactorModel.V1)


def refusal(kind, day, problem):
    return re.escape("cache collection %r holds %s on %s in a form it cannot read: " % (COLLECTION[kind], IDX, day)) \
        + problem


# ---- damaged and doubled documents -------------------------------------------------------

@pytest.mark.parametrize("kind, damage, problem", [
    (HOLDING, {"$unset": {"return": ""}}, "the document has no `return`"),
    (HOLDING, {"$set": {"return": "0.03"}}, "`return` is a str, not a number"),
    (HOLDING, {"$set": {"return": True}}, "`return` is a bool, not a number"),
    (HOLDING, {"$set": {"return": 3}}, "`return` is an int, where a save writes a double"),
    (HOLDING, {"$set": {"return": float("inf")}}, "`return` is inf, where a save writes a finite figure or NaN"),
    (FACTORS, {"$set": {"returns.1.value": 2}}, "`银行` of `returns` is an int, where a save writes a double"),
    (FACTORS, {"$push": {"industry": {"factor": "汽车", "value": 0.1}}},
     "`industry` holds `汽车`, which its `returns` lacks"),
    (FACTORS, {"$unset": {"industry": ""}}, "the document has no `industry`"),
    (FACTORS, {"$set": {"returns": {"银行": 0.1}}}, "`returns` is a dict"),
    (FACTORS, {"$set": {"factors.0": "size"}}, "a record of `factors` is a str"),
    (FACTORS, {"$unset": {"factors.0.factor": ""}}, "a record of `factors` has no `factor` text"),
    (FACTORS, {"$set": {"returns.0.industry": 7}}, "a record of `returns` has no `industry` text"),
    (FACTORS, {"$set": {"factors.0.value": "1.5"}}, "`size` of `factors` is a str, not a number"),
    (FACTORS, {"$set": {"industry.1.value": False}}, "`银行` of `industry` is a bool, not a number"),
    (FACTORS, {"$unset": {"returns.0.value": ""}}, "a record of `returns` has no `value`"),
    (FACTORS, {"$set": {"factors.1.factor": "size"}}, "`size` appears twice in `factors`"),
    (FACTORS, {"$set": {"factors": []}}, "`factors` holds no record"),
    (FACTORS, {"$set": {"industry": []}}, "`industry` holds no record"),
    (FACTORS, {"$set": {"returns": []}}, "`returns` holds no record"),
    # refused where the day is looked up, so that it never counts as stored
    (HOLDING, {"$set": {"date": datetime(2024, 1, 3, 9, 30)}},
     "the document is dated 2024-01-03 09:30:00, not at midnight"),
    (FACTORS, {"$set": {"date": datetime(2024, 1, 3, 0, 0, 0, 1000)}},
     "the document is dated 2024-01-03 00:00:00.001000, not at midnight"),
])
def test_a_damaged_document_is_computed_afresh_naming_collection_index_and_day(calendars, db, mongo, kind, damage,
                                                                               problem):
    entry = cached(kind)
    entry(IDX, DATES)
    mongo.raw.db[COLLECTION[kind]].update_one({"order_book_id": IDX, "date": datetime(2024, 1, 3)}, damage)
    with pytest.warns(DataWarning, match=refusal(kind, "2024-01-03", problem)) as told:
        got = entry(IDX, DATES)
    assert len(told) == 1
    assert_computed_answer(kind, got)
    # Days around it still read.
    entry(IDX, DATES[[0, 3]])


def test_a_stored_missing_value_keeps_its_meaning(calendars, db, mongo):
    for kind in (HOLDING, FACTORS):
        cached(kind)(IDX, DATES)
    day3 = {"order_book_id": IDX, "date": datetime(2024, 1, 3)}
    mongo.raw.db[COLLECTION[HOLDING]].update_one(day3, {"$set": {"return": None}})
    mongo.raw.db[COLLECTION[FACTORS]].update_one(day3, {"$set": {"industry.0.value": None,
                                                                  "returns.1.value": float("nan")}})
    returns = cached(HOLDING)(IDX, DATES)
    assert np.isnan(returns.iloc[1]) and returns.iloc[[0, 2, 3]].tolist() == [0.02, 0.04, 0.05]
    _, industry, industry_returns = cached(FACTORS)(IDX, DATES)
    assert industry["电子"].iloc[1] == industry["电子"].iloc[0]      # an exposure carries the day before
    assert industry_returns["银行"].iloc[1] == 0.0                  # a return is none


@pytest.mark.parametrize("kind", [HOLDING, FACTORS])
def test_a_day_stored_twice_over_is_computed_afresh_and_stops_nothing_else(calendars, db, mongo, kind):
    raw = mongo.raw.db[COLLECTION[kind]]
    raw.insert_many([{"date": datetime(2024, 1, 3), "order_book_id": IDX, "return": r} for r in (0.5, 0.6)])
    entry = cached(kind)
    with pytest.warns(DataWarning, match=refusal(kind, "2024-01-03", "the day is stored twice, with other figures")):
        assert_computed_answer(kind, entry(IDX, DATES))
    # The days around it and other indexes are saved and read as usual, the
    # unique key out while the day is doubled.
    entry(IDX, DATES[2:])
    with pytest.warns(DataWarning, match="holds a day twice; its unique key is not in force"):
        other = entry("000902.XSHG", DATES)
    assert raw.count_documents({"order_book_id": "000902.XSHG"}) == 4
    assert (other.index if kind == HOLDING else other[0].index).equals(DATES)


@pytest.mark.parametrize("kind", [HOLDING, FACTORS])
@pytest.mark.parametrize("caching", [True, False])
def test_a_missing_date_is_the_same_error_with_or_without_a_store(market, db, kind, caching):
    benchmark_cache_factory.cache_enabled = caching
    entry = (benchmark.mongodb_cache_decorator(benchmark.get_index_holding_return) if kind == HOLDING
             else benchstore.get_stock_index_factor_and_rtn)
    with pytest.raises(ValueError, match=re.escape("Argument 'dates' holds a missing date (NaT)")):
        entry(IDX, pd.DatetimeIndex([D("2024-01-02"), pd.NaT]))


# ---- indexes an administrator left ------------------------------------------------------------

BOND_SPAN = ("2024-01-29", "2024-02-01")


def answer(kind):
    """The store's answer, computed, saved and read back, or read back alone."""
    if kind == BONDS:
        return bond_attribution.get_bond_index_attributions(BOND_INDEX, *BOND_SPAN)
    return cached(kind)(IDX, DATES)


def assert_computed_answer(kind, got):
    if kind == HOLDING:
        np.testing.assert_array_equal(got.to_numpy(), holding_returns(IDX, DATES).to_numpy())
        return
    want = (bond_attribution.calc_bond_index_attributions(BOND_INDEX, *BOND_SPAN) if kind == BONDS
            else factor_frames(IDX, DATES))
    for frame, direct in zip(got, want):
        pd.testing.assert_frame_equal(frame, direct, check_exact=True)


KEY = [("order_book_id", 1), ("date", 1)]
# The index already there, whether the server builds a unique index beside a
# plain one on the same fields, and the code of its refusal of the key (None:
# the key is in force, asked for under the package's own name where it was
# not there).
INDEXES = {
    "the key": (KEY, {"unique": True}, False, None),
    "the key under another name": (KEY, {"unique": True, "name": "uniq_index_day"}, False, None),
    "the key in another order and direction": ([("date", -1), ("order_book_id", 1)], {"unique": True}, False, None),
    "a plain index of the fields under another name": (KEY, {"name": "by_index_and_day"}, False, 85),
    "a plain index of the fields under the key's name": (KEY, {}, False, 85),
    "a plain index of the fields under the key's name, on a server that builds the key beside it": (
        KEY, {}, True, None),
    "an index of other fields under the key's name": ([("date", 1)], {"name": "order_book_id_1_date_1"}, False, None),
}


@pytest.mark.parametrize("kind", [HOLDING, FACTORS, BONDS])
@pytest.mark.parametrize("keys, options, beside, code", INDEXES.values(), ids=INDEXES.keys())
def test_an_index_already_there_stops_no_save(bond_index_market, db, mongo, caplog, kind, keys, options, beside,
                                              code):
    """A unique index on the two fields is the key whatever its name, order or
    direction; the package asks for the key under a name of its own, so that
    an index holding the name the server would give it keeps it out no more;
    any other index the server will not build the key beside costs the key,
    with one warning naming the collection, and never the save."""
    from norvane.analysis.cache import KEY_NAME
    mongo.unique_beside_plain = beside
    collection = db[COLLECTION[kind]]
    collection.create_index(keys, **options)
    indexes = collection.index_information()
    if code is None:
        saved = answer(kind)
    else:
        with pytest.warns(DataWarning) as told:
            saved = answer(kind)
        assert len(told) == 1
    read = answer(kind)
    built = {k: v for k, v in collection.index_information().items() if k not in indexes}
    if any(v.get("unique") for v in indexes.values()) or code is not None:
        assert built == {}
    else:
        assert built == {KEY_NAME: {"key": KEY, "unique": True, "v": 2}}
    assert collection.count_documents({}) == 4
    for got in (saved, read):
        assert_computed_answer(kind, got)
    warnings = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    if code is None:
        assert warnings == []
    else:
        assert warnings == [str(told[0].message)]
        assert warnings[0].startswith(f"cache collection {COLLECTION[kind]} holds an index that keeps out its unique key")
        assert f"(server code {code}: " in warnings[0]


# ---- faults of the database, met through the driver -------------------------------------------

@pytest.fixture
def wire(bond_index_market, wire):
    """The wire (conftest) over the bond index's market."""
    return wire


def index_id(kind):
    return BOND_INDEX if kind == BONDS else IDX


def a_stored_day(kind):
    return datetime(2024, 1, 30) if kind == BONDS else datetime(2024, 1, 3)


def racing(keys, **options):
    """Another run saves the same days between the lookup and the save, under
    the index given (None: none)."""
    def arm(server, kind):
        if keys is not None:
            server.database()[COLLECTION[kind]].create_index(keys, **options)
        server.rival_saves_first()
    return arm


def stored_twice(alike):
    """A day of the request stored twice, where no unique key was in force."""
    def arm(server, kind):
        answer(kind)
        raw = server.raw.db[COLLECTION[kind]]
        raw.drop_indexes()
        twice = raw.find_one({"date": a_stored_day(kind)}, {"_id": 0})
        if not alike:
            record = {HOLDING: lambda d: d, FACTORS: lambda d: d["factors"][0],
                      BONDS: lambda d: d["attributions"][0]}[kind](twice)
            figure = {HOLDING: "return", FACTORS: "value", BONDS: "holding_return"}[kind]
            record[figure] += 1e-9
        raw.insert_one(twice)
    return arm


def undecodable(server, kind):
    """A stored figure that a hand edit turned into a date past year 9999."""
    from mongo_double import UNDECODABLE
    answer(kind)
    figure = {HOLDING: "return", FACTORS: "factors.0.value", BONDS: "attributions.0.holding_return"}[kind]
    server.raw.db[COLLECTION[kind]].update_one({"date": a_stored_day(kind)}, {"$set": {figure: UNDECODABLE}})


UNREADABLE = "holds {id} on {day} in a form it cannot read: "
DUPLICATE = r"failed while saving the computed days of {id} \(BulkWriteError 11000: E11000 duplicate key error"
# How the database fails, what the one warning says of it (None: nothing to
# say, the driver's retry went through), and the documents of the index left.
FAULTS = {
    "a reset at the lookup, retried": (lambda s, k: s.fail("find", "reset"), None, 4),
    "a step-down at the index listing, retried": (lambda s, k: s.fail("listIndexes", "step down"), None, 4),
    "a step-down at the save, retried": (lambda s, k: s.fail("update", "step down"), None, 4),
    "a reset at every try of the lookup": (
        lambda s, k: s.fail("find", "reset", None),
        r"failed while looking up the stored days of {id} \(AutoReconnect: connection closed\)", 0),
    "no primary at any try of the save": (
        lambda s, k: s.fail("update", "step down", None),
        r"failed while saving the computed days of {id} \(NotMasterError 10107: not master\)", 0),
    "an election that outlasts server selection": (
        lambda s, k: s.fail("find", "step down", election=60),
        r"failed while looking up the stored days of {id} \(NotMasterError 13435: not master and slaveOk=false\)",
        0),
    "no answer to any try of the read-back": (
        lambda s, k: s.fail("find", "no answer", None, after=1),
        r"failed while reading back the days of {id} \(NetworkTimeout: 127\.0\.0\.1:\d+: timed out\)", 4),
    "a reset of the index build, which the driver does not retry": (
        lambda s, k: s.fail("createIndexes", "reset"),
        r"failed while (saving the computed days|making sure of its unique key) of {id} \(AutoReconnect: ", 0),
    "a role that may not list indexes": (
        lambda s, k: s.fail("listIndexes", "unauthorized", None),
        r"^cache collection {coll} may not list its indexes \(OperationFailure 13: not authorized on db to "
        r"execute command \{{ listIndexes: \"{coll}\" \}}\); saved without making sure of its unique key on "
        r"\(order_book_id, date\)$", 4),
    "a TTL index that deletes the days before the read-back": (
        lambda s, k: s.raw.db[COLLECTION[k]].create_index([("date", 1)], expireAfterSeconds=0),
        r"lost 4 stored days of {id} \(\d{{4}}-\d\d-\d\d to \d{{4}}-\d\d-\d\d\) before they were read back", 0),
    "a racing save under the unique key": (racing(KEY, unique=True), None, 4),
    "a racing save under a unique key with a collation": (
        racing(KEY, unique=True, collation={"locale": "en", "strength": 2}), DUPLICATE, 4),
    "a racing save under a unique index of three fields": (
        racing(KEY + [("version", 1)], unique=True), DUPLICATE, 4),
    "a racing save where a plain index keeps the key out": (
        racing(KEY), r"^cache collection {coll} holds an index that keeps out its unique key .*server code 85", 8),
    "a day stored twice alike": (stored_twice(alike=True), None, 5),
    "a day stored twice with other figures": (
        stored_twice(alike=False), UNREADABLE + "the day is stored twice, with other figures", 5),
    "a stored value the driver cannot decode": (
        undecodable, r"the driver could not decode a stored value while reading back the days of {id} "
                     r"\(InvalidBSON: [^)]+\)", 4),
}


@pytest.mark.parametrize("kind", [HOLDING, FACTORS, BONDS])
@pytest.mark.parametrize("arm, cause, left", FAULTS.values(), ids=FAULTS.keys())
def test_a_fault_of_the_database_never_fails_an_analysis(wire, caplog, kind, arm, cause, left):
    """Whatever the database does, the store answers what the computation
    without it answers, to the bit; where it could not serve the call, one
    warning, logged and issued, names the collection and the cause."""
    arm(wire, kind)
    if cause is None:
        got = answer(kind)
        assert [r for r in caplog.records if r.levelno >= logging.WARNING] == []
    else:
        with pytest.warns(DataWarning) as told:
            got = answer(kind)
        assert len(told) == 1
        text = str(told[0].message)
        assert re.search(cause.format(id=re.escape(index_id(kind)), coll=COLLECTION[kind],
                                      day=a_stored_day(kind).strftime("%Y-%m-%d")), text), text
        assert COLLECTION[kind] in text and "mongodb://" not in text
        assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == [text]
    assert_computed_answer(kind, got)
    assert wire.raw.db[COLLECTION[kind]].count_documents({"order_book_id": index_id(kind)}) == left
    assert all(wire.faults_met())


# ---- the sample market: stored days are the days computed without the store -----------------

def trading_days(start, end, every=1):
    """Every `every`-th trading day counted back from the last one."""
    return pd.DatetimeIndex(lumeport.get_trading_dates(start, end))[::-every][::-1]


def uncached(kind, dates):
    if kind == HOLDING:
        return benchmark.get_index_holding_return(IDX, dates)
    return benchstore._get_stock_index_factor_and_rtn_impl(IDX, dates, model=StockFactorModel.V1)


def assert_same_bits(kind, got, want):
    if kind == HOLDING:
        assert got.index.equals(want.index)
        np.testing.assert_array_equal(got.to_numpy(), want.to_numpy())
        return
    for frame, direct in zip(got, want):
        pd.testing.assert_frame_equal(frame, direct, check_exact=True)


# The constituents of IDX change on 2023-06-12; the interbank market alone trades
# 2023-01-28/29 and 2023-06-25, inside exchange holidays.
SPANS = {
    "inside": (("2023-06-05", "2023-06-30"), ("2023-06-12", "2023-06-16")),
    "overlapping": (("2023-06-05", "2023-06-16"), ("2023-06-12", "2023-06-28")),
    "adjacent": (("2023-06-05", "2023-06-09"), ("2023-06-12", "2023-06-21")),
    "around": (("2023-06-14", "2023-06-16"), ("2023-06-05", "2023-06-30")),
    "across the spring festival": (("2023-01-16", "2023-01-20"), ("2023-01-18", "2023-02-03")),
}


@pytest.mark.parametrize("kind", [HOLDING, FACTORS])
@pytest.mark.parametrize("stored, requested", SPANS.values(), ids=SPANS.keys())
def test_a_read_back_equals_the_computation_without_the_store(sample_store, db, kind, stored, requested):
    entry = cached(kind, lambda oid, dates: uncached(kind, dates))
    with lumeport.using(sample_store):
        entry(IDX, trading_days(*stored))
        dates = trading_days(*requested)
        assert_same_bits(kind, entry(IDX, dates), uncached(kind, dates))


@pytest.mark.parametrize("kind", [HOLDING, FACTORS])
@pytest.mark.parametrize("weekly", [("2024-03-01", "2024-03-29"), ("2023-06-02", "2023-06-30"),
                                    ("2023-01-13", "2023-02-10")])
def test_a_day_first_asked_in_a_weekly_request_is_stored_as_a_daily_one(sample_store, db, kind, weekly):
    entry = cached(kind, lambda oid, dates: uncached(kind, dates))
    with lumeport.using(sample_store):
        entry(IDX, trading_days(*weekly, every=5))
        daily = trading_days(*weekly)
        assert_same_bits(kind, entry(IDX, daily), uncached(kind, daily))


# ---- requests and documents in the forms the computation's own are not ------------------------

# The sample market's index of each store's requests.
SAMPLE_INDEX = {HOLDING: IDX, FACTORS: IDX, FACTORS_V2: IDX, BONDS: "ZVB001.INDX"}


def stored_entry(kind, model=StockFactorModel.V1):
    """The store's entry, taking an index id and the requested dates (the bond
    store, the first and the last)."""
    if kind == HOLDING:
        return benchmark.mongodb_cache_decorator(benchmark.get_index_holding_return)
    if kind == BONDS:
        return lambda oid, dates: bond_attribution.get_bond_index_attributions(oid, dates[0], dates[-1])
    return (benchstore.get_stock_index_factor_and_rtn if kind == FACTORS and model == StockFactorModel.V1
            else benchstore.get_stock_index_factor_and_rtn_v2)


def direct(kind, dates, model=StockFactorModel.V1):
    """The computation of the store's entry for the sample market's index."""
    if kind == HOLDING:
        return benchmark.get_index_holding_return(IDX, dates)
    if kind == BONDS:
        return bond_attribution.calc_bond_index_attributions(SAMPLE_INDEX[kind], dates[0], dates[-1])
    return benchstore._get_stock_index_factor_and_rtn_impl(IDX, dates,
                                                            model=StockFactorModel.V2 if kind == FACTORS_V2 else model)


def assert_frames_in_order(got, want):
    """The same series or frames, to the bit: rows, columns, their order and their names."""
    if isinstance(want, pd.Series):
        pd.testing.assert_series_equal(got, want, check_exact=True)
        return
    assert len(got) == len(want)
    for frame, computed in zip(got, want):
        pd.testing.assert_frame_equal(frame, computed, check_exact=True)


REQUESTS = {
    "dates with a time zone": lambda days: days.tz_localize("Asia/Shanghai"),
    "a named index of dates in UTC": lambda days: days.tz_localize("UTC").rename("when"),
    "zone-aware timestamps in a list": lambda days: list(days.tz_localize("America/New_York")),
    "dates as text": lambda days: [d.strftime("%Y-%m-%d") for d in days],
    "an array of seconds": lambda days: days.to_numpy().astype("datetime64[s]"),
    # refused by every computation: its words
    "dates in reverse order": lambda days: days[::-1],
}


@pytest.mark.parametrize("kind", [HOLDING, FACTORS, FACTORS_V2, BONDS])
@pytest.mark.parametrize("form", REQUESTS.values(), ids=REQUESTS.keys())
def test_a_request_the_computation_takes_is_one_the_store_takes(sample_store, db, mongo, kind, form):
    """And one it refuses, the store refuses in its words before it computes,
    saves or warns anything (a warning would fail the test)."""
    with lumeport.using(sample_store):
        request = form(trading_days("2023-06-05", "2023-06-16"))
        try:
            want = direct(kind, request)
        except ValueError as refusal:
            words = str(refusal).replace("calc_bond_index_attributions", "get_bond_index_attributions")
            with pytest.raises(ValueError, match=re.escape(words)):
                stored_entry(kind)(SAMPLE_INDEX[kind], request)
            assert mongo.raw.db[COLLECTION[kind]].count_documents({}) == 0
            return
        assert_frames_in_order(stored_entry(kind)(SAMPLE_INDEX[kind], request), want)   # computed, saved, read
        assert_frames_in_order(stored_entry(kind)(SAMPLE_INDEX[kind], request), want)   # read back alone


def every_day(change):
    return lambda doc, day: change(doc)


def one_day(change):
    return lambda doc, day: change(doc) if doc["date"] == day else doc


def renamed(array, old, new, key):
    return lambda doc: {**doc, array: [{**r, key: new} if r[key] == old else r for r in doc[array]]}


def rewrite(collection, change, day):
    for doc in list(collection.find({})):
        collection.replace_one({"_id": doc["_id"]}, change(doc, day))


# What an import or a hand edit does to the stored days, and the one warning's
# problem where the days are no longer the computation's (None: none).
FACTOR_EDITS = {
    # the industries' order is that of `industry`, which the store cannot tell from another
    "factors and returns sorted by name": (every_day(lambda doc: {
        **doc, "factors": sorted(doc["factors"], key=lambda r: r["factor"]),
        "returns": sorted(doc["returns"], key=lambda r: r["industry"])}), None),
    "`beta` renamed `Beta` on one day": (
        one_day(renamed("factors", "beta", "Beta", "factor")), "`factors` holds `Beta`, which is no factor of model {model}"),
    "an industry named as a style": (
        one_day(renamed("industry", "银行", "size", "factor")), "`industry` holds `size`, which is a factor of the model"),
    "an industry return of no industry": (
        one_day(renamed("returns", "银行", "银行业", "industry")), "`returns` holds `银行业`, which its `industry` lacks"),
}


@pytest.mark.parametrize("model", [StockFactorModel.V1, StockFactorModel.V2])
@pytest.mark.parametrize("edit, problem", FACTOR_EDITS.values(), ids=FACTOR_EDITS.keys())
def test_stored_factor_days_give_the_computations_columns(sample_store, db, mongo, model, edit, problem):
    with lumeport.using(sample_store):
        dates = trading_days("2023-06-05", "2023-06-09")
        want = direct(FACTORS, dates, model)
        stored_entry(FACTORS, model)(IDX, dates)
        collection = {StockFactorModel.V1: COLLECTION[FACTORS], StockFactorModel.V2: MongoCollections.BENCHMARK_FACTOR_V2}
        rewrite(mongo.raw.db[collection[model]], edit, dates[2].to_pydatetime())
        if problem is None:
            got = stored_entry(FACTORS, model)(IDX, dates)
        else:
            with pytest.warns(DataWarning) as told:
                got = stored_entry(FACTORS, model)(IDX, dates)
            assert len(told) == 1
            assert (f"holds {IDX} on {dates[2]:%Y-%m-%d} in a form it cannot read: " + problem.format(model=model)
                    in str(told[0].message))
    assert_frames_in_order(got, want)


def bond_records(change):
    return every_day(lambda doc: {**doc, "attributions": [change(r) for r in doc["attributions"]]})


BOND_EDITS = {
    "keys in alphabetical order": (every_day(lambda doc: {
        **doc, **{a: [dict(sorted(r.items())) for r in doc[a]]
                  for a in ("attributions", "sector_weights", "sector_spread_returns")}}), None),
    "a field added to every record": (
        bond_records(lambda r: {**r, "option_return": 0.0}), "holds `option_return`, which is no term computed"),
    "a term renamed in every record": (
        bond_records(lambda r: {("Carry_return" if k == "carry_return" else k): v for k, v in r.items()}),
        "holds `Carry_return`, which is no term computed"),
}


@pytest.mark.parametrize("edit, problem", BOND_EDITS.values(), ids=BOND_EDITS.keys())
def test_stored_bond_days_give_the_computations_columns(bond_index_market, db, mongo, edit, problem):
    answer(BONDS)
    rewrite(mongo.raw.db[COLLECTION[BONDS]], edit, None)
    if problem is None:
        got = answer(BONDS)
    else:
        with pytest.warns(DataWarning) as told:
            got = answer(BONDS)
        assert len(told) == 1 and problem in str(told[0].message)
    assert_computed_answer(BONDS, got)


@pytest.mark.parametrize("kind", [HOLDING, FACTORS, BONDS])
def test_a_uri_the_driver_cannot_use_gives_the_uncached_answer(bond_index_market, no_database, monkeypatch, caplog,
                                                               kind):
    from norvane.analysis import cache
    monkeypatch.setattr(cache, "_clients", {})
    monkeypatch.setenv(cache.URI_SETTING, "mongodb://127.0.0.1:1/?tls=true&tlsCertificateKeyFile=/nonexistent/key.pem")
    monkeypatch.setenv(cache.DB_SETTING, "db")
    with pytest.warns(DataWarning) as told:
        got = answer(kind)
    assert [str(w.message) for w in told] == [
        "NORVANE_MONGO_URI is not a valid MongoDB URI; the figures are computed without the cache"]
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == [str(told[0].message)]
    assert_computed_answer(kind, got)


def test_the_bond_store_reads_the_drivers_documents_from_their_bytes(wire, monkeypatch):
    """A warm read decodes no stored day into Python objects: a day as a save
    wrote it is read from its bytes."""
    import bson
    answer(BONDS)
    real, decoded = bson.decode_all, []

    def spy(data, *args, **kwargs):
        if b"\x04attributions\x00" in bytes(data) and (args or [kwargs.get("codec_options")])[0].document_class is dict:
            decoded.append(data)
        return real(data, *args, **kwargs)
    monkeypatch.setattr(bson, "decode_all", spy)
    assert_computed_answer(BONDS, answer(BONDS))
    assert decoded == []
