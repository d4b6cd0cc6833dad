"""Bond factor attribution on input it cannot use: a missing date inside a
frame, a maturity past the dates pandas holds, a call with wrong arguments,
frames where series belong, dates out of order, text where numbers belong.
Each is refused naming what was wrong, instead of answering wrong numbers
(or reading past the end of a buffer)."""

import numpy as np
import pandas as pd
import pytest

from norvane.analysis.bond_factor import attribution as at

from test_bond_factor import AMO, DATES, TERMS, build_record, builder_inputs, rate_changes, record
from test_bond_factor import bond_market as cash_flow_market  # noqa: F401
from test_bond_factor_daily_terms import bond_market, loop_inputs, one_day, weights  # noqa: F401

T = pd.Timestamp


def valuations(dates):
    index = pd.MultiIndex.from_arrays([["B1"] * len(dates), pd.DatetimeIndex(dates)], names=["order_book_id", "date"])
    columns = ["accrued_interest_intraday", "accrued_interest_eod", "residual_principal", "dirty_price_eod",
               "clean_price"]
    return pd.DataFrame({c: [1.0] * len(dates) for c in columns}, index=index)


def test_a_missing_date_in_the_valuations_is_refused_by_name():
    vals = valuations(["2024-01-02", None, "2024-01-04"])
    kept = vals.copy()
    with pytest.raises(ValueError, match="'chinabond_valuations'.*NaT"):
        at.calc_daily_holding_returns(vals)
    pd.testing.assert_frame_equal(vals, kept)


@pytest.mark.parametrize("ttm, maturity", [
    pytest.param(3.0, T("2026-01-01"), id="an ordinary time to maturity"),
    pytest.param(239.0, T("2262-01-01"), id="the last January pandas holds"),
    pytest.param(240.0, OverflowError, id="a maturity past the last stamp"),
    pytest.param(1e15, OverflowError, id="an absurd time to maturity"),
    pytest.param(np.inf, OverflowError, id="an infinite one"),
])
def test_short_maturities_past_the_dates_pandas_holds_are_refused(ttm, maturity):
    info = pd.DataFrame({"value_date": [T("2020-01-01")], "short_ttm": [ttm], "coupon_frequency": [1.0],
                         "coupon_interval": [12.0]}, index=["B1"])
    if maturity is OverflowError:
        with pytest.raises(OverflowError, match="'bond_information'.*short_ttm.*B1"):
            at.get_chinabond_short_maturity_date(info, "2023-01-01")
    else:
        assert at.get_chinabond_short_maturity_date(info, "2023-01-01").tolist() == [maturity]


def test_coupon_dates_past_the_dates_pandas_holds_are_refused():
    bond = pd.Series({"coupon_method": "fixed_rate", "prepayment": False, "value_date": T("2250-06-30"),
                      "short_maturity_date": T("2262-01-01"), "par_value": 100.0, "coupon_rate": 0.03,
                      "coupon_frequency": 1.0, "coupon_interval": 12.0, "total_payment_number": 20.0})
    with pytest.raises(OverflowError, match="144.0 months after the value date"):
        at.calc_cash_flow(bond, None, None)


@pytest.mark.parametrize("name", ["collect_data", "calc_daily_holding_returns", "calc_one_day_attribution_terms",
                                  "calc_daily_attribution_terms", "daily_holding_factor_attribution"])
@pytest.mark.parametrize("args, kwargs", [
    pytest.param((), {}, id="no arguments"),
    pytest.param((None,) * 12, {}, id="too many"),
    pytest.param((), {"not_a_parameter": 1}, id="an unknown keyword"),
])
def test_a_wrong_call_of_a_timed_function_names_it(name, args, kwargs):
    with pytest.raises(TypeError, match=rf"^{name}\(\): incompatible function arguments"):
        getattr(at, name)(*args, **kwargs)


# ---- arguments of the wrong shape or kind, refused by name before any native read -------------

START, END = T("2024-01-29"), T("2024-02-01")
# The class itself: the daily terms' market stands a fake builder in for it.
BUILDER = at.CashFlowBuilder


def portfolio(rows=(("B1.IB", "2024-01-26", 0.6), ("B3.IB", "2024-01-26", 0.4), ("B1.IB", "2024-01-29", 0.6),
                    ("B3.IB", "2024-01-29", 0.4))):
    return weights(list(rows))


def returns(dates=("2024-01-29", "2024-01-30")):
    return pd.Series(0.001, index=pd.DatetimeIndex(dates))


def no_columns(value):
    return pd.DataFrame(index=value.index)


def drive(**changes):
    args = dict(daily_weights=portfolio(), daily_returns=returns(), benchmark=None, leverage_ratio=None)
    args.update(changes)
    return at.multiperiod_bond_factor_attribution(**args)


def one_day_with(**changes):
    return at.calc_one_day_attribution_terms(**{**one_day(), **changes})


SPREAD_INDEX = pd.MultiIndex.from_tuples([("a", END), ("b", END)], names=["order_book_id", "date"])


