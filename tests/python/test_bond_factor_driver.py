"""Bond factor driver: the multi-period entry, its report, and the store of
bond-index daily attributions."""

import logging

import mongomock
import numpy as np
import pandas as pd
import pytest

from helpers import data_warning
import lumeport
from norvane.analysis import cache
from norvane.analysis.bond_factor import attribution
from norvane.analysis.ratingrank import credit_sector_score
from norvane.const import MongoCollections
from norvane.exceptions import MissingData

from test_bond_factor_daily_terms import BONDS, FakeBuilder, bond_market, weights  # noqa: F401

D = pd.Timestamp
INDEX = "IDX.INDX"
TERMS = ["holding_return", "clean_return", "coupon_return", "residual_return", "change_return", "carry_return",
         "spread_return", "interest_rate_return", "duration_return", "convexity_return", "higher_order_return",
         "krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]
TENORS = ["3M", "6M", "1Y", "3Y", "5Y", "7Y", "10Y", "30Y"]
NODE_KEYS = ["classification", "portfolio_weight", "benchmark_weight", "active_weight", "allocation_return",
             "selection_return", "active_return"]
# In the `calendars` fixture, Sunday 2024-02-04 is an interbank-only day.
FRI, SUN, MON = D("2024-02-02"), D("2024-02-04"), D("2024-02-05")


def exchange_days(start, end):
    return pd.to_datetime(lumeport.get_trading_dates(start, end))


@pytest.fixture
def market(bond_market, monkeypatch):
    """BONDS, an index of all three, and no cache database."""
    monkeypatch.delenv(cache.URI_SETTING, raising=False)
    monkeypatch.delenv(cache.DB_SETTING, raising=False)
    days = pd.to_datetime(lumeport.bond.get_trading_dates("2024-01-26", "2024-02-08"))
    rows = []
    for k, day in enumerate(days):
        mix = {"B1.IB": 0.5, "B2.IB": 0.3, "B3.IB": 0.2} if k < 5 else {"B1.IB": 0.4, "B2.IB": 0.6}
        rows += [{"order_book_id": INDEX, "date": day, "constituent": b, "weight": w} for b, w in mix.items()]
    bond_market.insert("bond_index_weights", rows)
    real_info = lumeport.bond.get_basic_info

    def basic_info(ids, fields=None):
        if fields != "abbrev_symbol":
            return real_info(ids, fields=fields)
        names = pd.Series({"B1.IB": "甲债", "B2.IB": ""}, name="abbrev_symbol")
        return names.reindex([i for i in ids if i in names.index]).rename_axis("order_book_id").to_frame()
    monkeypatch.setattr(lumeport.bond, "get_basic_info", basic_info)
    monkeypatch.setattr(attribution, "get_benchmark_daily_return", index_returns)
    return bond_market


def index_returns(benchmark_type, benchmark, dates):
    """The index's own weighted holding returns, the make-up day's compounded into the next date."""
    assert benchmark_type == "index"
    terms = attribution.calc_bond_index_attributions(benchmark, dates[0], dates[-1])[0]
    daily = terms["holding_return"].groupby(level="date").sum()
    growth = (1 + daily).groupby(dates[dates.searchsorted(daily.index)]).prod() - 1
    return growth.reindex(dates, fill_value=0.0)


@pytest.fixture
def db(market):
    database = mongomock.MongoClient().db
    cache.set_cache_database(database)
    yield database
    cache.set_cache_database(None)


def portfolio(days, plan=(("B1.IB", 0.6), ("B3.IB", 0.4))):
    """Weights at the close of the interbank day before each analysis date, given unsorted."""
    rows = [(b, lumeport.bond.get_previous_trading_date(d), w) for d in days for b, w in plan]
    return weights(rows[::-1])


def held_returns(w, days):
    """The portfolio's daily returns as its own weighted holding returns."""
    terms = attribution.daily_holding_factor_attribution(w.sort_index(), days[0], days[-1])[0]
    daily = terms["holding_return"].groupby(level="date").sum()
    growth = (1 + daily).groupby(days[days.searchsorted(daily.index)]).prod() - 1
    return growth.reindex(days, fill_value=0.0).rename(None)


# ---- run framing ---------------------------------------------------------------------------

class FakeContext:
    def __init__(self, open_run):
        self.open_run, self.calls = open_run, []
        self.logger = logging.getLogger("fake")

    def __bool__(self):
        return self.open_run

    def do(self, **kwargs):
        context = self

        class Run:
            def __enter__(self):
                context.calls.append(("enter", kwargs))

            def __exit__(self, kind, value, trace):
                context.calls.append(("exit", kind))

        return Run()

    def report_progress(self, text):
        self.calls.append(text)

    def get_data(self, key):
        return None

    def set_data(self, key, value):
        pass


STEPS = ["组合分析", "基准分析", "利差分解", "多期结果合并"]


@pytest.mark.parametrize("open_run, opened", [
    (False, [("enter", {"progress_count": 4, "name": "bond_factor_analysis"})]),
    (True, []),
])
def test_a_run_is_opened_only_when_none_is(market, monkeypatch, open_run, opened):
    fake = FakeContext(open_run)
    monkeypatch.setattr(attribution, "analysis_context", fake)
    days = exchange_days("2024-01-29", "2024-02-01")
    attribution.multiperiod_bond_factor_attribution(portfolio(days), pd.Series(0.001, index=days), None)
    closed = [("exit", None)] if opened else []
    assert fake.calls == opened + STEPS + closed


def test_a_refusal_comes_before_the_run_opens(market, monkeypatch):
    fake = FakeContext(False)
    monkeypatch.setattr(attribution, "analysis_context", fake)
    with pytest.raises(ValueError, match="^Argument 'daily_returns' is empty"):
        attribution.multiperiod_bond_factor_attribution(None, pd.Series([], dtype=float), None)
    assert fake.calls == []


# ---- the report ------------------------------------------------------------------------------

def test_report_shape_orders_and_totals(market):
    days = exchange_days("2024-01-29", "2024-02-01")
    w = portfolio(days, (("B1.IB", 0.5), ("B2.IB", 0.3), ("B3.IB", 0.2)))
    report = attribution.multiperiod_bond_factor_attribution(w, held_returns(w, days), INDEX)
    assert list(report) == ["bond_factor_attribution", "spread_return_attribution", "krd_attribution",
                            "bond_factor_individual_attribution"]

    rows = report["bond_factor_attribution"]
    assert [r["factor"] for r in rows] == ["holding_return", "interest_rate_return", "coupon_return",
                                           "carry_return", "spread_return", "residual_return"]
    assert [list(r) for r in rows] == [["factor", "portfolio", "benchmark", "active"],
                                       ["factor", "portfolio", "benchmark", "children", "active"],
                                       ["factor", "portfolio", "benchmark", "active"],
                                       ["factor", "portfolio", "benchmark", "active"],
                                       ["factor", "portfolio", "benchmark", "active", "children"],
                                       ["factor", "portfolio", "benchmark", "active"]]
    assert [c["factor"] for c in rows[1]["children"]] == ["duration_return", "convexity_return",
                                                         "higher_order_return"]
    for row in rows[:4] + rows[5:] + rows[1]["children"]:
        assert row["active"] == row["portfolio"] - row["benchmark"]
    selection, allocation = rows[4]["children"]
    assert (selection["factor"], allocation["factor"]) == ("selection_spread_return", "allocation_spread_return")
    assert selection["portfolio"] is None and allocation["benchmark"] is None

    spread = report["spread_return_attribution"]
    assert list(spread) == ["sector_credit", "credit_sector"]
    total = spread["sector_credit"][-1]
    assert total is spread["credit_sector"][-1]
    assert list(total) == NODE_KEYS and total["classification"] == "汇总"
    assert total["allocation_return"] is None and total["selection_return"] is None
    assert total["active_return"] == pytest.approx(selection["active"] + allocation["active"], abs=1e-15)
    for nodes in (spread["sector_credit"], spread["credit_sector"]):
        scores = [credit_sector_score(n["classification"]) for n in nodes]
        assert scores == sorted(scores, reverse=True)
        for node in nodes[:-1]:
            assert list(node) == NODE_KEYS + ["children"]
            kids = node["children"]
            assert [list(k) for k in kids] == [NODE_KEYS] * len(kids)
            assert [credit_sector_score(k["classification"]) for k in kids] == \
                sorted((credit_sector_score(k["classification"]) for k in kids), reverse=True)
            for key in NODE_KEYS[1:]:
                assert node[key] == pytest.approx(sum(k[key] for k in kids), abs=1e-15)
    assert [n["classification"] for n in spread["credit_sector"]] == ["AAA", "AA+", "AA", "无评级", "汇总"]
    assert {n["classification"] for n in spread["sector_credit"]} == {"城投", "金融", "其他", "汇总"}
    assert total["portfolio_weight"] == pytest.approx(1.0)

    krd = report["krd_attribution"]
    assert list(krd) == ["krd_duration", "krd_return"]
    assert list(krd["krd_duration"]) == TENORS and list(krd["krd_return"]) == TENORS

    bonds = report["bond_factor_individual_attribution"]
    assert [b["order_book_id"] for b in bonds] == ["B3.IB", "B2.IB", "B1.IB"]  # ascending mean weight
    assert [b["symbol"] for b in bonds] == ["未知", "", "甲债"]
    assert list(bonds[0]) == TERMS + ["order_book_id", "symbol", "weight"]
    assert [b["weight"] for b in bonds] == pytest.approx([0.2, 0.3, 0.5])
    for term in TERMS:
        linked = sum(b[term] for b in bonds)
        for row in rows + rows[1]["children"]:
            if row["factor"] == term:
                assert row["portfolio"] == pytest.approx(linked, abs=1e-15)


@pytest.mark.parametrize("side", ["no benchmark", "no portfolio", "neither"])
def test_a_missing_side_reads_as_zero(market, monkeypatch, side):
    days = exchange_days("2024-01-29", "2024-02-01")
    w = None if side != "no benchmark" else portfolio(days)
    benchmark = INDEX if side == "no portfolio" else None
    called = []
    monkeypatch.setattr(lumeport.bond, "get_basic_info",
                        lambda *a, _real=lumeport.bond.get_basic_info, **k:
                        (k.get("fields") == "abbrev_symbol" and called.append(a)) or _real(*a, **k))
    report = attribution.multiperiod_bond_factor_attribution(w, pd.Series(0.001, index=days), benchmark, 2.0)
    rows = report["bond_factor_attribution"]
    missing = "portfolio" if w is None else "benchmark"
    assert all(r[missing] == 0.0 for r in rows + rows[1]["children"])
    spread = report["spread_return_attribution"]
    if side == "neither":
        placeholder = spread["sector_credit"][0]
        assert placeholder["classification"] == "其他" and placeholder["children"][0]["classification"] == "AAA"
        assert all(placeholder[k] == 0.0 for k in NODE_KEYS[1:])
        assert [c["active"] for c in rows[4]["children"]] == [0.0, 0.0]
    if w is None:
        assert report["krd_attribution"] == {"krd_duration": dict.fromkeys(TENORS, 0.0),
                                             "krd_return": dict.fromkeys(TENORS, 0.0)}
        assert report["bond_factor_individual_attribution"] == [] and called == []
    else:
        # Without a benchmark, each class's selection is the portfolio's own linked spread return.
        assert rows[4]["children"][1]["active"] == 0.0
        assert rows[4]["children"][0]["active"] == pytest.approx(rows[4]["portfolio"], rel=1e-12)


# ---- leverage ------------------------------------------------------------------------------

@pytest.fixture
def passed_weights(monkeypatch):
    seen = []
    real = attribution.daily_holding_factor_attribution
    monkeypatch.setattr(attribution, "daily_holding_factor_attribution",
                        lambda w, s, e: seen.append(w.copy()) or real(w, s, e))
    return seen


def test_leverage_number_and_series(market, passed_weights):
    days = exchange_days("2024-01-29", "2024-02-01")
    w = portfolio(days)
    kept = w.sort_index()
    returns = pd.Series(0.001, index=days)
    attribution.multiperiod_bond_factor_attribution(w, returns, None, 2)
    pd.testing.assert_index_equal(w.index, kept.index)  # the caller's weights come back sorted
    pd.testing.assert_series_equal(passed_weights[0], kept * 2)
    ratio = pd.Series([1.0, 2.0, 3.0, 4.0], index=days)
    attribution.multiperiod_bond_factor_attribution(w, returns, None, ratio)
    assert ratio.index.equals(days)
    # The ratio of each analysis date scales the weights held the day before it.
    by_day = passed_weights[1].groupby(level="date").sum()
    assert by_day.tolist() == pytest.approx([1.0, 2.0, 3.0, 4.0])
    with pytest.raises(KeyError):
        attribution.multiperiod_bond_factor_attribution(w, returns, None, ratio.iloc[1:])


def test_leverage_of_a_make_up_weekend(market, passed_weights):
    """Weights dated by the exchanges: Friday's close is held over the make-up
    Sunday into Monday and takes Monday's ratio."""
    days = exchange_days(FRI, MON)
    w = weights([("B1.IB", "2024-02-01", 1.0), ("B1.IB", FRI, 1.0)])
    attribution.multiperiod_bond_factor_attribution(w, pd.Series(0.001, index=days), None,
                                                    pd.Series([2.0, 5.0], index=days))
    assert passed_weights[0].tolist() == [2.0, 5.0]


# ---- linked totals ---------------------------------------------------------------------------

@pytest.mark.parametrize("start, end, tolerance", [
    pytest.param("2024-01-29", "2024-02-01", 1e-12, id="ordinary days"),
    pytest.param("2024-01-31", "2024-02-07", 1e-5, id="across a make-up Sunday"),
])
def test_linked_totals_explain_the_linked_returns(market, start, end, tolerance):
    days = exchange_days(start, end)
    w = portfolio(days, (("B1.IB", 0.5), ("B2.IB", 0.3), ("B3.IB", 0.2)))
    returns = held_returns(w, days)
    report = attribution.multiperiod_bond_factor_attribution(w, returns, INDEX)
    holding = report["bond_factor_attribution"][0]
    assert holding["portfolio"] == pytest.approx((1 + returns).prod() - 1, abs=tolerance)
    assert holding["benchmark"] == pytest.approx((1 + index_returns("index", INDEX, days)).prod() - 1,
                                                 abs=tolerance)
    spread = report["bond_factor_attribution"][4]
    split = sum(c["active"] for c in spread["children"])
    assert split == pytest.approx(spread["active"], abs=tolerance)


def test_benchmark_terms_on_other_dates_still_fail(market):
    days = exchange_days("2024-01-29", "2024-02-01").delete(1)  # a weekday missing from the returns
    with pytest.raises(ValueError), data_warning("'daily_returns' leaves out 1 exchange trading day"):
        attribution.multiperiod_bond_factor_attribution(portfolio(days), pd.Series(0.001, index=days), INDEX)


# ---- the store ---------------------------------------------------------------------------------

@pytest.fixture
def computed(monkeypatch):
    spans = []
    real = attribution.calc_bond_index_attributions
    monkeypatch.setattr(attribution, "calc_bond_index_attributions",
                        lambda b, s, e: spans.append((s, e)) or real(b, s, e))
    return spans


def stored(db):
    return list(db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR).find({}, {"_id": 0}))


