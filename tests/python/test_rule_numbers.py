"""One rule per kind of argument, at every entry that takes it. Numbers: a
complex number is refused by name, never cut to its real part; a missing value
(NaN) is refused naming the argument and its row, or, where the analysis reads
it as a holding's missing data, told as missing data; an infinite one meets
the same rule, or is refused where the analysis keeps a missing value by its
own rule; pd.NA among nullable numbers is a NaN, and Decimal weights are the
floats they hold. A coupon rate is a real finite number. Flags: True or False,
Python's or numpy's; nothing else is read for its truth value. A leverage
ratio below 1 is told. The convertible entry tells its missing data and
refuses a date given as an integer.

Each table runs its rule against every entry that takes that kind of argument,
on a balanced fund of the sample market over two weeks: one valid call per
entry (which says nothing), one argument deformed per row."""

import re
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import lumeport

from helpers import data_warnings_of
from norvane.analysis import classification, gainsplit, tiltpick
from norvane.analysis.bond_factor import attribution as bond_factor
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.analysis.campisi import campisi
from norvane.analysis.campisi.analysis import bond_campisi_analysis, get_empty_attribution_terms
from norvane.analysis.fundview import Fundview, get_fundview_from_context, prepare_virtual_holding
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution, get_linear_derivative_gainsplit
from norvane.analysis.hedging.lookthru import equity_lookthru
from norvane.analysis.linking import linking_coef
from norvane.analysis.stock_factor import loadings, riskmodel, sensitivity
from norvane.const import AssetType
from norvane.marketdata import gainfeed, quotebook
from norvane.utils.framekit import shift1_by_trading_date

from test_bond_factor import rate_changes, record

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402
import fund_analyses  # noqa: E402

ROW = 3     # the row a deformed series or frame holds its odd value in


@dataclass
class Fund:
    """The fund and what its analyses take, each built once."""
    raw: bf.Fund
    view: Fundview
    prices: pd.DataFrame            # the futures', the ETF's and the index's, from the close before the first date
    industries: tuple               # the stock part's industry weights and returns
    exposure: pd.DataFrame          # the stocks' daily factor exposures

    @property
    def p(self):
        return self.view.portfolio_daily_return.copy()

    @property
    def b(self):
        return self.view.benchmark_daily_return.copy()

    def on_dates(self, value):
        return pd.Series(value, index=self.view.dates)


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    raw = bf.build_fund("2023-07-03", "2023-07-14")
    view = raw.view()
    days = pd.DatetimeIndex([raw.closes[0]]).append(view.dates)
    prices = pd.concat([quotebook.get_futures_price(raw.futures, days),
                        quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
    held = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)
    industries = classification.classify_by_industry(held, view.asset_holding_return, view.dates, "sws")
    exposure = loadings.factor_equity_daily_attribution(stocks(view.shifted_asset_weight),
                                                        stocks(view.asset_holding_return), view.dates,
                                                        bf.MODEL)["exposure"]
    return Fund(raw, view, prices, industries, exposure)


def stocks(series):
    return series.xs(AssetType.STOCK, level="asset_type")


def every_member(**args):
    view = Fundview(**args)
    return view.shifted_asset_weight_no_leverage, view.portfolio_holding_return_no_leverage


def stock_part(f):
    return f.view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)


def futures_prices(f):
    return f.prices[f.raw.futures]


CAMPISI_TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
                 "twist_return", "spread_return"]


def campisi_terms(returns):
    """Daily Campisi terms that split a return in fixed shares."""
    return pd.DataFrame({c: returns * (k + 1) / 10 for k, c in enumerate(CAMPISI_TERMS)})


def campisi_buckets(f):
    buckets = get_empty_attribution_terms(f.view.dates)
    del buckets["terms"]
    return buckets


def over_a_regression(returns, n=30):
    """The fund's returns, repeated over n trading days: a regression needs more dates than regressors."""
    dates = pd.DatetimeIndex(lumeport.get_trading_dates(returns.index[0], returns.index[0] + pd.Timedelta(days=60)))
    return pd.Series(np.resize(returns.to_numpy(), n), index=dates[:n])