def spread_with(**changes):
    args = dict(bond_weights=pd.Series([0.3, 0.1], index=SPREAD_INDEX),
                classification_exposures=pd.DataFrame({"金融-AA": [1.0, 1.0]}, index=SPREAD_INDEX),
                spread_returns=pd.Series([0.002, 0.006], index=SPREAD_INDEX))
    args.update(changes)
    return at.calc_sector_spread_return(*args.values())


def loop_with(**changes):
    return at.calc_daily_attribution_terms(**{**loop_inputs(None, start=START, end=END), **changes})


def builder_with(trading_dates):
    ids, basic, short, _ = builder_inputs(list(TERMS))
    return BUILDER(ids, basic, short, trading_dates)


def unknown_repaid_bond():
    builder = builder_with(DATES)
    return builder._get_cash_flow_at("X.IB", DATES[1], builder.bond_information_dict[DATES[1]].loc[AMO].copy())


@pytest.mark.parametrize("call, error, named", [
    # Frames where a series belongs: read natively, they would be read past their end.
    pytest.param(lambda: drive(daily_weights=no_columns(portfolio())), TypeError, "daily_weights",
                 id="weights: a frame without columns"),
    pytest.param(lambda: at._multiperiod_bond_factor_attribution(no_columns(portfolio()), returns(), None, None),
                 TypeError, "daily_weights", id="weights of the body: a frame without columns"),
    pytest.param(lambda: at.daily_holding_factor_attribution(no_columns(portfolio()), START, END), TypeError,
                 "daily_weights", id="holding weights: a frame without columns"),
    pytest.param(lambda: spread_with(bond_weights=pd.DataFrame(index=SPREAD_INDEX)),
                 TypeError, "bond_weights", id="sector weights: a frame without columns"),
    pytest.param(lambda: one_day_with(principal_payment=no_columns(one_day()["principal_payment"])), TypeError,
                 "principal_payment", id="principal payment: a frame without columns"),
    pytest.param(lambda: one_day_with(current_gov_curve=no_columns(one_day()["current_gov_curve"])), TypeError,
                 "current_gov_curve", id="a curve: a frame without columns"),
    pytest.param(lambda: loop_with(principal_payments=no_columns(loop_inputs(None)["principal_payments"])),
                 TypeError, "principal_payments", id="the loop's principal payments: a frame without columns"),
    pytest.param(lambda: drive(daily_returns=pd.DataFrame({"a": returns()})), TypeError, "daily_returns",
                 id="returns: a frame"),
    # Weights that are no bond weights.
    pytest.param(lambda: drive(daily_weights=portfolio().swaplevel()), ValueError, "daily_weights",
                 id="weights in the holdings' level order"),
    pytest.param(lambda: drive(daily_weights=portfolio().droplevel("date")), KeyError, "daily_weights",
                 id="weights without dates"),
    pytest.param(lambda: drive(daily_weights=portfolio().astype(str)), TypeError, "daily_weights",
                 id="weights as text"),
    # Dates out of order, repeated or missing, where the entry reads them ascending.
    pytest.param(lambda: drive(daily_returns=returns().iloc[::-1]), ValueError, "daily_returns",
                 id="returns on descending dates"),
    pytest.param(lambda: drive(daily_returns=returns(["2024-01-29", "2024-01-29"])), ValueError, "daily_returns",
                 id="returns on a repeated date"),
    pytest.param(lambda: drive(daily_returns=returns(["2024-01-29", None])), ValueError, "daily_returns",
                 id="returns on a missing date"),
    pytest.param(lambda: drive(daily_weights=portfolio([("B1.IB", "2024-01-26", 0.6), ("B1.IB", "2024-01-26", 0.4)])),
                 ValueError, "daily_weights", id="a bond's weight given twice on a date"),
    pytest.param(lambda: drive(daily_weights=portfolio([("B1.IB", None, 0.6), ("B1.IB", "2024-01-26", 0.4)])),
                 ValueError, "daily_weights", id="a weight on a missing date"),
    pytest.param(lambda: drive(leverage_ratio=pd.Series(2.0, index=pd.DatetimeIndex([START, START]))),
                 ValueError, "leverage_ratio", id="a leverage ratio given twice on a date"),
    pytest.param(lambda: loop_with(trading_dates=loop_inputs(None, start=START, end=END)["trading_dates"][::-1]),
                 ValueError, "trading_dates", id="the loop's trading dates descending"),
    pytest.param(lambda: builder_with(DATES[::-1]), ValueError, "trading_dates",
                 id="the builder's trading dates descending"),
    # Frames without the (order_book_id, date) levels the loops read.
    pytest.param(lambda: loop_with(exposures=pd.DataFrame()), ValueError, "exposures", id="the loop's exposures empty"),
    pytest.param(lambda: loop_with(chinabond_valuations=loop_inputs(None)["chinabond_valuations"].T), ValueError,
                 "chinabond_valuations", id="the loop's valuations transposed"),
    pytest.param(lambda: loop_with(principal_payments=pd.Series(dtype=float)), ValueError, "principal_payments",
                 id="the loop's principal payments empty"),
    pytest.param(lambda: spread_with(spread_returns=pd.Series(dtype=float)), ValueError, "spread_returns",
                 id="sector spreads: spread returns empty"),
    pytest.param(lambda: spread_with(classification_exposures=pd.DataFrame({"金融-AA": [1.0, 1.0]}).T), ValueError,
                 "classification_exposures", id="sector spreads: exposures transposed"),
    # A repaid bond without its repayment schedule: the class it has always met, the argument named.
    pytest.param(lambda: at.calc_cash_flow(record(prepayment=True), None, None), AttributeError, "bond_prepayment",
                 id="no repayment schedule"),
    pytest.param(unknown_repaid_bond, AttributeError, "order_book_id",
                 id="a repaid bond under an id the builder does not know"),
    # Text where a date belongs.
    pytest.param(lambda: BUILDER(list(TERMS), builder_inputs(list(TERMS))[1].assign(value_date="x"),
                                 *builder_inputs(list(TERMS))[2:]), TypeError, "basic_infos",
                 id="the builder's value dates as text"),
    # Text where a number belongs.
    pytest.param(lambda: drive(leverage_ratio="2"), TypeError, "leverage_ratio", id="a leverage ratio as text"),
    pytest.param(lambda: drive(benchmark=7), TypeError, "benchmark", id="a benchmark that is no text"),
    # A leverage series without the ratio of a holding date.
    pytest.param(lambda: drive(leverage_ratio=pd.Series(2.0, index=[T("2024-01-30")])), KeyError,
                 "leverage_ratio", id="a leverage series without a date"),
    # What an entry hands on, read there: an id that is no text is not dropped
    # in silence, a period that ends before it starts is no missing valuation.
    pytest.param(lambda: at.daily_bond_factor_attribution_terms(["B1.IB", 7], START, END), TypeError, "bond_list",
                 id="the daily terms: an id that is no text"),
    pytest.param(lambda: at.daily_bond_factor_attribution_terms(["B1.IB"], END, START), ValueError,
                 r"start_date' of daily_bond_factor_attribution_terms \(2024-02-01\) is after its 'end_date",
                 id="the daily terms: a period that ends before it starts"),
    pytest.param(lambda: at.daily_holding_factor_attribution(portfolio(), END, START), ValueError,
                 r"start_date' of daily_holding_factor_attribution \(2024-02-01\) is after its 'end_date",
                 id="the holding's terms: a period that ends before it starts"),
    pytest.param(lambda: at.collect_data(["B1.IB", 7], START, END, valuations([START])), TypeError, "bond_list",
                 id="the data of the daily terms: an id that is no text"),
    pytest.param(lambda: at.collect_option_info(["B1.IB", 7]), TypeError, "bond_list",
                 id="option data: an id that is no text"),
    pytest.param(lambda: BUILDER(["B1.IB", 7], *builder_inputs(list(TERMS))[1:]), TypeError, "bond_list",
                 id="the builder: an id that is no text"),
    pytest.param(lambda: builder_with(DATES).get_expect_cash_flow_at(7, DATES[1]), TypeError, "bond",
                 id="an expected cash flow: an id that is no text"),
    pytest.param(lambda: build_record(builder_with(DATES), DATES[1], option_infos={"order_book_id": []}), TypeError,
                 "option_infos", id="a bond record: option data that is no frame"),
])
def test_wrong_arguments_are_refused_naming_them(bond_market, cash_flow_market, call, error, named):
    with pytest.raises(error, match=f"'{named}'"):
        call()