def test_store_computes_saves_and_reads_back(db, computed, caplog):
    caplog.set_level(logging.INFO)
    got = attribution.get_bond_index_attributions(INDEX, D("2024-01-29"), D("2024-02-01"))
    assert computed == [(D("2024-01-29").to_pydatetime(), D("2024-02-01").to_pydatetime())]
    messages = [r.getMessage() for r in caplog.records if "bond index factor" in r.getMessage()]
    assert messages[0] == "compute bond index factor: IDX.INDX at 2024-01-29 00:00:00 - 2024-02-01 00:00:00"
    assert messages[1].startswith("finish bond index factor: 2024-01-29 00:00:00 - 2024-02-01 00:00:00, spend ")
    docs = stored(db)
    assert [d["date"] for d in docs] == list(pd.date_range("2024-01-29", "2024-02-01").to_pydatetime())
    doc = docs[0]
    assert list(doc) == ["attributions", "sector_weights", "sector_spread_returns", "order_book_id", "date"]
    assert doc["order_book_id"] == INDEX
    assert list(doc["attributions"][0]) == ["order_book_id", "date"] + TERMS
    assert {r["order_book_id"] for r in doc["attributions"]} == set(BONDS)
    assert list(doc["sector_weights"][0])[0] == "date" and len(doc["sector_weights"]) == 1

    want = attribution.calc_bond_index_attributions(INDEX, D("2024-01-29"), D("2024-02-01"))
    for g, x in zip(got, want):
        pd.testing.assert_frame_equal(g.sort_index(), x.sort_index(), check_exact=True, check_freq=False,
                                      check_like=True)
    computed.clear()
    caplog.clear()
    again = attribution.get_bond_index_attributions(INDEX, D("2024-01-29"), D("2024-02-01"))
    assert computed == [] and not [r for r in caplog.records if "bond index factor" in r.getMessage()]
    for g, x in zip(again, got):
        pd.testing.assert_frame_equal(g, x)


