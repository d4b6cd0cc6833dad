"""One rule for names, at every entry that takes one: a stock factor model name
the client does not know (`"V1"` for `"v1"`) is refused naming the models there
are, never read as missing factor data for every stock; and an id in a message
is quoted, so that a stray space shows. On a balanced fund of the sample
market over November and December 2023; each valid twin says nothing."""

import sys
from pathlib import Path

import pytest

from norvane.analysis import benchmark, classification
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.analysis.fundview import Fundview
from norvane.analysis.stock_factor import benchstore, loadings, riskmodel, sensitivity
from norvane.const import AssetType
from norvane.exceptions import MissingData

from helpers import Refused, mistake_table

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402

MODELS = r"^Argument 'model' is 'V1', no stock factor model; the models are 'v1', 'v2' " \
         r"\(norvane.const.StockFactorModel\)$"


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-11-01", "2023-12-29")
    view = built.view()
    held = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type")
    returns = view.asset_holding_return.xs(AssetType.STOCK, level="asset_type")
    exposure = loadings.factor_equity_daily_attribution(held, returns, view.dates, "v1")["exposure"]
    stock_return = (held * returns).groupby(level="date").sum().reindex(view.dates, fill_value=0.0)
    risk_inputs = (exposure, exposure, stock_return, stock_return, view.portfolio_daily_return,
                   view.benchmark_daily_return)
    return built, view, (held, returns, risk_inputs)


def computed(order_book_id, dates):
    return benchstore._get_stock_index_factor_and_rtn_impl(order_book_id, dates, "v1")


MODEL_ENTRIES = {
    "factor_equity_daily_attribution": lambda f, v, s, m: loadings.factor_equity_daily_attribution(
        s[0], s[1], v.dates, m),
    "riskmodel_attribution": lambda f, v, s, m: riskmodel.riskmodel_attribution(*s[2], model=m),
    "sensitivity_analysis": lambda f, v, s, m: sensitivity.sensitivity_analysis(
        v.portfolio_daily_return, v.benchmark_daily_return, m),
    "get_factor_return": lambda f, v, s, m: sensitivity.get_factor_return(v.dates[0], v.dates[-1], m),
    "mongodb_cache_decorator": lambda f, v, s, m: benchstore.mongodb_cache_decorator(computed, m)(
        bf.STOCK_INDEX, v.dates),
}


def quoted_cases():
    """An id with a trailing space, in a warning and in an exception."""
    def spaced(weights, f):
        return weights.rename({f.stocks[0]: f.stocks[0] + " "}, level="order_book_id").sort_index()

    return [
        pytest.param(lambda f, v, s: Fundview(spaced(f.weights, f), bf.BENCHMARK),
                     lambda f, v, s: Fundview(f.weights, bf.BENCHMARK),
                     r"^Fundview: argument 'daily_weights': no close prices for '000005\.XSHE ' on 43 dates",
                     id="a stray space in a warning"),
        pytest.param(lambda f, v, s: benchmark.get_benchmark_daily_return(
                         "mixed_index", {bf.STOCK_INDEX: 0.5, "000902.XSHG ": 0.5}, v.dates),
                     lambda f, v, s: benchmark.get_benchmark_daily_return(
                         "mixed_index", {bf.STOCK_INDEX: 0.5, "000902.XSHG": 0.5}, v.dates),
                     Refused(MissingData, r"^缺失日收益率: order_book_ids: \['000902\.XSHG '\]; dates: "),
                     id="a stray space in an exception"),
    ]


def industries(view, rename=None):
    """The stock part's industry weights and returns, the classes renamed by `rename`."""
    held = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)
    frames = classification.classify_by_industry(held, view.asset_holding_return, view.dates, "sws")
    return [frame.rename(columns=rename) for frame in frames] if rename else list(frames)


def in_english(name):
    return "industry %d" % (sum(map(ord, name)) % 1000)


def unmatched_cases():
    """Labels that match nothing of the set they must match: Brinson's two sides
    in other words (may be valid: told), an exposure column in upper case (no
    factor of the model: refused, naming the factor it nearly is)."""
    def upper(s):
        return (s[2][0].rename(columns=str.upper),) + s[2][1:]

    return [
        pytest.param(lambda f, v, s: brinson_attribution(*industries(v, in_english), *industries(v)),
                     lambda f, v, s: brinson_attribution(*industries(v), *industries(v)),
                     r"^brinson_attribution: argument 'p_industry_weight': its classes \('industry \d+', .+\) share "
                     r"none with those of 'b_industry_weight' \(.+\): each side is weighed at 0 in every class",
                     id="industries in other words"),
        pytest.param(lambda f, v, s: riskmodel.riskmodel_attribution(*upper(s), model="v1"),
                     lambda f, v, s: riskmodel.riskmodel_attribution(*s[2], model="v1"),
                     Refused(ValueError, r"^Argument 'p_loadings' of riskmodel_attribution: the column '[A-Z_]+' names "
                                         r"no factor of model v1 \(did you mean '[a-z_]+'\? it differs in letter "
                                         r"case\)"),
                     id="factors in upper case"),
    ]


CASES = [pytest.param(lambda f, v, s, c=call: c(f, v, s, "V1"), lambda f, v, s, c=call: c(f, v, s, "v1"),
                      Refused(ValueError, MODELS), id=f"model name: {name}")
         for name, call in MODEL_ENTRIES.items()] + quoted_cases() + unmatched_cases()

test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(CASES)