@pytest.mark.parametrize("function, call, field", [
    ("get_coupon_rates", lambda: at.get_coupon_rates(record(coupon_rate="0.04"), [T("2021-03-15")], rate_changes()),
     "coupon_rate"),
    ("calc_cash_flow", lambda: at.calc_cash_flow(record(par_value="100"), None, None), "par_value"),
    ("calc_cash_flow", lambda: at.calc_cash_flow(record(coupon_method="zero_coupon", coupon_rate="0.03"), None, None),
     "coupon_rate"),
    ("_get_cash_flow_at", lambda: at.CashFlowBuilder._get_cash_flow_at(
        object.__new__(at.CashFlowBuilder), AMO, DATES[1], record(total_payment_number="3")), "total_payment_number"),
])
def test_a_number_given_as_text_in_a_bond_record_names_the_field_and_the_function(function, call, field):
    with pytest.raises(TypeError, match=rf"^Argument 'bond_info' of {function}: field '{field}' must be a number, "
                                        r"got str$"):
        call()


def test_a_cash_flow_that_is_a_frame_is_refused():
    """Its payments would be read past the end of a frame without columns."""
    flows = dict(one_day()["previous_cash_flows"], A=(pd.DataFrame(index=[0.3, 0.8, 1.3]), True))
    with pytest.raises(TypeError, match="cash flow .* must be a pandas Series of payments by tenor, got "
                                        "pandas.core.frame.DataFrame"):
        one_day_with(previous_cash_flows=flows)
