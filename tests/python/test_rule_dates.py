"""One rule for the dates a caller gives, at every public entry that takes them.

A date where a day belongs is a midnight date: a time of day is refused
(normalize() makes days), a number is no date, whatever its size (pandas would
count 20240103 as nanoseconds since 1970), an index of texts or of date
objects is no DatetimeIndex; a date given as a text, in seconds or in a time
zone (its wall-clock day) answers as a plain Timestamp does. Dates that make a period ascend, each once, and hold one at
least; dates a result is given on may come in any order, each once; holdings
hold a row at least. Each refusal names the caller's argument and the value
at fault. Each row of the table is one rule on one argument of one entry (a
valid call of the fuzz tables, deformed there); the entry's valid call prints
nothing. Last, the period's ends: a date of the period before the first close
of the holdings or after the last is told as a date between closes is.
"""

import contextlib
import io
import re
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pandas as pd
import pytest

import lumeport
import test_fuzz_attribution_models as attribution_models
import test_fuzz_bond_factor as bond_factor
import test_fuzz_campisi as campisi_fuzz
import test_fuzz_hedging as hedging_fuzz
import test_fuzz_stock_factor as stock_factor_fuzz
from fuzz import Entry
from helpers import data_warnings_of, holding_series
from test_fuzz_bond_factor import bond_market, cash_flow_market, markets  # noqa: F401
from norvane.analysis import benchmark, classification, fundview, gainsplit, linking
from norvane.analysis.bond_factor import attribution as bond_attribution
from norvane.analysis.campisi import analysis, campisi
from norvane.analysis.hedging import hedging
from norvane.analysis.stock_factor import benchstore
from norvane.const import AssetType
from norvane.marketdata import basketmix, fixedinfo, gainfeed, quotebook, sectorbook, tradedays
from norvane.utils import framekit

D = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")
CLOSES = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04"], name="date")
STOCK, INDEX, BOND_INDEX = "000001.XSHE", "000901.XSHG", "ZVB001.INDX"


def raw_weights():
    """Raw weights at the closes before each of D: a stock, a bond and cash."""
    return holding_series([(d, oid, kind, w) for d in CLOSES for oid, kind, w in (
        (STOCK, AssetType.STOCK, 0.5), ("200006.IB", AssetType.BOND, 0.3), ("CNY", AssetType.CASH, 0.2))],
        name="weight")


def shifted():
    """Shifted weights on D and their returns."""
    weights = holding_series([(d, oid, kind, w) for d in D for oid, kind, w in (
        (STOCK, AssetType.STOCK, 0.5), ("CNY", AssetType.CASH, 0.5))], name="weight")
    return weights, (weights * 0.01).rename("return")


def daily_returns():
    return pd.Series([0.004, -0.002, 0.003], index=D)


def portfolio_view(daily_weights, benchmark_info, daily_returns, special_asset_return, leverage_ratio):
    view = fundview.Fundview(daily_weights, benchmark_info, daily_returns, special_asset_return, leverage_ratio)
    return view.portfolio_holding_return_no_leverage, view.benchmark_daily_return


def entry(fn, **args):
    return Entry(fn, lambda: {k: (v() if callable(v) else v) for k, v in args.items()})


def named(e, name):
    """An entry whose function carries a wrapper's name, under its own."""
    def call(*args):
        return e.fn(*args)
    call.__name__ = name
    return Entry(call, e.args)


def copied(value):
    return lambda: value.copy()


PORTFOLIO = dict(daily_weights=raw_weights, benchmark_info={"type": "index", "detail": INDEX},
                 daily_returns=daily_returns, special_asset_return=None,
                 leverage_ratio=lambda: pd.Series([1.0, 1.0, 1.0], index=D))
CAMPISI_RUN = dict(daily_weights=raw_weights, daily_returns=daily_returns,
                   benchmark_info={"type": "index", "detail": BOND_INDEX}, leverage_ratio=None,
                   special_assets_return=None, analysis_id=None)