# One valid call per entry: the function and a builder of its arguments by name.
ENTRIES = {
    "Fundview": (every_member, lambda f: dict(
        daily_weights=f.raw.weights, benchmark_info=bf.BENCHMARK, daily_returns=f.p, special_asset_return=None,
        leverage_ratio=pd.Series(1.2, index=f.raw.closes))),
    "get_fundview_from_context": (get_fundview_from_context, lambda f: dict(
        daily_weights=f.raw.weights, benchmark_info=bf.BENCHMARK, daily_returns=f.p, special_asset_return=None,
        leverage_ratio=1.2)),
    "prepare_virtual_holding": (prepare_virtual_holding, lambda f: dict(
        daily_weights=f.raw.weights, special_assets_return=None)),
    "bond_campisi_analysis": (bond_campisi_analysis, lambda f: dict(
        daily_weights=f.raw.weights, daily_returns=f.p, benchmark_info=bf.BENCHMARK,
        leverage_ratio=pd.Series(1.2, index=f.raw.closes))),
    "gainsplit_by_category_of_assets": (gainsplit.gainsplit_by_category_of_assets, lambda f: dict(
        shift_daily_weights=f.view.shifted_asset_weight, daily_returns=f.view.asset_holding_return,
        b_type="mixed_index", b_detail=bf.BENCHMARK["detail"], p_daily_returns=f.p, b_daily_returns=f.b,
        concerned_dates=f.view.dates, leverage_ratio=f.on_dates(1.2))),
    "classify_by_asset_type": (classification.classify_by_asset_type, lambda f: dict(
        shift_daily_weights=f.view.shifted_asset_weight, daily_returns=f.view.asset_holding_return,
        concerned_dates=f.view.dates)),
    "classify_by_transaction_type": (classification.classify_by_transaction_type, lambda f: dict(
        indv_day_weights=f.view.shifted_asset_weight, indv_day_returns=f.view.asset_holding_return,
        concerned_dates=f.view.dates)),
    "classify_by_industry": (classification.classify_by_industry, lambda f: dict(
        indv_day_weights=stock_part(f), indv_day_returns=f.view.asset_holding_return, concerned_dates=f.view.dates,
        standard="sws")),
    "brinson_attribution": (brinson_attribution, lambda f: dict(
        p_industry_weight=f.industries[0], p_industry_returns=f.industries[1], b_industry_weight=f.industries[0],
        b_industry_returns=f.industries[1], portfolio_linking=linking_coef(f.p, f.p * 0),
        benchmark_linking=linking_coef(f.b, f.b * 0))),
    "linking_coef": (linking_coef, lambda f: dict(p_returns=f.p, b_returns=f.b)),
    "calc_tiltpick_attribution": (tiltpick.calc_tiltpick_attribution, lambda f: dict(
        portfolio_sector_weights=f.industries[0], portfolio_sector_returns=f.industries[1],
        benchmark_sector_weights=f.industries[0], benchmark_sector_returns=f.industries[1],
        portfolio_linking=linking_coef(f.p, f.p * 0), benchmark_linking=linking_coef(f.b, f.b * 0))),
    "bhb_attribution": (tiltpick.bhb_attribution, lambda f: dict(
        p_sector_weights=f.industries[0], p_sector_returns=f.industries[1], b_sector_weights=f.industries[0],
        b_sector_returns=f.industries[1], portfolio_linking=linking_coef(f.p, f.p * 0),
        benchmark_linking=linking_coef(f.b, f.b * 0))),
    "multiperiod_bond_factor_attribution": (bond_factor.multiperiod_bond_factor_attribution, lambda f: dict(
        daily_weights=f.raw.weights.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index(),
        daily_returns=f.p, benchmark=None, leverage_ratio=f.on_dates(1.2))),
    "daily_campisi_attribution": (campisi.daily_campisi_attribution, lambda f: dict(
        portfolio_holding_return=f.p, portfolio_attribution_terms=campisi_terms(f.p), benchmark_holding_return=f.b,
        benchmark_attribution_terms=campisi_terms(f.b))),
    "multiperiod_campisi_attribution": (campisi.multiperiod_campisi_attribution, lambda f: dict(
        portfolio_holding_return=f.p, benchmark_holding_return=f.b,
        attribution_terms_dict=campisi.daily_campisi_attribution(f.p, campisi_terms(f.p), f.b, campisi_terms(f.b)),
        portfolio_tiltpick_dict=campisi_buckets(f), benchmark_tiltpick_dict=campisi_buckets(f),
        portfolio_linking=linking_coef(f.p, f.p * 0), benchmark_linking=linking_coef(f.b, f.b * 0))),
    "factor_equity_daily_attribution": (loadings.factor_equity_daily_attribution, lambda f: dict(
        stock_weights=stocks(f.view.shifted_asset_weight), stock_returns=stocks(f.view.asset_holding_return),
        dates=f.view.dates, model=bf.MODEL)),
    "riskmodel_attribution": (riskmodel.riskmodel_attribution, lambda f: dict(
        p_loadings=f.exposure, b_loadings=f.exposure,
        p_stock_holding_returns=(stocks(f.view.shifted_asset_weight) * stocks(f.view.asset_holding_return))
        .groupby(level="date").sum(), b_stock_holding_returns=f.b, p_holding_returns=f.p, b_holding_returns=f.b,
        portfolio_linking=linking_coef(f.p, f.p * 0), benchmark_linking=linking_coef(f.b, f.b * 0))),
    "sensitivity_analysis": (sensitivity.sensitivity_analysis, lambda f: dict(
        p_daily_returns=over_a_regression(f.p), b_daily_returns=over_a_regression(f.b), model=bf.MODEL)),
    "get_daily_hedging_attribution": (get_daily_hedging_attribution, lambda f: dict(
        weights=f.view.shifted_asset_weight, returns=f.view.asset_holding_return, asset_prices=f.prices,
        p_daily_holding_return=f.view.portfolio_holding_return_no_leverage.copy(),
        underlying_map=fund_analyses.underlying_map(f.raw), lookthru=False)),
    "get_linear_derivative_gainsplit": (get_linear_derivative_gainsplit, lambda f: dict(
        asset_weight=f.view.shifted_asset_weight.xs(AssetType.FUTURES, level="asset_type"),
        asset_prices=futures_prices(f), underlying_prices=f.prices[[bf.STOCK_INDEX]],
        derivative_underlying_mapping={future: bf.STOCK_INDEX for future in f.raw.futures})),
    "equity_lookthru": (equity_lookthru, lambda f: dict(
        weights=f.raw.weights, underlying_map=fund_analyses.underlying_map(f.raw))),
    "calc_cash_flow": (bond_factor.calc_cash_flow, lambda f: dict(
        bond_info=record(), bond_prepayment=None, coupon_rate_adjustment=None)),
    "ytm_price": (bond_factor.ytm_price, lambda f: dict(
        cash_flow=pd.Series([3.0, 103.0], index=[0.5, 1.5]), ytm=0.03, coupon_frequency=1.0)),
    "get_cash_daily_returns": (gainfeed.get_cash_daily_returns, lambda f: dict(
        order_book_ids=[bf.CASH], dates=f.view.dates, returns=0.0)),
    "get_bond_daily_returns": (gainfeed.get_bond_daily_returns, lambda f: dict(
        order_book_ids=f.raw.bonds[:2], dates=f.view.dates, with_payment=True)),
    "shift1_by_trading_date": (shift1_by_trading_date, lambda f: dict(
        dates=f.view.dates, exchange=True, right=True)),
    "calc_convertible_attribution_terms": (calc_convertible_attribution_terms, lambda f: dict(
        previous_convertible_list=[bf.CONVERTIBLE], date=f.view.dates[-1])),
}


