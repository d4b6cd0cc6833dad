"""A call that user code makes while an analysis runs is a call of its own.

A client function the user wrapped, a callback or an asyncio task run inside
the client call all run on the analysing thread, inside the analysis's door and
its run. What they call must read its arguments as a call made alone does,
answer from the store in force for it, and have no part in the outer run's
memo. Each entry of the rule tables is called again from a wrapper of
`lumeport.bond.get_valuation` while the Campisi analysis of a bond fund has its
run open, on the thread and in a task that `asyncio.run` runs there, and must
give what it gives alone: the same refusal, or the same result and warnings.
"""

import asyncio
import re
import sys
import warnings
from pathlib import Path

import pandas as pd
import pytest

import lumeport
from lumeport._store import current_store
from norvane.analysis.campisi.analysis import bond_campisi_analysis
from norvane.analysis.context import analysis_context
from norvane.analysis.fundview import Fundview
from norvane.analysis.gainsplit import gainsplit_by_category_of_assets
from norvane.exceptions import DataWarning
from norvane.marketdata import tradedays

import test_rule_benchmarks as benchmarks
import test_rule_dates as dates
import test_rule_names as names
from helpers import Refused
from test_rule_dates import bond_market, cash_flow_market, markets  # noqa: F401

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402

BOND_INDEX = {"type": "index", "detail": bf.BOND_INDEX}
MODES = ["on the thread", "in an asyncio task"]


class Stop(Exception):
    """Ends the outer analysis once the user's call is made: the rest of it is not at issue."""


def outcome(call):
    """What a call gives: its error's class and words, or its result; with its data warnings."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            given = ("returned", call())
        except Exception as error:      # noqa: BLE001 - every error is an outcome to compare
            given = ("raised", type(error), "\n".join([str(error), *getattr(error, "__notes__", [])]))
    return given + ([str(w.message) for w in seen if issubclass(w.category, DataWarning)],)


def assert_same(inside, alone):
    assert inside[0] == alone[0], (inside, alone)
    if alone[0] == "raised":
        assert inside == alone
    else:
        assert dates._same(inside[1], alone[1]), (inside[1], alone[1])
        assert inside[2] == alone[2]


@pytest.fixture(scope="module")
def bond_fund(sample_store):
    """A week of the balanced fund's bond part, the outer analysis's portfolio."""
    with lumeport.using(sample_store):
        return bf.build_fund("2024-01-02", "2024-01-08").bond_part()


@pytest.fixture
def from_user_code(bond_fund, sample_store, monkeypatch):
    """``from_user_code(call, mode)``: the outcome of ``call`` made by a wrapper of the
    client's valuations while the Campisi analysis of ``bond_fund`` runs, the store
    in force now in force for it."""
    def run(call, mode):
        store = current_store()
        original = lumeport.bond.get_valuation
        made = []
        started = []

        async def task():
            return outcome(call)

        def wrapper(*args, **kwargs):
            if analysis_context and not started:
                started.append(True)
                with lumeport.using(store):
                    made.append(asyncio.run(task()) if mode == MODES[1] else outcome(call))
                raise Stop
            return original(*args, **kwargs)

        with monkeypatch.context() as patch:
            patch.setattr(lumeport.bond, "get_valuation", wrapper)
            with lumeport.using(sample_store), pytest.raises(Stop):
                bond_campisi_analysis(bond_fund, None, BOND_INDEX)
        return made[0]

    return run


# ---- every entry of the date rules: a refusal and the valid call ------------------------------

def mistaken(name):
    """The entry's valid call with its first date argument given as integers."""
    taken = next(t for t in dates.TAKEN if t.entry == name)
    e = dates.ENTRIES[name]

    def call():
        args = e.args()
        args[taken.argument], _ = dates.RULES["integers"].deform(taken.kind, args[taken.argument])
        return e.fn(*args.values())
    return call


def valid(name):
    e = dates.ENTRIES[name]
    return lambda: e.fn(*e.args().values())


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", sorted({t.entry for t in dates.TAKEN}))
def test_an_entry_called_by_user_code_reads_as_alone(request, from_user_code, name, mode):
    request.getfixturevalue(dates._market(name))
    for call in (mistaken(name), valid(name)):
        alone = outcome(call)
        assert_same(from_user_code(call, mode), alone)
    assert alone[0] == "returned"


# ---- the benchmark and name rules: each mistake ---------------------------------------------

@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-11-01", "2023-12-29")
    return built, built.view()