# The valid calls: the fuzz tables' where they have one, else one here.
ENTRIES = {e.name: e for e in [
    *[entry(getattr(tradedays, f), dt=D[0]) for f in (
        "is_exchange_trading_date", "is_bank_trading_date", "get_exchange_previous_trading_date",
        "get_exchange_next_trading_date", "get_bank_previous_trading_date", "get_bank_next_trading_date")],
    entry(tradedays.get_exchange_trading_dates, start_date=D[0], end_date=D[-1]),
    entry(tradedays.get_bank_trading_dates, start_date=D[0], end_date=D[-1]),
    entry(framekit.shift1_by_trading_date, dates=copied(D)),
    entry(framekit.convert_to_datetime_index, dates=copied(D)),
    entry(sectorbook.get_stock_industry, order_book_ids=[STOCK], dates=copied(D), standard="sws"),
    entry(basketmix.get_stock_index_weight, order_book_id=INDEX, concerned_dates=copied(D)),
    entry(basketmix.get_bond_index_weight, order_book_id=BOND_INDEX, concerned_dates=copied(D)),
    entry(quotebook.get_equity_price, order_book_ids=[STOCK], dates=copied(D)),
    entry(quotebook.get_futures_price, order_book_ids=["IF2401"], dates=copied(D)),
    entry(fixedinfo.get_treasury_bond_yield, dates=copied(D)),
    entry(fixedinfo.get_chinabond_valuation, bond_list=["200006.IB"], fields=["ytm"], start_date=D[0],
          end_date=D[-1]),
    entry(gainfeed.get_equity_daily_returns, order_book_ids=[STOCK], dates=copied(D)),
    entry(gainfeed.get_option_daily_returns, order_book_ids=["IO2403-C-3200"], dates=copied(D)),
    entry(gainfeed.get_future_daily_returns, order_book_ids=["IF2401"], dates=copied(D)),
    entry(gainfeed.get_bond_daily_returns, order_book_ids=["200006.IB"], dates=copied(D)),
    entry(gainfeed.get_public_fund_daily_returns, order_book_ids=["009004"], dates=copied(D)),
    entry(gainfeed.get_cash_daily_returns, order_book_ids=["CNY"], dates=copied(D)),
    *[entry(getattr(benchmark, f), benchmark_type="index", benchmark_detail=INDEX, dates=copied(D)) for f in (
        "get_benchmark_daily_return", "get_benchmark_daily_holding_return", "get_benchmark_weights")],
    entry(benchmark.get_index_holding_return, order_book_id=INDEX, dates=copied(D)),
    entry(benchmark.get_index_weights, order_book_id=INDEX, dates=copied(D)),
    entry(benchmark.get_yield_daily_returns, benchmark_detail="YIELD1Y", dates=copied(D)),
    entry(linking.linking_coef, p_returns=daily_returns, b_returns=lambda: daily_returns() * 0.5),
    entry(portfolio_view, **PORTFOLIO),
    entry(fundview.get_fundview_from_context, **PORTFOLIO),
    entry(fundview.prepare_virtual_holding, daily_weights=raw_weights, special_assets_return=None),
    entry(classification.classify_by_asset_type, shift_daily_weights=lambda: shifted()[0],
          daily_returns=lambda: shifted()[1], concerned_dates=copied(D)),
    entry(classification.classify_by_transaction_type, indv_day_weights=lambda: shifted()[0],
          indv_day_returns=lambda: shifted()[1], concerned_dates=copied(D)),
    entry(classification.classify_by_industry, indv_day_weights=lambda: shifted()[0],
          indv_day_returns=lambda: shifted()[1], concerned_dates=copied(D), standard="sws"),
    *attribution_models.ENTRIES,
    # after the fuzz table's, whose returns look compounded beside its holdings'
    entry(gainsplit.gainsplit_by_category_of_assets, shift_daily_weights=lambda: shifted()[0],
          daily_returns=lambda: shifted()[1], b_type="index", b_detail=INDEX, p_daily_returns=daily_returns,
          b_daily_returns=lambda: daily_returns() * 0.5, concerned_dates=copied(D),
          leverage_ratio=lambda: pd.Series(1.0, index=D)),
    *campisi_fuzz.ENTRIES,
    # after the fuzz table's, which gives no daily returns
    entry(analysis.bond_campisi_analysis, **CAMPISI_RUN),
    entry(campisi.get_individual_bond_report, portfolio_weight=campisi_fuzz.portfolio_weight,
          chinafixedinfo=campisi_fuzz.raw_valuations,
          implied_credit_rate_df=lambda: campisi_fuzz.raw_valuations()["implied_credit_rate"].unstack(0),
          level_1_sector=lambda: pd.Series("利率债", index=campisi_fuzz.BONDS)),
    *stock_factor_fuzz.ENTRIES,
    named(entry(benchstore.get_stock_index_factor_and_rtn, order_book_id=stock_factor_fuzz.INDEX,
                dates=lambda: stock_factor_fuzz.run()["dates"].copy()), "get_stock_index_factor_and_rtn"),
    *hedging_fuzz.ENTRIES,
    # after the fuzz table's, whose weights carry no asset type
    entry(hedging.get_linear_derivative_gainsplit,
          asset_weight=lambda: hedging_fuzz.weights().xs(AssetType.FUTURES, level="asset_type", drop_level=False),
          asset_prices=lambda: hedging_fuzz.PRICES[["F"]], underlying_prices=lambda: hedging_fuzz.PRICES[["I"]],
          derivative_underlying_mapping={"F": "I"}),
    *bond_factor.ENTRIES,
]}
BOND_FACTOR = {e.name for e in bond_factor.ENTRIES}