def call(entry, fund, **changed):
    """The entry's valid call with the arguments `changed` replaced, each by a
    value or by a function of the call's valid arguments."""
    fn, build = ENTRIES[entry]
    args = build(fund)
    given = {name: value(args) if callable(value) else value for name, value in changed.items()}
    return fn(**{**args, **given})


def says_nothing(entry, fund, **changed):
    """The valid twin of a row: the entry's call, as valid, prints nothing."""
    return data_warnings_of(lambda: call(entry, fund, **changed)) == []


# ---- numbers -------------------------------------------------------------------

# Every numeric argument of every entry, with what a missing value there is:
# "refused" with the argument's name and row; "weights", refused naming the
# holding (as every entry that takes weights refuses a missing one); "told", a
# holding's return or price the analysis reads as missing data and tells of
# (the words given); "kept", read as the analysis' own rule says (an industry
# weight carries the weight of the date before, a missing exposure is 0, a
# yield the client leaves missing prices as missing).
NO_RETURN = r"argument '{arg}': no returns for {row}; they earn 0.0 there"
# A date's prices missing: the returns of that date and of the next are not spanned. The
# hedging attribution's asset_prices hold the underlyings' prices too.
PRICES_MISSING = r"argument 'asset_prices': no prices (in asset_prices|of their underlyings) for .+ on {date}, \S+; " \
                 r"their residual returns are 0.0 there"
