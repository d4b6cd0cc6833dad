"""Malformed arguments to every entry of the bond factor module (see fuzz.py):
the cash-flow engine on a small market of five bonds over three days of 2023,
the daily terms, the driver and the bond-index store on three bonds and an
index of them over January and February 2024."""

import pandas as pd
import pytest

import lumeport
from fuzz import Entry, check
from norvane.analysis.bond_factor import attribution as at
from norvane.const import MongoCollections

from test_bond_factor import AMO, DATES, IRR, TERMS, builder_inputs, rate_changes, record, repayments
from test_bond_factor import bond_market as cash_flow_market  # noqa: F401
from test_bond_factor_daily_terms import BONDS, bond_market, flow_at, loop_inputs, one_day, weights  # noqa: F401

D = pd.Timestamp
INDEX = "ZVB901.INDX"
START, END = D("2024-01-29"), D("2024-02-01")
# The class itself: the daily terms' market stands a fake builder in for it.
BUILDER = at.CashFlowBuilder
# What the entries of a test work on, set by the `markets` fixture.
CTX = {}


@pytest.fixture
def markets(cash_flow_market, bond_market, no_database, mongo):  # noqa: F811
    """Both small markets in one store, an index of the three bonds, and a
    collection holding the index's days from START to END."""
    days = pd.to_datetime(lumeport.bond.get_trading_dates("2024-01-26", "2024-02-08"))
    bond_market.insert("bond_index_weights", [
        {"order_book_id": INDEX, "date": d, "constituent": b, "weight": w}
        for d in days for b, w in {"B1.IB": 0.5, "B2.IB": 0.3, "B3.IB": 0.2}.items()])
    bond_market.insert("bond_index_valuations", [
        {"order_book_id": INDEX, "date": d, "price_eod": 100.0 + 0.01 * k} for k, d in enumerate(days)])
    BUILDER.cash_flow_cache.clear()
    collection = mongo.database().get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    triple = at.calc_bond_index_attributions(INDEX, START, END)
    at.save_bond_index_attributions(collection, INDEX, *triple)
    CTX.update(collection=collection, triple=triple, builder=BUILDER(*builder_inputs(list(TERMS))),
               valuations=at._get_china_bond_valuation(list(BONDS), START, END))
    yield
    CTX.clear()
    BUILDER.cash_flow_cache.clear()


def portfolio():
    days = pd.to_datetime(lumeport.get_trading_dates(START, END))
    rows = [(b, lumeport.bond.get_previous_trading_date(d), w) for d in days for b, w in (("B1.IB", 0.6), ("B3.IB", 0.4))]
    return weights(rows), pd.Series(0.001, index=days), pd.Series(1.2, index=days)


def driver_args():
    w, returns, leverage = portfolio()
    return {"daily_weights": w, "daily_returns": returns, "benchmark": INDEX, "leverage_ratio": leverage}


def sector_args():
    day = D("2024-02-01")
    index = pd.MultiIndex.from_tuples([("a", day), ("b", day)], names=["order_book_id", "date"])
    return {"bond_weights": pd.Series([0.3, 0.1], index=index),
            "classification_exposures": pd.DataFrame({"金融-AA": [1.0, 1.0], "城投-AAA": [0.0, 0.0]}, index=index),
            "spread_returns": pd.Series([0.002, 0.006], index=index)}


def builder_record(bond, day=DATES[1]):
    return CTX["builder"].bond_information_dict[day].loc[bond].copy()


# The builder's methods, called on the builder of the test (a bound method has no stable home in a table).
def get_cash_flow_at(date):
    return CTX["builder"].get_cash_flow_at(date)


def get_expect_cash_flow_at(bond, date):
    return CTX["builder"].get_expect_cash_flow_at(bond, date)


def _get_cash_flow_at(order_book_id, date, bond_info):
    return CTX["builder"]._get_cash_flow_at(order_book_id, date, bond_info)


def timed(name):
    """A function the module times, under its own name (each timing wrapper is named `wrapper`)."""
    def call(*args):
        return getattr(at, name)(*args)
    call.__name__ = name
    return call