@dataclass
class Taken:
    """An argument of an entry that takes dates, and what kind: "day" (one
    date), "days" (a run of dates), "dated" (a Series or frame on dates),
    "held" (a Series or frame with a level of dates); and what more the dates
    must be: "period" (ascending, once, filled), "request" (once, filled),
    "once", "ascending" (once), "each" (nothing more); "filled" or "each" for
    holdings."""
    entry: str
    argument: str
    kind: str
    rule: str = "period"


DAY, DAYS, DATED, HELD = "day", "days", "dated", "held"
TAKEN = [
    *[Taken(f, "dt", DAY) for f in (
        "is_exchange_trading_date", "is_bank_trading_date", "get_exchange_previous_trading_date",
        "get_exchange_next_trading_date", "get_bank_previous_trading_date", "get_bank_next_trading_date")],
    *[Taken(f, a, DAY) for f in ("get_exchange_trading_dates", "get_bank_trading_dates", "get_chinabond_valuation",
                                 "chinafixedinfo_preprocessing", "get_factor_return", "collect_data",
                                 "daily_bond_factor_attribution_terms", "daily_holding_factor_attribution",
                                 "get_bond_index_attributions", "calc_bond_index_attributions",
                                 "get_index_attributions_from_cache")
      for a in ("start_date", "end_date")],
    *[Taken(f, "date", DAY) for f in ("calc_convertible_attribution_terms", "get_cash_flow_at",
                                      "get_expect_cash_flow_at", "find_future_exec_date",
                                      "get_chinabond_short_maturity_date", "cash_flow_tenor_adjustment")],
    Taken("shift1_by_trading_date", "dates", DAYS, "request"),
    Taken("convert_to_datetime_index", "dates", DAYS, "each"),
    Taken("get_stock_industry", "dates", DAYS, "once"),
    *[Taken(f, "concerned_dates", DAYS) for f in ("get_stock_index_weight", "get_bond_index_weight")],
    *[Taken(f, "dates", DAYS) for f in (
        "get_equity_price", "get_futures_price", "get_treasury_bond_yield", "get_equity_daily_returns",
        "get_option_daily_returns", "get_future_daily_returns", "get_bond_daily_returns",
        "get_public_fund_daily_returns", "get_benchmark_daily_return", "get_benchmark_daily_holding_return",
        "get_benchmark_weights", "get_index_holding_return", "get_index_weights", "get_yield_daily_returns",
        "get_index_attribution_terms")],
    Taken("get_stock_index_factor_and_rtn", "dates", DAYS),
    Taken("get_benchmark_category_weight_and_rtn", "dates", DAYS, "request"),
    Taken("get_empty_attribution_terms", "dates", DAYS, "once"),
    Taken("get_cash_daily_returns", "dates", DAYS, "request"),
    Taken("factor_equity_daily_attribution", "dates", DAYS, "request"),
    *[Taken(f, "trading_dates", DAYS) for f in ("get_yield_curve_data", "CashFlowBuilder",
                                                "calc_daily_attribution_terms")],
    Taken("get_coupon_rates", "coupon_dates", DAYS, "ascending"),
    *[Taken("linking_coef", a, DATED, "once") for a in ("p_returns", "b_returns")],
    # the portfolio side
    *[Taken(f, a, k, r) for f in ("portfolio_view", "get_fundview_from_context", "bond_campisi_analysis")
      for a, k, r in (("daily_weights", HELD, "filled"), ("daily_returns", DATED, "period"))],
    Taken("prepare_virtual_holding", "daily_weights", HELD, "filled"),
    *[Taken(f, "daily_weights", HELD, "filled") for f in ("multiperiod_bond_factor_attribution",
                                                          "daily_holding_factor_attribution")],
    # holdings whose emptiness has an answer of its own (an empty portfolio, no derivatives),
    # their returns, and frames of valuations or terms by bond and date
    *[Taken(f, w, HELD, "each") for f, w in (
        ("classify_by_asset_type", "shift_daily_weights"), ("classify_by_transaction_type", "indv_day_weights"),
        ("classify_by_industry", "indv_day_weights"), ("gainsplit_by_category_of_assets", "shift_daily_weights"),
        ("factor_equity_daily_attribution", "stock_weights"), ("get_daily_hedging_attribution", "weights"),
        ("equity_lookthru", "weights"),
        ("classify_by_asset_type", "daily_returns"), ("classify_by_transaction_type", "indv_day_returns"),
        ("classify_by_industry", "indv_day_returns"),
        ("gainsplit_by_category_of_assets", "daily_returns"), ("factor_equity_daily_attribution", "stock_returns"),
        ("get_daily_hedging_attribution", "returns"), ("get_linear_derivative_gainsplit", "asset_weight"),
        ("downgrade_fillna", "chinafixedinfo"), ("get_yield_curve_data", "chinafixedinfo"),
        ("calc_attribution_terms", "chinafixedinfo"), ("get_individual_bond_report", "chinafixedinfo"),
        ("calc_daily_holding_returns", "chinabond_valuations"), ("get_classification_exposure", "china_valuations"),
        *[("calc_sector_spread_return", a) for a in ("bond_weights", "classification_exposures", "spread_returns")],
        ("save_bond_index_attributions", "return_terms"))],
    # the groupings give their rows in the order of the dates
    *[Taken(f, "concerned_dates", DAYS, "request") for f in (
        "classify_by_asset_type", "classify_by_transaction_type", "classify_by_industry",
        "gainsplit_by_category_of_assets")],
    *[Taken("gainsplit_by_category_of_assets", a, DATED) for a in ("p_daily_returns", "b_daily_returns")],
    Taken("gainsplit_by_category_of_assets", "leverage_ratio", DATED, "request"),
    *[Taken("brinson_attribution", a, DATED, "once") for a in (
        "p_industry_weight", "p_industry_returns", "b_industry_weight", "b_industry_returns", "portfolio_linking",
        "benchmark_linking")],
    # the Campisi model and analysis
    Taken("calc_portfolio_attribution_terms", "portfolio_weight", DATED),
    Taken("get_individual_bond_report", "portfolio_weight", DATED, "request"),
    Taken("calc_attribution_terms", "yield_curve_df", DATED),
    Taken("calc_attribution_terms", "interest_rate_change_df", DATED, "once"),
    Taken("get_individual_bond_report", "implied_credit_rate_df", DATED, "once"),
    *[Taken("daily_campisi_attribution", a, DATED) for a in (
        "portfolio_holding_return", "portfolio_attribution_terms", "benchmark_holding_return",
        "benchmark_attribution_terms")],
    *[Taken("multiperiod_campisi_attribution", a, DATED) for a in ("portfolio_holding_return",
                                                                 "benchmark_holding_return")],
    # the stock factor models and hedging
    *[Taken("riskmodel_attribution", a, DATED, "request") for a in (
        "p_loadings", "b_loadings", "p_stock_holding_returns", "b_stock_holding_returns", "p_holding_returns",
        "b_holding_returns")],
    *[Taken("sensitivity_analysis", a, DATED) for a in ("p_daily_returns", "b_daily_returns")],
    Taken("get_daily_hedging_attribution", "asset_prices", DATED),
    Taken("get_daily_hedging_attribution", "p_daily_holding_return", DATED),
    *[Taken("get_linear_derivative_gainsplit", a, DATED) for a in ("asset_prices", "underlying_prices")],
    # the bond factor model
    Taken("multiperiod_bond_factor_attribution", "daily_returns", DATED),
    Taken("multiperiod_bond_factor_attribution", "leverage_ratio", DATED, "request"),
    Taken("cash_flow_tenor_adjustment", "cash_flow", DATED, "once"),
    *[Taken("save_bond_index_attributions", a, DATED, "once") for a in ("sector_weights", "sector_spread_returns")],
]