NUMBERS = {
    "Fundview": {"daily_weights": "weights", "daily_returns": "refused", "leverage_ratio": "refused"},
    "prepare_virtual_holding": {"daily_weights": "weights"},
    "bond_campisi_analysis": {"daily_weights": "weights", "daily_returns": "refused", "leverage_ratio": "refused"},
    "gainsplit_by_category_of_assets": {
        "shift_daily_weights": "weights", "daily_returns": NO_RETURN, "p_daily_returns": "refused",
        "b_daily_returns": "refused", "leverage_ratio": "refused"},
    "classify_by_asset_type": {"shift_daily_weights": "weights", "daily_returns": NO_RETURN},
    "classify_by_transaction_type": {"indv_day_weights": "weights", "indv_day_returns": NO_RETURN},
    "classify_by_industry": {"indv_day_weights": "weights", "indv_day_returns": NO_RETURN},
    "brinson_attribution": {
        "p_industry_weight": "kept", "b_industry_weight": "kept", "p_industry_returns": "refused",
        "b_industry_returns": "refused", "portfolio_linking": "refused", "benchmark_linking": "refused"},
    # pandas' arithmetic over the classes: a missing value stays missing.
    "linking_coef": {"p_returns": "kept", "b_returns": "kept"},
    "calc_tiltpick_attribution": dict.fromkeys(
        ["portfolio_sector_weights", "portfolio_sector_returns", "benchmark_sector_weights",
         "benchmark_sector_returns", "portfolio_linking", "benchmark_linking"], "kept"),
    "bhb_attribution": dict.fromkeys(
        ["p_sector_weights", "p_sector_returns", "b_sector_weights", "b_sector_returns", "portfolio_linking",
         "benchmark_linking"], "kept"),
    "multiperiod_bond_factor_attribution": {
        "daily_weights": "weights", "daily_returns": "refused", "leverage_ratio": "refused"},
    "daily_campisi_attribution": {
        "portfolio_holding_return": "refused", "portfolio_attribution_terms": "refused",
        "benchmark_holding_return": "refused", "benchmark_attribution_terms": "refused"},
    "multiperiod_campisi_attribution": {
        "portfolio_holding_return": "refused", "benchmark_holding_return": "refused", "portfolio_linking": "refused",
        "benchmark_linking": "refused"},
    "factor_equity_daily_attribution": {"stock_weights": "weights", "stock_returns": NO_RETURN},
    "riskmodel_attribution": {
        "p_loadings": "kept", "b_loadings": "kept", "p_stock_holding_returns": "refused",
        "b_stock_holding_returns": "refused", "p_holding_returns": "refused", "b_holding_returns": "refused",
        "portfolio_linking": "refused", "benchmark_linking": "refused"},
    "sensitivity_analysis": {"p_daily_returns": "refused", "b_daily_returns": "refused"},
    "get_daily_hedging_attribution": {
        "weights": "weights", "returns": NO_RETURN,
        "asset_prices": PRICES_MISSING,
        "p_daily_holding_return": r"argument 'p_daily_holding_return': no holding return on {date}; its "
                                  r"other_return is 0.0 there$"},
    "get_linear_derivative_gainsplit": {
        "asset_weight": "weights",
        "asset_prices": PRICES_MISSING,
        "underlying_prices": "kept"},
    "equity_lookthru": {"weights": "weights"},
    "ytm_price": {"ytm": "kept", "coupon_frequency": "kept"},
    "get_cash_daily_returns": {"returns": "refused"},
}

# The weights whose held rows a holding's return belongs to.
WEIGHTS_OF = {"gainsplit_by_category_of_assets": "shift_daily_weights", "classify_by_asset_type": "shift_daily_weights",
              "classify_by_transaction_type": "indv_day_weights", "classify_by_industry": "indv_day_weights",
              "factor_equity_daily_attribution": "stock_weights", "get_daily_hedging_attribution": "weights",
              "brinson_attribution": "p_industry_weight"}


def held_row(entry, args, arg):
    """Of a holding's returns, a row held at a weight other than 0 (a stock, in
    the hedging attribution, which reads the stocks' returns only); else ROW."""
    if entry not in WEIGHTS_OF or not isinstance(args[arg].index, pd.MultiIndex):
        return ROW
    weights = args[WEIGHTS_OF[entry]]
    if entry == "get_daily_hedging_attribution":
        weights = weights.where(weights.index.get_level_values("asset_type") == AssetType.STOCK, 0.0)
    held = weights.reindex(args[arg].index).fillna(0.0) != 0
    return int(np.flatnonzero(held.to_numpy())[ROW])


def nan_place(entry, arg, args):
    """Where the argument gets its missing value: a held class of a class-return
    frame (row, column), a whole row of prices (row, None), a held row of a
    holding's returns or row ROW of any other series (row,); () for a number."""
    value = args[arg]
    if "prices" in arg:
        return ROW, None
    if isinstance(value, pd.DataFrame):
        weights = args[WEIGHTS_OF[entry]] if entry in WEIGHTS_OF else value
        return tuple(np.argwhere(weights.to_numpy() != 0)[ROW])
    return (held_row(entry, args, arg),) if isinstance(value, pd.Series) else ()