ENTRIES = [
    # ---- the cash-flow engine
    Entry(BUILDER, lambda: dict(zip(["bond_list", "basic_infos", "chinabond_valuation", "trading_dates"],
                                    builder_inputs(list(TERMS))))),
    Entry(get_cash_flow_at, lambda: {"date": DATES[1]}),
    Entry(get_expect_cash_flow_at, lambda: {"bond": IRR, "date": DATES[1]}),
    Entry(_get_cash_flow_at, lambda: {"order_book_id": AMO, "date": DATES[1], "bond_info": builder_record(AMO)}),
    Entry(at.collect_option_info, lambda: {"bond_list": list(TERMS)}),
    Entry(at.find_future_exec_date, lambda: {"option_info": at.collect_option_info(list(TERMS)), "date": DATES[1]}),
    Entry(at.get_coupon_rates, lambda: {
        "bond_info": record(coupon_rate=0.04, coupon_frequency=2.0),
        "coupon_dates": list(pd.DatetimeIndex(["2020-07-01", "2021-01-01", "2021-07-01", "2022-01-01"])),
        "coupon_rate_adjustment": rate_changes(("2021-01-01", 0.05))}),
    Entry(at.get_chinabond_short_maturity_date, lambda: {
        "bond_information": pd.DataFrame({"value_date": [D("2020-01-31")] * 2, "short_ttm": [4.0, 2.5],
                                          "coupon_frequency": [1.0, 2.0], "coupon_interval": [12.0, 6.0]},
                                         index=pd.Index(["A", "B"], name="order_book_id")),
        "date": D("2021-01-31")}),
    Entry(at.cash_flow_tenor_adjustment, lambda: {
        "cash_flow": pd.Series([1.0, 2.5, 102.5], index=pd.DatetimeIndex(["2021-01-01", "2021-07-01", "2024-01-01"])),
        "date": D("2021-01-01")}),
    Entry(at.calc_cash_flow, lambda: {
        "bond_info": record(prepayment=True), "bond_prepayment": repayments(("2021-03-15", 0.2)),
        "coupon_rate_adjustment": rate_changes(("2021-03-15", 0.05))}),
    Entry(at.profile, lambda: {"func": len}),
    # ---- the daily terms
    Entry(timed("daily_holding_factor_attribution"), lambda: {"daily_weights": portfolio()[0], "start_date": START,
                                                         "end_date": END}),
    Entry(at._get_china_bond_valuation, lambda: {"bond_list": list(BONDS), "start_date": START, "end_date": END}),
    Entry(at.daily_bond_factor_attribution_terms, lambda: {"bond_list": list(BONDS), "start_date": START,
                                                            "end_date": END}),
    Entry(timed("collect_data"), lambda: {"bond_list": list(BONDS), "start_date": START, "end_date": END,
                                    "chinabond_valuations": CTX["valuations"].copy()}),
    Entry(timed("calc_daily_holding_returns"), lambda: {"chinabond_valuations": CTX["valuations"].copy()}),
    Entry(at.ytm_price, lambda: {"cash_flow": flow_at("B1.IB", START), "ytm": 0.03, "coupon_frequency": 2.0}),
    Entry(timed("calc_one_day_attribution_terms"), one_day),
    Entry(timed("calc_daily_attribution_terms"), lambda: loop_inputs(None, start=START, end=END)),
    Entry(at.calc_sector_spread_return, sector_args),
    Entry(at.get_classification_exposure, lambda: {"china_valuations": CTX["valuations"].copy()}),
    # ---- the driver and the bond-index store
    Entry(at.multiperiod_bond_factor_attribution, driver_args),
    Entry(at._multiperiod_bond_factor_attribution, driver_args),
    Entry(at.get_bond_index_attributions, lambda: {"benchmark": INDEX, "start_date": START, "end_date": END}),
    Entry(at.calc_bond_index_attributions, lambda: {"benchmark": INDEX, "start_date": START, "end_date": END}),
    Entry(at._find_cache_missed_period, lambda: {"collection": CTX["collection"], "benchmark": INDEX,
                                                 "start_date": START, "end_date": END}),
    Entry(at.save_bond_index_attributions, lambda: {
        "collection": CTX["collection"], "benchmark": INDEX, "return_terms": CTX["triple"][0].copy(),
        "sector_weights": CTX["triple"][1].copy(), "sector_spread_returns": CTX["triple"][2].copy()}),
    Entry(at.get_index_attributions_from_cache, lambda: {"collection": CTX["collection"], "benchmark": INDEX,
                                                         "start_date": START, "end_date": END}),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, markets):
    entry.fn(*entry.args().values())  # the table's own call is valid
    check(entry)