# ---- the rules ------------------------------------------------------------------------------

def _days(value):
    return pd.DatetimeIndex(value if not isinstance(value, (pd.Timestamp, str)) else [value])


def _date_level(index):
    if "date" in index.names:
        return index.names.index("date")
    return next(k for k, level in enumerate(index.levels) if isinstance(level, pd.DatetimeIndex))


def _with_index(value, index):
    out = value.copy()
    out.index = index
    return out


def _relevelled(value, change):
    """The holdings with their level of dates changed by ``change``."""
    k = _date_level(value.index)
    level = value.index.levels[k]
    return _with_index(value, value.index.set_levels(change(level), level=k, verify_integrity=False)), level


def _key(day):
    return int(day.strftime("%Y%m%d"))


@dataclass
class Rule:
    """A deformation of a valid value of one kind, and what the refusal says:
    its class and the words (the argument's name comes first in each)."""
    kinds: tuple
    applies: Callable   # (Taken) -> bool
    deform: Callable    # (kind, valid value) -> (deformed value, the value the words name)
    error: type
    words: str          # a pattern; {shown} is the value the words name


def _time_of_day(kind, v):
    if kind == DAY:
        stamp = pd.Timestamp(v) + pd.Timedelta(hours=15)
        return stamp, stamp
    if kind == DAYS:
        days = _days(v) + pd.Timedelta(hours=15)
        return days, days[0]
    if kind == DATED:
        index = v.index + pd.Timedelta(hours=15)
        return _with_index(v, index), index[0]
    out, level = _relevelled(v, lambda level: level + pd.Timedelta(hours=15))
    return out, level[0] + pd.Timedelta(hours=15)