def test_store_computes_only_the_missed_span(db, computed):
    attribution.get_bond_index_attributions(INDEX, "2024-01-29", "2024-01-31")
    collection = db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    computed.clear()
    got = attribution.get_bond_index_attributions(INDEX, "2024-01-30", "2024-02-02")
    assert computed == [(D("2024-02-01"), D("2024-02-02"))]
    assert sorted(got[1].index) == list(pd.date_range("2024-01-30", "2024-02-02"))
    assert collection.count_documents({}) == 5
    computed.clear()
    assert attribution._find_cache_missed_period(collection, INDEX, "2024-01-29", "2024-02-02") is None
    collection.delete_many({"date": {"$in": [D("2024-01-30").to_pydatetime(), D("2024-02-01").to_pydatetime()]}})
    assert attribution._find_cache_missed_period(collection, INDEX, "2024-01-29", "2024-02-02") == \
        (D("2024-01-30"), D("2024-02-01"))


def test_store_without_a_database_computes_directly(market, computed, caplog):
    caplog.set_level(logging.INFO)
    got = attribution.get_bond_index_attributions(INDEX, D("2024-01-29"), D("2024-02-01"))
    assert computed == [(D("2024-01-29"), D("2024-02-01"))]
    assert len(got) == 3 and not [r for r in caplog.records if "bond index factor" in r.getMessage()]