def with_nan(entry, arg, odd=np.nan, dtype=float):
    """The valid argument with `odd` (NaN by default) in its place, its values of `dtype`."""
    def deform(args):
        place = nan_place(entry, arg, args)
        if not place:
            return odd
        value = args[arg].astype(dtype)
        if len(place) == 1 or place[1] is None:
            value.iloc[place[0]] = odd
        else:
            value.iat[place] = odd
        return value
    return deform


def row_words(index, row):
    """How a message names a row: the id and the date on holdings, the date on dates."""
    label = index[row]
    if isinstance(index, pd.MultiIndex):
        names = list(index.names)
        return f"{label[names.index('order_book_id')]!r} on {label[names.index('date')]:%Y-%m-%d}"
    return f"{label:%Y-%m-%d}"


def nan_words(entry, arg, policy, args):
    """The words the argument with its missing value must meet."""
    value, place = args[arg], nan_place(entry, arg, args)
    if not place:
        return rf"^Argument '{arg}' is a missing value \(NaN\): a number is read there$"
    where = row_words(value.index, place[0])
    if len(place) == 2 and place[1] is not None:
        where += f", column {value.columns[place[1]]!r}"
    if policy == "refused":
        return (rf"^Argument '{arg}' holds a missing value \(NaN\) at {re.escape(where)}: a number is read there, "
                r"and a missing one would be skipped or make the result missing$")
    if policy == "weights":
        return rf"^Argument '{arg}' holds a missing weight \(NaN\) for {re.escape(where)}: give 0"
    # Told as missing data, in its words.
    return rf"^{entry}: " + policy.format(arg=arg, row=re.escape(where), date=where)


NAN_CASES = [pytest.param(entry, arg, policy, id=f"{entry}: {arg}")
             for entry, numbers in NUMBERS.items() for arg, policy in numbers.items() if policy != "kept"]


@pytest.mark.parametrize("entry, arg, policy", NAN_CASES)
def test_a_missing_number_is_refused_by_name_or_told_as_missing_data(fund, entry, arg, policy):
    assert says_nothing(entry, fund)
    words = nan_words(entry, arg, policy, ENTRIES[entry][1](fund))
    refused_or_told(lambda: call(entry, fund, **{arg: with_nan(entry, arg)}), policy, words)


def refused_or_told(mistake, policy, words):
    """The mistake is refused in `words` (a ValueError) and warns nothing, or,
    where the policy tells it, warns once in `words`."""
    if policy in ("refused", "weights"):
        def refused():
            with pytest.raises(ValueError) as raised:
                mistake()
            assert re.search(words, str(raised.value)), str(raised.value)
        assert data_warnings_of(refused) == []
    else:
        said = data_warnings_of(mistake)
        assert len(said) == 1 and re.search(words, said[0]), said


KEPT_CASES = [pytest.param(entry, arg, id=f"{entry}: {arg}")
              for entry, numbers in NUMBERS.items() for arg, policy in numbers.items() if policy == "kept"]


@pytest.mark.parametrize("entry, arg", KEPT_CASES)
def test_a_missing_number_the_analysis_reads_by_its_own_rule_is_answered(fund, entry, arg):
    """Kept: answered as the analysis' own rule reads it (a price it tells of
    as missing data), never refused."""
    answers = []
    data_warnings_of(lambda: answers.append(call(entry, fund, **{arg: with_nan(entry, arg)})))
    assert answers


# An infinite number is no number either: refused by name like a missing one; a
# holding's return told as missing data the way a missing one is; of the
# arguments whose missing value the analysis keeps by its own rule, refused.
INFINITE_CASES = [pytest.param(entry, arg, "refused" if policy == "kept" else policy, odd,
                               id=f"{entry}: {arg} {odd}")
                  for entry, numbers in NUMBERS.items() for arg, policy in numbers.items()
                  if entry != "ytm_price" for odd in (np.inf, -np.inf)
                  if (entry, odd) != ("linking_coef", -np.inf)]    # below -1: the linking's own refusal


def infinite_words(entry, arg, policy, args, odd):
    value, place = args[arg], nan_place(entry, arg, args)
    if not place:
        return rf"^Argument '{arg}' is infinite \({odd}\): a finite number is read there$"
    if policy not in ("refused", "weights"):
        return nan_words(entry, arg, policy, args)
    where = row_words(value.index, place[0])
    if len(place) == 2:
        where += f", column {value.columns[place[1] or 0]!r}"
    if policy == "weights":
        return rf"^Argument '{arg}' holds an infinite weight \({odd}\) for {re.escape(where)}: "
    return rf"^Argument '{arg}' holds an infinite value \({odd}\) at {re.escape(where)}: a finite number is read there"