def _integers(kind, v):
    if kind == DAY:
        return _key(pd.Timestamp(v)), _key(pd.Timestamp(v))
    if kind == DAYS:
        keys = [_key(d) for d in _days(v)]
        return keys, keys[0]
    if kind == DATED:
        keys = pd.Index([_key(d) for d in v.index])
        return _with_index(v, keys), keys[0]
    out, level = _relevelled(v, lambda level: pd.Index([_key(d) for d in level]))
    return out, _key(level[0])


BEYOND_64_BITS = 2**63


def _beyond_64_bits(kind, v):
    if kind == DAY:
        return BEYOND_64_BITS, BEYOND_64_BITS
    keys = lambda n: pd.Index([BEYOND_64_BITS + k for k in range(n)], dtype=object)  # noqa: E731
    if kind == DAYS:
        return list(keys(len(_days(v)))), BEYOND_64_BITS
    if kind == DATED:
        return _with_index(v, keys(len(v))), BEYOND_64_BITS
    return _relevelled(v, lambda level: keys(len(level)))[0], BEYOND_64_BITS


def _texts(kind, v):
    if kind == DATED:
        texts = pd.Index(v.index.strftime("%Y-%m-%d"))
        return _with_index(v, texts), repr(texts[0])
    out, level = _relevelled(v, lambda level: pd.Index(level.strftime("%Y-%m-%d")))
    return out, repr(level.strftime("%Y-%m-%d")[0])


