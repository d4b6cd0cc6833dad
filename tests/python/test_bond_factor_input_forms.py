"""Bond factor attribution on valid input in another form than the usual one:
dates as text, series sliced or in reverse order, a cash flow whose dates
descend. Each answers as the usual form does."""

import pandas as pd
import pytest

import lumeport
from norvane.analysis.bond_factor import attribution as at

from test_bond_factor import DATES, FIX, TERMS, builder_inputs
from test_bond_factor import bond_market as cash_flow_market  # noqa: F401
from test_bond_factor_daily_terms import bond_market, loop_inputs, one_day, weights  # noqa: F401

T = pd.Timestamp
START, END = T("2024-01-29"), T("2024-02-01")
BUILDER = at.CashFlowBuilder  # the daily terms' market stands a fake builder in for it


def texts(dates):
    return [d.strftime("%Y-%m-%d") for d in pd.DatetimeIndex(dates)]


def assert_reports_equal(got, want):
    assert got.keys() == want.keys()
    assert got == want


def test_dates_as_text_are_refused(bond_market):
    days = pd.DatetimeIndex(lumeport.get_trading_dates(START, END))
    w = weights([(b, lumeport.bond.get_previous_trading_date(d), x) for d in days for b, x in
                 (("B1.IB", 0.6), ("B3.IB", 0.4))])
    returns = pd.Series([0.001, 0.002, -0.001, 0.0005], index=days)
    leverage = pd.Series([1.0, 1.2, 1.1, 1.3], index=days)
    at.multiperiod_bond_factor_attribution(w.copy(), returns, None, leverage)     # the valid call
    # The daily returns' dates make the period: as text they would meet no date of the market's.
    with pytest.raises(TypeError, match="Argument 'daily_returns' is indexed by text"):
        at.multiperiod_bond_factor_attribution(w.copy(), returns.set_axis(texts(days)), None, leverage)
    # The leverage ratio's too: one rule for the dates of every argument.
    with pytest.raises(TypeError, match="Argument 'leverage_ratio' is indexed by text"):
        at.multiperiod_bond_factor_attribution(w.copy(), returns, None, leverage.set_axis(texts(days)))


def test_trading_dates_of_the_daily_loop_as_text(bond_market):
    inputs = loop_inputs(None, start=START, end=END)
    want = at.calc_daily_attribution_terms(**inputs)
    got = at.calc_daily_attribution_terms(**{**inputs, "trading_dates": texts(inputs["trading_dates"])})
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_trading_dates_of_the_builder_as_text(cash_flow_market):
    ids, basic, short, dates = builder_inputs(list(TERMS))
    want = BUILDER(ids, basic, short, dates).get_cash_flow_at(DATES[1])
    BUILDER.cash_flow_cache.clear()
    builder = BUILDER(ids, basic, short, texts(dates))
    assert list(builder.bond_information_dict) == list(DATES)
    got = builder.get_cash_flow_at(DATES[1])
    assert got.keys() == want.keys()
    for oid, (flow, regular) in want.items():
        assert got[oid][1] is regular
        pd.testing.assert_series_equal(got[oid][0], flow, check_exact=True)
    BUILDER.cash_flow_cache.clear()


def test_a_published_cash_flow_whose_dates_descend(cash_flow_market, monkeypatch):
    """The client's initial cash flow of a bond in descending order: its
    remaining payments are read with their own dates, in that order."""
    ids = [FIX]
    want = BUILDER(*builder_inputs(ids)).get_cash_flow_at(DATES[1])[FIX][0]
    real = lumeport.bond.get_initial_cash_flow
    monkeypatch.setattr(lumeport.bond, "get_initial_cash_flow", lambda ids: real(ids).iloc[::-1])
    builder = BUILDER(*builder_inputs(ids))
    assert builder.initial_cash_flows[FIX].index.is_monotonic_decreasing
    got, regular = builder.get_cash_flow_at(DATES[1])[FIX]
    assert regular is True
    pd.testing.assert_series_equal(got, want.iloc[::-1], check_exact=True)


@pytest.mark.parametrize("step", [2, -1, -2], ids=["strided", "reversed", "reversed and strided"])
def test_one_day_inputs_are_read_with_their_stride(step):
    """Series sliced with a step are views with a stride: read as the
    contiguous copies of the same rows are."""
    inputs = one_day()
    sliced = {name: inputs[name].iloc[::step] for name in ("principal_payment", "previous_gov_curve")}
    assert not sliced["principal_payment"].to_numpy().flags.c_contiguous
    got = at.calc_one_day_attribution_terms(**{**inputs, **sliced})
    want = at.calc_one_day_attribution_terms(**{**inputs, **{n: v.copy() for n, v in sliced.items()}})
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    if step == -1:  # the same rows in another order
        pd.testing.assert_frame_equal(got, at.calc_one_day_attribution_terms(**inputs), check_exact=True)