def frames_in(result):
    """The pandas objects of an entry's answer (a tuple, a dict, a list of them)."""
    if isinstance(result, (pd.Series, pd.DataFrame)):
        return [result]
    items = result.values() if isinstance(result, dict) else result if isinstance(result, (tuple, list)) else []
    return [frame for item in items for frame in frames_in(item)]


@pytest.mark.parametrize("entry, arg, policy, odd", INFINITE_CASES)
def test_an_infinite_number_is_refused_by_name_or_told_as_missing_data(fund, entry, arg, policy, odd):
    args = ENTRIES[entry][1](fund)
    words = infinite_words(entry, arg, policy, args, odd)
    answers = []
    refused_or_told(lambda: answers.append(call(entry, fund, **{arg: with_nan(entry, arg, odd)})), policy, words)
    # Told as missing: nothing infinite reaches the answer.
    for frame in frames_in(answers[0] if answers else None):
        numbers = frame.select_dtypes("number") if isinstance(frame, pd.DataFrame) else frame
        if isinstance(frame, pd.DataFrame) or pd.api.types.is_numeric_dtype(frame):
            assert not np.isinf(numbers.to_numpy(dtype=float)).any(), frame


PRICE_CASES = [pytest.param(entry, arg, policy, bad, id=f"{entry}: {arg} {bad}")
               for entry, numbers in NUMBERS.items() for arg, policy in numbers.items() if arg == "asset_prices"
               for bad in (0.0, -1.0)]


@pytest.mark.parametrize("entry, arg, policy, bad", PRICE_CASES)
def test_a_price_of_0_or_below_is_told_as_a_missing_one(fund, entry, arg, policy, bad):
    """No price is 0: a return measured from it would be infinite."""
    words = nan_words(entry, arg, policy, ENTRIES[entry][1](fund))
    refused_or_told(lambda: call(entry, fund, **{arg: with_nan(entry, arg, bad)}), policy, words)


def nullable(entry, arg, missing):
    """The valid argument of pandas' nullable Float64, pd.NA in its NaN's place where `missing`."""
    def deform(args):
        if not isinstance(args[arg], (pd.Series, pd.DataFrame)):
            return pd.NA if missing else args[arg]
        return with_nan(entry, arg, pd.NA, "Float64")(args) if missing else args[arg].astype("Float64")
    return deform


@pytest.mark.parametrize("entry, arg, policy", NAN_CASES)
def test_pd_na_in_nullable_numbers_is_read_as_nan(fund, entry, arg, policy):
    """Float64 numbers read as float64: pd.NA meets the rule of NaN, and without
    it the call answers as on float64, in silence."""
    args = ENTRIES[entry][1](fund)
    assert data_warnings_of(lambda: call(entry, fund, **{arg: nullable(entry, arg, False)})) == []
    words = nan_words(entry, arg, policy, args)
    refused_or_told(lambda: call(entry, fund, **{arg: nullable(entry, arg, True)}), policy, words)


def decimals(args, arg):
    from decimal import Decimal
    return args[arg].map(lambda w: Decimal(repr(w))).astype(object)


WEIGHT_CASES = [pytest.param(entry, arg, id=f"{entry}: {arg}")
                for entry, numbers in NUMBERS.items() for arg, policy in numbers.items() if policy == "weights"]


@pytest.mark.parametrize("entry, arg", WEIGHT_CASES)
def test_decimal_weights_are_read_as_their_numbers(fund, entry, arg):
    """Weights of Decimal, as a spreadsheet export may give them: read as the
    floats they hold, in silence."""
    answers = []
    assert data_warnings_of(lambda: answers.append(call(entry, fund, **{arg: lambda args: decimals(args, arg)}))) == []
    assert_same(answers[0], call(entry, fund))


def assert_same(got, want):
    """Two answers alike: their frames and series equal, numbers equal (NaN too), in the same nesting."""
    if isinstance(want, (pd.Series, pd.DataFrame)):
        (pd.testing.assert_series_equal if isinstance(want, pd.Series) else pd.testing.assert_frame_equal)(got, want)
    elif isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            assert_same(got[key], want[key])
    elif isinstance(want, (tuple, list)):
        assert type(got) is type(want) and len(got) == len(want)
        for g, w in zip(got, want):
            assert_same(g, w)
    else:
        assert got == want or (got != got and want != want), (got, want)