def _date_objects(kind, v):
    # A CSV's dates read by hand: numpy datetime64 objects in an object index.
    objects = pd.Index([np.datetime64(d.date(), "D") for d in v.index], dtype=object)
    return _with_index(v, objects), "numpy.datetime64"


def _missing_date(kind, v):
    # The last row's date left out: its code in the level of dates is -1.
    k = _date_level(v.index)
    codes = list(v.index.codes)
    codes[k] = np.append(codes[k][:-1], -1)
    return _with_index(v, v.index.set_codes(codes)), None


def _repeated(kind, v):
    if kind == DAYS:
        days = _days(v)
        return days.insert(1, days[0]), days[0]
    return v.iloc[[0, *range(len(v))]], v.index[0]


def _reversed(kind, v):
    if kind == DAYS:
        return _days(v)[::-1], None
    return v.iloc[::-1], None


def _emptied(kind, v):
    if kind == DAYS:
        return pd.DatetimeIndex([]), None
    return v.iloc[:0], None


RULES = {
    "time of day": Rule((DAY, DAYS, DATED, HELD), lambda t: True, _time_of_day, ValueError,
                        r"(is|holds) a date with a time of day \({shown}.*normalize\(\) makes them"),
    "integers": Rule((DAY, DAYS, DATED, HELD), lambda t: True, _integers, TypeError,
                     r"({shown}, which is not a date|numbers \({shown}, \.\.\.\), not dates)"),
    "an integer beyond 64 bits": Rule((DAY, DAYS, DATED, HELD), lambda t: True, _beyond_64_bits, TypeError,
                                      r"({shown}, which is not a date|numbers \({shown}, \.\.\.\), not dates)"),
    "texts as the index": Rule((DATED, HELD), lambda t: True, _texts, TypeError, r"text \({shown}, \.\.\.\)"),
    "datetime64 objects as the index": Rule((DATED,), lambda t: True, _date_objects, TypeError,
                                            r"is indexed by objects of datetime64 kind \({shown}"),
    "a missing date": Rule((HELD,), lambda t: True, _missing_date, ValueError, r"holds a missing date \(NaT\)"),
    "a date twice": Rule((DAYS, DATED), lambda t: t.rule in ("period", "request", "once", "ascending"),
                         _repeated, ValueError, r"{shown} is given twice"),
    "out of order": Rule((DAYS, DATED), lambda t: t.rule in ("period", "ascending"), _reversed, ValueError,
                         r"must be in ascending order without repeats: \S+ follows"),
    "empty": Rule((DAYS, DATED, HELD), lambda t: t.rule in ("period", "request", "filled"), _emptied, ValueError,
                  r"is empty: it holds no (date|holdings)"),
}


def _shown_text(shown):
    if shown is None:
        return ""
    if isinstance(shown, pd.Timestamp):
        return re.escape(str(shown.date()) if shown == shown.normalize() else str(shown))
    return re.escape(str(shown))


def _market(name):
    # The bond factor's small market, or the sample market with the process-wide caches emptied.
    return "markets" if name in BOND_FACTOR else "fresh_sample_market"


