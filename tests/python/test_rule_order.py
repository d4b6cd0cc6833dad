"""A refusal comes before any warning or work: each refusal of the benchmark
and model-name rule tables, made again on holdings with a data gap with DataWarning an error (the suite's
and the demo's setting), still names the mistake; a warning of the gap first
would hide it. On a balanced fund of the sample market over November and
December 2023, one of its stocks without a return on its first date and an
id without any market data held beside it. Then the mistakes of the portfolio
side that ended in a library's words, each refused in the package's, and a
period against holdings of other dates, or none, told date by date."""

import dataclasses
import re
import warnings

import pandas as pd
import pytest

from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.fundview import Fundview
from norvane.const import AssetType
from norvane.exceptions import DataWarning

from helpers import Refused, data_warnings_of, mistake_table
import test_rule_benchmarks as rules
import test_rule_names as names

bf = rules.bf
UNKNOWN = "000000.XSHE"            # held, without any close in the market


class Gapped:
    """A view whose holdings' returns lack the first held row."""

    def __init__(self, view):
        self._view = view
        returns = view.asset_holding_return
        self.asset_holding_return = returns.drop(returns.index[0])

    def __getattr__(self, name):
        return getattr(self._view, name)


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-11-01", "2023-12-29")
    return built, built.view()


@pytest.fixture(scope="module")
def gapped(fund):
    built, view = fund
    extra = pd.Series(0.01, index=pd.MultiIndex.from_tuples(
        [(c, UNKNOWN, AssetType.STOCK) for c in built.closes], names=bf.LEVELS), name="weight")
    gapped_fund = dataclasses.replace(built, weights=pd.concat([built.weights, extra]).sort_index())
    return gapped_fund, Gapped(view)


@pytest.fixture(scope="module")
def gapped_stocks(fund, gapped):
    """The stock part of the gapped view, as the model-name table takes it."""
    _, view = fund
    held = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type")
    returns = view.asset_holding_return.xs(AssetType.STOCK, level="asset_type")
    stock_return = (held * returns).groupby(level="date").sum().reindex(view.dates, fill_value=0.0)
    exposure = pd.DataFrame(0.1, index=view.dates, columns=["beta"])
    risk_inputs = (exposure, exposure, stock_return, stock_return, view.portfolio_daily_return,
                   view.benchmark_daily_return)
    return (*gapped, (held, returns.drop(returns.index[0]), risk_inputs))


def refusals(cases):
    return [p for p in cases if isinstance(p.values[2], Refused)]


def refused_alone(mistake, args, words):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(words.error) as raised:
            mistake(*args)
    text = "\n".join([str(raised.value), *getattr(raised.value, "__notes__", [])])
    assert re.search(words.words, text), text


@pytest.mark.parametrize("mistake, valid, words", refusals(rules.rule_cases() + rules.WRONG_KIND))
def test_a_benchmark_refusal_comes_before_the_warning_of_a_gap(gapped, mistake, valid, words):
    refused_alone(mistake, gapped, words)


@pytest.mark.parametrize("mistake, valid, words", refusals(names.CASES))
def test_a_name_refusal_comes_before_the_warning_of_a_gap(gapped_stocks, mistake, valid, words):
    refused_alone(mistake, gapped_stocks, words)


@pytest.mark.parametrize("call", [
    pytest.param(lambda f, v: Fundview(f.weights, bf.BENCHMARK), id="Fundview"),
    pytest.param(lambda f, v: gainsplit.gainsplit_by_category_of_assets(
        v.shifted_asset_weight, v.asset_holding_return, v.benchmark_type, v.benchmark_detail,
        v.portfolio_daily_return, v.benchmark_daily_return, v.dates), id="gainsplit_by_category_of_assets"),
])
def test_the_gap_is_told(gapped, call):
    assert data_warnings_of(call, *gapped)


# ---- the package's words, never a library's ---------------------------------------------------

def categories(v, returns=None):
    return gainsplit.gainsplit_by_category_of_assets(
        v.shifted_asset_weight, v.asset_holding_return if returns is None else returns, v.benchmark_type,
        v.benchmark_detail, v.portfolio_daily_return, v.benchmark_daily_return, v.dates)


def industries(v, returns=None):
    return classification.classify_by_industry(
        v.shifted_asset_weight, v.asset_holding_return if returns is None else returns, v.dates, "sws")