def complex_of(entry, arg):
    def deform(args):
        value = args[arg]
        if entry == "calc_cash_flow":
            return record(coupon_rate=np.complex128(0.03))
        return value.astype(complex) if isinstance(value, (pd.Series, pd.DataFrame)) else np.complex128(value)
    return deform


COMPLEX_CASES = [pytest.param(entry, arg, id=f"{entry}: {arg}")
                 for entry, numbers in {**NUMBERS, "calc_cash_flow": {"bond_info": None}}.items() for arg in numbers]


@pytest.mark.parametrize("entry, arg", COMPLEX_CASES)
def test_a_complex_number_is_refused_by_name(fund, entry, arg):
    assert says_nothing(entry, fund)
    with pytest.raises(TypeError) as raised:
        call(entry, fund, **{arg: complex_of(entry, arg)})
    assert f"Argument '{arg}'" in str(raised.value) and "complex" in str(raised.value), str(raised.value)


COUPONS = list(pd.DatetimeIndex(["2021-03-15", "2022-03-15", "2023-03-15"]))
COUPON_ENTRIES = {
    "calc_cash_flow": lambda rate, change: bond_factor.calc_cash_flow(
        record(coupon_rate=rate), None, rate_changes(("2021-06-30", change))),
    "get_coupon_rates": lambda rate, change: bond_factor.get_coupon_rates(
        record(coupon_rate=rate), COUPONS, rate_changes(("2021-06-30", change))),
}
CHANGED = "Argument 'coupon_rate_adjustment'"


@pytest.mark.parametrize("entry", COUPON_ENTRIES)
@pytest.mark.parametrize("rate, change, error, words", [
    (0.03 + 0j, 0.04, TypeError, "field 'coupon_rate' must be a number, got complex"),
    (np.inf, 0.04, ValueError, "field 'coupon_rate' is infinite: every coupon would be so"),
    (0.03, 0.04 + 0j, TypeError, f"{CHANGED} holds values that are not numbers (dtype complex128)"),
    (0.03, "0.04", TypeError, f"{CHANGED} holds values that are not numbers (dtype object)"),
    (0.03, -np.inf, ValueError, f"{CHANGED} holds an infinite value (-inf) at 2021-06-30: a finite number is read"),
], ids=["complex rate", "infinite rate", "complex change", "change as text", "infinite change"])
def test_a_coupon_rate_is_a_real_finite_number(entry, rate, change, error, words):
    """Never cut to its real part nor read as the number a text spells; the
    valid twin (its float) says nothing."""
    with pytest.raises(error) as raised:
        COUPON_ENTRIES[entry](rate, change)
    assert words in str(raised.value), str(raised.value)
    assert data_warnings_of(lambda: COUPON_ENTRIES[entry](0.03, 0.04)) == []


@pytest.mark.parametrize("entry", ["calc_cash_flow", "get_coupon_rates"])
def test_nullable_coupon_rate_changes_are_read_as_floats(entry):
    """pd.NA among them is the NaN a float column holds there."""
    def changes(dtype):
        return pd.DataFrame({"coupon_rate": pd.array([0.04, None], dtype=dtype), "publish_date": pd.NaT},
                            index=pd.DatetimeIndex(["2021-06-30", "2022-06-30"]))
    given = {"calc_cash_flow": lambda c: bond_factor.calc_cash_flow(record(), None, c),
             "get_coupon_rates": lambda c: bond_factor.get_coupon_rates(record(), COUPONS, c)}[entry]
    got = []
    assert data_warnings_of(lambda: got.append(given(changes("Float64")))) == []
    want = given(changes("float64"))
    if isinstance(want, tuple):
        pd.testing.assert_series_equal(got[0][0], want[0])
        assert got[0][1] == want[1]
    else:
        pd.testing.assert_series_equal(got[0], want)


def test_a_class_needs_its_return_only_where_it_is_held(fund):
    """Brinson: a class the portfolio does not hold on a date may leave its return
    missing (the benchmark's stands in for it, whatever was given); once held,
    its missing return is refused."""
    weights, returns = (frame.copy() for frame in fund.industries)
    weights.iloc[:ROW, 0] = 0.0
    unheld, zero = returns.copy(), returns.copy()
    unheld.iloc[:ROW, 0], zero.iloc[:ROW, 0] = np.nan, 0.0
    got = call("brinson_attribution", fund, p_industry_weight=weights, p_industry_returns=unheld)
    want = call("brinson_attribution", fund, p_industry_weight=weights, p_industry_returns=zero)
    for key in ("allocation", "selection"):
        pd.testing.assert_series_equal(got[key], want[key])
    unheld.iloc[ROW, 0] = np.nan
    with pytest.raises(ValueError, match=rf"'p_industry_returns' holds a missing value \(NaN\) at "
                                         rf"{weights.index[ROW]:%Y-%m-%d}, column {weights.columns[0]!r}"):
        call("brinson_attribution", fund, p_industry_weight=weights, p_industry_returns=unheld)