CASES = [pytest.param(t, rule, id=f"{t.entry}: {t.argument}, {rule}") for t in TAKEN for rule, r in RULES.items()
         if t.kind in r.kinds and r.applies(t)]


@pytest.mark.parametrize("taken, rule", CASES)
def test_a_date_argument_is_read_by_the_one_rule(request, taken, rule):
    request.getfixturevalue(_market(taken.entry))
    e = ENTRIES[taken.entry]
    args = e.args()
    r = RULES[rule]
    args[taken.argument], shown = r.deform(taken.kind, args[taken.argument])
    with pytest.raises(r.error) as raised:
        e.fn(*args.values())
    text = str(raised.value)
    assert f"Argument '{taken.argument}'" in text, text
    assert re.search(r.words.format(shown=_shown_text(shown)), text), text


@pytest.mark.parametrize("name", sorted({t.entry for t in TAKEN}))
def test_the_valid_twin_prints_nothing(request, name):
    request.getfixturevalue(_market(name))
    e = ENTRIES[name]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
        assert data_warnings_of(e.fn, *e.args().values()) == []
    assert printed.getvalue() == ""


def _same(a, b):
    if isinstance(a, (pd.Series, pd.DataFrame, pd.Index)):
        return type(a) is type(b) and a.equals(b)
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if type(a).__eq__ is object.__eq__ and hasattr(a, "__dict__"):    # a cash-flow builder: what it holds
        return type(a) is type(b) and _same(vars(a), vars(b))
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (a != a and b != b)
    return a == b


# ---- dates in other forms ----------------------------------------------------------------

ZONE = "Asia/Shanghai"


def _in_seconds(kind, v):
    # pandas 1.5 keeps an index of dates in seconds when asked; its own operations then fail on it
    if kind == DAYS:
        return _days(v).astype("datetime64[s]")
    if kind == DATED:
        return _with_index(v, v.index.astype("datetime64[s]"))
    return _relevelled(v, lambda level: level.astype("datetime64[s]"))[0]


def _in_a_zone(kind, v):
    if kind == DAY:
        return pd.Timestamp(v).tz_localize(ZONE)
    if kind == DAYS:
        return _days(v).tz_localize(ZONE)
    if kind == DATED:
        return _with_index(v, v.index.tz_localize(ZONE))
    return _relevelled(v, lambda level: level.tz_localize(ZONE))[0]


FORMS = {
    "a text": ((DAY,), lambda kind, v: pd.Timestamp(v).strftime("%Y-%m-%d")),
    "numpy's date in seconds": ((DAY,), lambda kind, v: pd.Timestamp(v).to_datetime64().astype("datetime64[s]")),
    "an index in seconds": ((DAYS, DATED, HELD), _in_seconds),
    "numpy's dates in seconds": ((DAYS,), lambda kind, v: _days(v).to_numpy().astype("datetime64[s]")),
    "midnights in a time zone": ((DAY, DAYS, DATED, HELD), _in_a_zone),
}
# The cash returns' rows are the dates as given, texts and numpy's own too.
AS_GIVEN = {("get_cash_daily_returns", "numpy's dates in seconds")}


@pytest.mark.parametrize("taken, form", [
    pytest.param(t, form, id=f"{t.entry}: {t.argument}, {form}") for t in TAKEN for form, (kinds, _) in FORMS.items()
    if t.kind in kinds and (t.entry, form) not in AS_GIVEN])
def test_dates_in_another_form_answer_as_plain_dates(request, taken, form):
    request.getfixturevalue(_market(taken.entry))
    e = ENTRIES[taken.entry]
    want = e.fn(*e.args().values())
    args = e.args()
    args[taken.argument] = FORMS[form][1](taken.kind, args[taken.argument])
    got = []
    assert data_warnings_of(lambda: got.append(e.fn(*args.values()))) == []
    assert _same(got[0], want)


# ---- the period's ends --------------------------------------------------------------------