BENCHMARK_MISTAKES = [pytest.param(p.values[0], id=p.id) for p in benchmarks.rule_cases() + benchmarks.WRONG_KIND]
NAME_REFUSALS = [pytest.param(p.values[0], id=p.id) for p in names.CASES if isinstance(p.values[2], Refused)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("mistake", BENCHMARK_MISTAKES)
def test_a_benchmark_mistake_made_by_user_code_is_told_as_alone(fund, from_user_code, mistake, mode):
    alone = outcome(lambda: mistake(*fund))
    assert_same(from_user_code(lambda: mistake(*fund), mode), alone)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("mistake", NAME_REFUSALS)
def test_a_name_mistake_made_by_user_code_is_refused_as_alone(fund, from_user_code, mistake, mode):
    built, view = fund
    # The model-name table's stock part; its refusals come before the exposures are read.
    held = view.shifted_asset_weight.xs("stock", level="asset_type")
    returns = view.asset_holding_return.xs("stock", level="asset_type")
    exposure = pd.DataFrame(0.1, index=view.dates, columns=["beta"])
    stock = (held * returns).groupby(level="date").sum().reindex(view.dates, fill_value=0.0)
    stocks = (held, returns, (exposure, exposure, stock, stock, view.portfolio_daily_return,
                              view.benchmark_daily_return))
    alone = outcome(lambda: mistake(built, view, stocks))
    assert alone[0] == "raised"
    assert_same(from_user_code(lambda: mistake(built, view, stocks), mode), alone)


# ---- what user code was answered before -------------------------------------------------------

@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("call, error, words", [
    pytest.param(lambda f, v: Fundview(f.weights, {"type": "index", "detail": benchmarks.STOCK}), "InvalidInput",
                 r"'600100\.XSHG' is a stock, not an index", id="a stock as an index"),
    pytest.param(lambda f, v: gainsplit_by_category_of_assets(
        v.shifted_asset_weight, v.asset_holding_return, "index", bf.STOCK_INDEX, v.portfolio_daily_return,
        v.benchmark_daily_return, [d.strftime("%Y-%m-%d") for d in v.dates]), None, None,
                 id="the category decomposition on text dates"),
    pytest.param(lambda f, v: gainsplit_by_category_of_assets(
        v.shifted_asset_weight, v.asset_holding_return, "index", {bf.STOCK_INDEX: 1.0}, v.portfolio_daily_return,
        v.benchmark_daily_return, v.dates), "TypeError", r"^Argument 'b_detail' of a benchmark of type 'index' must "
                 r"be an index id", id="a dict as an index"),
])
def test_what_user_code_calls_is_read_by_its_own_rules(fund, from_user_code, call, error, words, mode):
    alone = outcome(lambda: call(*fund))
    if error is None:
        assert alone[0] == "returned"
    else:
        assert alone[0] == "raised" and alone[1].__name__ == error and re.search(words, alone[2])
    assert_same(from_user_code(lambda: call(*fund), mode), alone)


@pytest.mark.parametrize("mode", MODES)
def test_a_store_swapped_by_user_code_answers_from_that_store(from_user_code, mode):
    """The outer call asked the sample market about the same day before: its answer is not the other store's."""
    other = lumeport.MemoryStore()
    days = pd.bdate_range("2024-01-02", "2024-01-31")
    other.set_calendar("exchange", days)
    other.set_calendar("interbank", days.drop(pd.Timestamp("2024-01-03")))

    def asked():
        with lumeport.using(other):
            return [tradedays.is_bank_trading_date(d) for d in ("2024-01-03", "2024-01-04")]

    assert tradedays.is_bank_trading_date("2024-01-03")
    assert outcome(asked) == ("returned", [False, True], [])
    assert from_user_code(asked, mode) == ("returned", [False, True], [])


@pytest.mark.parametrize("mode", MODES)
def test_an_analysis_made_by_user_code_has_no_part_in_the_outer_run(bond_fund, from_user_code, mode):
    """Its own Fundview and figures, not those the outer run keeps."""
    bonds = sorted(set(bond_fund.index.get_level_values("order_book_id")))[:3]
    few = bond_fund[bond_fund.index.get_level_values("order_book_id").isin(bonds)]
    few = (few / few.groupby(level="date").transform("sum")).rename("weight")

    def summary():
        return bond_campisi_analysis(few, None, BOND_INDEX)["attribution"]["campisi_summary"]["portfolio"]

    alone = outcome(summary)
    outer = bond_campisi_analysis(bond_fund, None, BOND_INDEX)["attribution"]["campisi_summary"]["portfolio"]
    assert alone[1] != pytest.approx(outer)
    assert from_user_code(summary, mode) == alone