def test_store_saves_no_day_after_the_span(db, computed):
    """A span ending on a Saturday: the weights of Friday move to Sunday (an
    interbank day without terms), which must not be stored as zeros."""
    attribution.get_bond_index_attributions(INDEX, D("2024-02-01"), D("2024-02-03"))
    assert [d["date"] for d in stored(db)] == [D("2024-02-01"), D("2024-02-02")]
    computed.clear()
    attribution.get_bond_index_attributions(INDEX, D("2024-02-01"), D("2024-02-05"))
    assert computed == [(SUN, MON)]
    sunday = [d for d in stored(db) if d["date"] == SUN][0]
    assert any(r["holding_return"] != 0.0 for r in sunday["attributions"])


def test_store_reads_absent_labels_as_zero_and_days_without_sectors(db):
    collection = db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    day1, day2, day3 = (D("2024-01-29"), D("2024-01-30"), D("2024-01-31"))
    terms = pd.DataFrame([[0.1] * len(TERMS), [0.2] * len(TERMS), [np.nan] * len(TERMS)], columns=TERMS,
                         index=pd.MultiIndex.from_tuples([("B1.IB", day1), ("B1.IB", day2), ("B1.IB", day3)],
                                                         names=["order_book_id", "date"]))
    sw = pd.DataFrame({"城投-AAA": [0.5, np.nan], "金融-AA": [np.nan, 0.4]},
                      index=pd.DatetimeIndex([day1, day2], name="date"))
    # A class's weight times its spread return is its bond's spread return, as computed.
    ss = pd.DataFrame({"城投-AAA": [0.2, np.nan], "金融-AA": [np.nan, 0.5]}, index=sw.index)
    attribution.save_bond_index_attributions(collection, INDEX, terms, sw.iloc[:1].dropna(axis=1),
                                             ss.iloc[:1].dropna(axis=1))
    attribution.save_bond_index_attributions(collection, INDEX, terms.iloc[1:], sw.iloc[1:].dropna(axis=1),
                                             ss.iloc[1:].dropna(axis=1))
    assert "sector_weights" not in stored(db)[2]
    attributions, weights_, spreads = attribution.get_index_attributions_from_cache(collection, INDEX, day1, day3)
    assert np.isnan(attributions.loc[("B1.IB", day3), "holding_return"])  # a stored NaN stays one
    assert weights_.loc[day1].tolist() == [0.5, 0.0] and weights_.loc[day2].tolist() == [0.0, 0.4]
    assert spreads.loc[day2, "城投-AAA"] == 0.0
    with pytest.raises(KeyError):
        attribution.get_index_attributions_from_cache(collection, INDEX, "2024-03-01", "2024-03-02")