# ---- flags ---------------------------------------------------------------------

FLAGS = {"get_daily_hedging_attribution": ["lookthru"], "shift1_by_trading_date": ["exchange", "right"],
         "get_bond_daily_returns": ["with_payment"]}
FLAG_CASES = [pytest.param(entry, arg, given, id=f"{entry}: {arg} {given!r}")
              for entry, args in FLAGS.items() for arg in args for given in ("False", 0, None)]


@pytest.mark.parametrize("entry, arg, given", FLAG_CASES)
def test_what_is_no_flag_is_refused_by_name(fund, entry, arg, given):
    with pytest.raises(TypeError) as raised:
        call(entry, fund, **{arg: given})
    assert str(raised.value) == f"Argument '{arg}' must be True or False, got {type(given).__name__} {given!r}"
    # Its valid twins: numpy's flags read as Python's, silently.
    for flag in (False, True):
        assert says_nothing(entry, fund, **{arg: np.bool_(flag)})
        assert call(entry, fund, **{arg: np.bool_(flag)}).equals(call(entry, fund, **{arg: flag}))


# ---- leverage below 1 ----------------------------------------------------------

LEVERAGE = ["Fundview", "get_fundview_from_context", "bond_campisi_analysis", "gainsplit_by_category_of_assets",
            "multiperiod_bond_factor_attribution"]
SHORT_OF_ONE = (r", below 1: the ratio is the fund's holdings over its net assets, which no fund's fall short of "
                r"\(1.2 for 120 %; a fund without leverage gives None or 1\)$")


def low_ratio(args):
    """The valid ratio, 0.8 on the ROW-th date of a series."""
    ratio = args["leverage_ratio"]
    if not isinstance(ratio, pd.Series):
        return 0.8
    ratio = ratio.copy()
    ratio.iloc[ROW] = 0.8
    return ratio


@pytest.mark.parametrize("entry", LEVERAGE)
def test_a_leverage_ratio_below_1_is_told(fund, entry):
    args = ENTRIES[entry][1](fund)
    ratio = args["leverage_ratio"]
    on = f" on {ratio.index[ROW]:%Y-%m-%d}" if isinstance(ratio, pd.Series) else ""
    said = data_warnings_of(lambda: call(entry, fund, leverage_ratio=low_ratio))
    checker = "Fundview" if entry == "get_fundview_from_context" else entry     # it builds a Fundview
    assert len(said) == 1 and re.search(
        rf"^{checker}: argument 'leverage_ratio' holds a leverage ratio of 0.8{on}" + SHORT_OF_ONE, said[0]), said
    # Its valid twins: ratios from 1 to 10, and a series of them; to the category
    # decomposition, whose own rule reads 0 as no leverage, 0 too (the entries that
    # divide by the ratio refuse 0).
    for ratio in [1, 1.0, 10, args["leverage_ratio"]] + [0] * (entry == "gainsplit_by_category_of_assets"):
        assert says_nothing(entry, fund, leverage_ratio=ratio), ratio


# ---- the convertible entry -----------------------------------------------------

def test_the_convertible_on_a_date_past_the_data_is_told(fund):
    ids = [bf.CONVERTIBLE, "113902.XSHG"]
    said = data_warnings_of(lambda: calc_convertible_attribution_terms(ids, pd.Timestamp("2025-01-02")))
    assert said == ["calc_convertible_attribution_terms: argument 'date': no market data for any id held on "
                    "2025-01-02; every holding earns 0.0 there (likely cause: dates past the client's last day of "
                    "data (2024-12-31))"]
    assert data_warnings_of(lambda: calc_convertible_attribution_terms(ids, pd.Timestamp("2024-12-31"))) == []


@pytest.mark.parametrize("date", [20230714, np.int64(20230714)])
def test_the_convertible_refuses_a_date_given_as_an_integer(fund, date):
    with pytest.raises(TypeError) as raised:
        call("calc_convertible_attribution_terms", fund, date=date)
    text = str(raised.value)
    assert text.startswith("Argument 'date' is 20230714, which is not a date")