BEFORE = pd.DatetimeIndex(["2023-12-28", "2023-12-29", "2024-01-02"])
AFTER = pd.DatetimeIndex(["2024-01-08", "2024-01-09"])


def returns_on(dates):
    return pd.Series(np.resize([0.004, -0.002, 0.003, 0.001, -0.001], len(dates)), index=dates)


def fundview_on(weights, dates):
    return lambda: portfolio_view(weights, {"type": "index", "detail": INDEX}, returns_on(dates), None, None)


def campisi_on(weights, dates):
    return lambda: analysis.bond_campisi_analysis(weights, returns_on(dates), {"type": "cash", "detail": 0.0})


def grouping_on(dates):
    w, r = shifted()
    return lambda: classification.classify_by_asset_type(w, r, dates)


def on_closes(closes):
    w = raw_weights()
    return w.rename(index=dict(zip(CLOSES, closes)), level="date")


@pytest.mark.parametrize("call, told, said", [
    pytest.param(fundview_on(raw_weights(), BEFORE.append(D)), "2023-12-28, 2023-12-29, 2024-01-02",
                 "Fundview: argument 'daily_weights'", id="Fundview: the period begins before the first close"),
    pytest.param(fundview_on(raw_weights(), D.append(AFTER)), "2024-01-08, 2024-01-09",
                 "Fundview: argument 'daily_weights'", id="Fundview: it ends after the last"),
    pytest.param(campisi_on(raw_weights(), BEFORE[2:].append(D).append(AFTER[:1])), "2024-01-02, 2024-01-08",
                 "bond_campisi_analysis: argument 'daily_weights'", id="the Campisi analysis: both ends"),
    pytest.param(grouping_on(BEFORE[2:].append(D).append(AFTER[:1])), "2024-01-02, 2024-01-08",
                 "classify_by_asset_type: argument 'shift_daily_weights'", id="a grouping: both ends"),
    pytest.param(fundview_on(raw_weights(), pd.DatetimeIndex(["2024-01-12"])), "2024-01-12",
                 "Fundview: argument 'daily_weights'", id="Fundview: one date a week past the last close"),
])
def test_a_date_before_the_first_close_or_after_the_last_is_told(fresh_sample_market, call, told, said):
    warned = data_warnings_of(call)
    holdings = [w for w in warned if "no holdings on" in w]
    assert len(holdings) == 1, warned
    assert holdings[0].startswith(said) and f"no holdings on {told}; the portfolio earns 0.0 there" in holdings[0]


def test_a_date_is_told_once_when_the_weights_are_dated_a_close_late(fresh_sample_market):
    # Raw weights on the analysis dates themselves: the dating check tells it, not the missing holdings.
    warned = data_warnings_of(fundview_on(on_closes(D), D))
    assert [w for w in warned if "no holdings on" in w] == []
    assert any("looks dated as shifted weights" in w for w in warned), warned


def test_the_bond_factor_attribution_tells_the_ends_of_its_period(markets):
    # Raw weights at the closes of 2024-01-26 to 01-31: the period's first date
    # earns the close before it, which holds nothing, and so do those after 02-01.
    w, returns, leverage = bond_factor.portfolio()
    days = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-26", "2024-02-06"))
    warned = data_warnings_of(bond_attribution.multiperiod_bond_factor_attribution, w, returns_on(days), None)
    holdings = [x for x in warned if "no holdings on" in x]
    assert len(holdings) == 1 and "no holdings on 2024-01-26, 2024-02-02, 2024-02-05, 2024-02-06" in holdings[0], \
        warned
    # A period of one date a week past the last close holds nothing at all.
    warned = data_warnings_of(bond_attribution.multiperiod_bond_factor_attribution, w,
                              returns_on(pd.DatetimeIndex(["2024-02-07"])), None)
    assert [x for x in warned if "no holdings on" in x] == [
        "multiperiod_bond_factor_attribution: argument 'daily_weights': no holdings on 2024-02-07; the portfolio "
        "earns 0.0 there (likely cause: a close missing from the weights)"], warned