@pytest.mark.parametrize("benchmark", [{"$ne": None}, 7, None])
def test_store_refuses_an_index_id_that_is_not_text(db, computed, benchmark):
    collection = db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    collection.insert_one({"order_book_id": "X", "date": D("2024-01-29").to_pydatetime()})
    for call in (lambda: attribution.get_bond_index_attributions(benchmark, "2024-01-29", "2024-01-31"),
                 lambda: attribution._find_cache_missed_period(collection, benchmark, "2024-01-29", "2024-01-31"),
                 lambda: attribution.get_index_attributions_from_cache(collection, benchmark, "2024-01-29",
                                                                      "2024-01-31")):
        with pytest.raises(TypeError, match="benchmark"):
            call()
    with pytest.raises(TypeError, match="benchmark"):
        attribution.multiperiod_bond_factor_attribution(None, pd.Series(0.0, index=[D("2024-01-29")]), benchmark or 7)
    assert computed == []


def test_store_of_an_unknown_index_saves_nothing(db):
    with pytest.raises(MissingData):
        attribution.get_bond_index_attributions("NONE.INDX", "2024-01-29", "2024-01-31")
    assert stored(db) == []


# ---- the sample market ----------------------------------------------------------------------------

def test_a_bond_fund_against_a_bond_index_over_2023(sample_store, monkeypatch):
    """Government bonds held by a fund dated by the exchanges, against the credit
    index, across the year's weekend make-up days; the index's store on mongomock."""
    database = mongomock.MongoClient().db
    monkeypatch.setattr(cache, "_injected_database", database)
    with lumeport.using(sample_store):
        days = exchange_days("2023-01-03", "2023-12-29")
        bank = pd.to_datetime(lumeport.bond.get_trading_dates(days[0], days[-1]))
        assert len(bank.difference(days)) == 7  # the make-up days lie inside the period
        first = D(lumeport.bond.get_previous_trading_date(days[0]))
        bonds = lumeport.bond.index_weights("ZVB001.INDX", first, first).index.get_level_values(1).tolist()
        index = pd.MultiIndex.from_product([bonds, [first, *days[:-1]]], names=["order_book_id", "date"])
        w = pd.Series(1.0 / len(bonds), index=index, name="weight")
        returns = held_returns(w, days)
        benchmark_returns = attribution.get_benchmark_daily_return("index", "ZVB002.INDX", days)
        report = attribution.multiperiod_bond_factor_attribution(w, returns, "ZVB002.INDX")
    rows = {r["factor"]: r for r in report["bond_factor_attribution"]}
    # Linked totals explain the compounded returns of both sides; a make-up
    # day's move enters the next date compounded, so they agree to a few 1e-6.
    assert rows["holding_return"]["portfolio"] == pytest.approx((1 + returns).prod() - 1, abs=1e-5)
    assert rows["holding_return"]["benchmark"] == pytest.approx((1 + benchmark_returns).prod() - 1, abs=1e-5)
    for side in ("portfolio", "benchmark"):
        explained = sum(rows[f][side] for f in ("coupon_return", "carry_return", "interest_rate_return",
                                                "spread_return", "residual_return"))
        assert explained == pytest.approx(rows["holding_return"][side], abs=1e-12)
        assert abs(rows["residual_return"][side]) < 1e-6
    spread = rows["spread_return"]
    assert sum(c["active"] for c in spread["children"]) == pytest.approx(spread["active"], abs=1e-12)
    assert all(np.isfinite(v) for v in report["krd_attribution"]["krd_duration"].values())
    assert len(report["bond_factor_individual_attribution"]) == len(bonds)
    stored_days = pd.to_datetime([d["date"] for d in stored(database)])
    assert stored_days.equals(bank)


@pytest.mark.parametrize("start, end, asked", [
    pytest.param("2024-01-29", "2024-02-01", False, id="ordinary days: the plain calls"),
    pytest.param("2024-01-31", "2024-02-07", True, id="across a make-up Sunday"),
])
def test_the_exchange_calendar_is_asked_only_across_make_up_days(market, monkeypatch, start, end, asked):
    days = exchange_days(start, end)
    w, returns = portfolio(days), pd.Series(0.001, index=days)
    calls = []
    real = lumeport.get_trading_dates
    monkeypatch.setattr(lumeport, "get_trading_dates", lambda *a, **k: calls.append(a) or real(*a, **k))
    attribution.multiperiod_bond_factor_attribution(w, returns, None)
    assert bool(calls) == asked