def repeated(v):
    """The returns with their first date's rows given twice, as two exports joined."""
    returns = v.asset_holding_return
    return pd.concat([returns, returns.loc[[returns.index[0][0]]]])


def with_integer_id(f):
    weights = f.weights
    bonds = weights.index.get_level_values("asset_type") == AssetType.BOND
    first = weights.index[bonds][0][1]
    return weights.rename({first: 220010}, level="order_book_id")


def leverage(f, n):
    return pd.Series(1.2, index=f.closes[:n])


WORDS = [
    *[pytest.param(lambda f, v, c=call, a=arg: c(v, repeated(v)), lambda f, v, c=call: c(v),
                   Refused(ValueError, rf"^Argument '{arg}' holds an id twice on one date \(.*\): one value per id "
                                       r"and date is read"), id=f"returns repeated: {name}")
      for name, call, arg in (("gainsplit_by_category_of_assets", categories, "daily_returns"),
                              ("classify_by_industry", industries, "indv_day_returns"))],
    pytest.param(lambda f, v: Fundview(f.weights, bf.BENCHMARK, leverage_ratio=leverage(f, -1)),
                 lambda f, v: Fundview(f.weights, bf.BENCHMARK, leverage_ratio=leverage(f, None)),
                 Refused(ValueError, r"^Argument 'leverage_ratio' holds 42 ratios for the 43 dates of 'daily_weights'"),
                 id="a leverage series a date short: Fundview"),
    pytest.param(lambda f, v: Fundview(with_integer_id(f), bf.BENCHMARK), lambda f, v: Fundview(f.weights, bf.BENCHMARK),
                 Refused(TypeError, r"^Argument 'daily_weights' holds the id 220010 \(int\): an order_book_id is a text"),
                 id="a bond id given as an integer: Fundview"),
    *[pytest.param(lambda f, v, k=kind, d=detail: benchmark.get_benchmark_weights(k, d, f.closes),
                   lambda f, v: benchmark.get_benchmark_weights("index", bf.STOCK_INDEX, f.closes),
                   Refused(NotImplementedError, rf"^{kind}\nA '{kind}' benchmark holds no constituents"),
                   id=f"weights of a {kind} benchmark")
      for kind, detail in (("cash", 0.0001), ("yield_rate", "SHIBOR3M"))],
]

# ---- the period against the holdings ---------------------------------------------------------

DECEMBER = pd.Timestamp("2023-12-01")


def month_view(f, v, weights_in_december, returns_in_december):
    """November's or December's raw weights (the closes before each month's dates) beside either
    month's daily returns."""
    closes = f.weights.index.get_level_values("date")
    weights = f.weights[(closes >= f.closes[v.dates >= DECEMBER][0]) == weights_in_december]
    returns = v.portfolio_daily_return[(v.dates >= DECEMBER) == returns_in_december]
    return Fundview(weights, bf.BENCHMARK, daily_returns=returns)


def holding_nothing(v):
    return gainsplit.gainsplit_by_category_of_assets(
        v.shifted_asset_weight.iloc[:0], v.asset_holding_return.iloc[:0], v.benchmark_type, v.benchmark_detail,
        v.portfolio_daily_return, v.benchmark_daily_return, v.dates)


UNHELD = r"argument '{arg}': no holdings on {n} dates from {first} to {last}; the portfolio earns 0.0 there " \
         r"\(likely cause: {cause}\)"
PERIOD = [
    pytest.param(lambda f, v: month_view(f, v, False, True), lambda f, v: month_view(f, v, False, False),
                 "^Fundview: " + UNHELD.format(arg="daily_weights", n=21, first="2023-12-01", last="2023-12-29",
                                               cause="a period outside the dates of the holdings"),
                 id="a period after the holdings: Fundview"),
    pytest.param(lambda f, v: month_view(f, v, True, False), lambda f, v: month_view(f, v, True, True),
                 "^Fundview: " + UNHELD.format(arg="daily_weights", n=22, first="2023-11-01", last="2023-11-30",
                                               cause="a period outside the dates of the holdings"),
                 id="a period before the holdings: Fundview"),
    pytest.param(lambda f, v: holding_nothing(v), lambda f, v: categories(v),
                 "^gainsplit_by_category_of_assets: " + UNHELD.format(
                     arg="shift_daily_weights", n=43, first="2023-11-01", last="2023-12-29",
                     cause="holdings without any row"),
                 id="holding nothing: gainsplit_by_category_of_assets"),
]

test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(WORDS + PERIOD)
