"""Inputs no caller means but some caller sends: each is refused with an error
of the fitting class whose text names what is wrong (the argument or the
record's field) and, where the refusal is the function's own, the function."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from fuzz import SKIP, UNCHECKED_CODES
from helpers import holding_series
from norvane.analysis import benchmark, classification, fundview
from norvane.analysis.bond_factor import attribution as at
from norvane.analysis.campisi import campisi
from norvane.analysis.hedging.lookthru import get_derivatives_underlying_index
from norvane.analysis.stock_factor import sensitivity
from norvane.analysis.stock_factor.loadings import factor_equity_daily_attribution
from norvane.const import AssetType
from norvane.exceptions import DataWarning
from norvane.utils import framekit

from test_bond_factor import AMO, DATES, TERMS, builder_inputs, record
from test_bond_factor import bond_market  # noqa: F401

D = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04"], name="date")
BONDS = ["200006.IB", "1980321.IB"]
FIRST_DAY = pd.Timestamp("1677-09-21 12:00")     # pandas holds it, but not its midnight


def holdings():
    return holding_series([(d, oid, kind, w) for d in D for oid, kind, w in (
        ("000001.XSHE", AssetType.STOCK, 0.6), ("CNY", AssetType.CASH, 0.4))], name="weight")


def complex_of(series):
    return series.astype(complex) + 0j


def unchecked(kind, value):
    """`value` with the MultiIndex fault of the fuzz kind `kind`."""
    return UNCHECKED_CODES[kind](value)


def report_inputs():
    ids = BONDS
    cf = pd.DataFrame({"modified_duration": np.arange(6.0)},
                      index=pd.MultiIndex.from_product([ids, D], names=["order_book_ids", "date"]))
    return (pd.DataFrame(0.5, index=D, columns=ids), cf, pd.DataFrame("AAA", index=D, columns=ids),
            pd.Series("金融债", index=ids))


@pytest.mark.parametrize("call, error, names", [
    # a payment count no calendar holds: refused before anything is sized
    *[pytest.param(lambda n=n: at.calc_cash_flow(record(total_payment_number=n), None, None), OverflowError,
                   ["'bond_info' of calc_cash_flow", "'total_payment_number' of " + str(n)], id=f"{n:g} payments")
      for n in (1e12, 9.3e18, 1e300)],
    pytest.param(lambda: at.calc_cash_flow(record(coupon_interval=np.nan), None, None), ValueError,
                 ["'bond_info' of calc_cash_flow", "'coupon_interval' of nan", "whole number of months"],
                 id="NaN interval"),
    pytest.param(lambda: at.calc_cash_flow(record(coupon_interval=1e300), None, None), OverflowError,
                 ["'bond_info' of calc_cash_flow", "'coupon_interval' of 1e+300"], id="huge interval"),
    # a schedule cut short or running backwards
    *[pytest.param(lambda f=f, x=x: at.calc_cash_flow(record(**{f: x}), None, None), ValueError,
                   ["'bond_info' of calc_cash_flow", f"'{f}' of {x}", why], id=f"{f} {x}")
      for f, x, why in (("total_payment_number", 2.5, "cut short"), ("total_payment_number", -2.0, "cut short"),
                        ("coupon_interval", -12.0, "on or before the value date"),
                        ("coupon_interval", 0.0, "on or before the value date"))],
    # complex numbers where payments or returns belong: no real part taken in their place
    pytest.param(lambda: at.cash_flow_tenor_adjustment(complex_of(pd.Series([3.0, 103.0], index=pd.DatetimeIndex(
                     ["2030-01-01", "2031-01-01"]))), D[0]), TypeError, ["'cash_flow'", "complex128"],
                 id="complex payments"),
    pytest.param(lambda: at.ytm_price(complex_of(pd.Series([103.0], index=[1.0])), 0.03, 1.0), TypeError,
                 ["'cash_flow'", "complex128"], id="complex payments priced"),
    pytest.param(lambda: fundview.Fundview(holdings(), {"type": "cash", "detail": 0.0},
                                           complex_of(pd.Series(0.001, index=D))), TypeError,
                 ["'daily_returns'", "complex128"], id="complex daily returns"),
    pytest.param(lambda: classification.classify_by_asset_type(holdings(), complex_of(holdings() / 100), D), TypeError,
                 ["'daily_returns'", "complex128"], id="complex returns grouped"),
    pytest.param(lambda: factor_equity_daily_attribution(holdings().droplevel("asset_type"),
                                                         complex_of(holdings().droplevel("asset_type") / 100), D, "v1"),
                 TypeError, ["'stock_returns'", "complex128"], id="complex stock returns"),
    # the scale checks read nullable and object numbers as the entries do
    *[pytest.param(lambda dtype=dtype: fundview.prepare_virtual_holding((holdings() * 100).astype(dtype)),
                   DataWarning, ["'daily_weights'", "add up to 100 on 2024-01-02"], id=f"percent weights as {dtype}")
      for dtype in ("Float64", "Int64", object)],
    pytest.param(lambda: sensitivity.sensitivity_analysis(pd.Series([2, -2, 3], index=D, dtype="Int64"),
                                                          pd.Series(0.001, index=D), "v1"), DataWarning,
                 ["'p_daily_returns'", "3 of its 3 non-zero returns exceed 1"], id="percent returns as Int64"),
    # None or a bare text where ids or frames belong
    pytest.param(lambda: campisi.chinafixedinfo_preprocessing(None, D[0], D[-1]), TypeError,
                 ["'bond_list' of chinafixedinfo_preprocessing"], id="no bond list"),
    pytest.param(lambda: get_derivatives_underlying_index(None), TypeError,
                 ["'order_book_ids' of get_derivatives_underlying_index"], id="no derivative ids"),
    pytest.param(lambda: campisi.get_individual_bond_report(None, *report_inputs()[1:]), TypeError,
                 ["'portfolio_weight' of get_individual_bond_report"], id="no report weights"),
    pytest.param(lambda: campisi.get_individual_bond_report(*report_inputs()[:3], {"200006.IB": "金融债"}),
                 TypeError, ["'level_1_sector' of get_individual_bond_report"], id="report sectors as a dict"),
    pytest.param(lambda: campisi.get_bonds_sector(BONDS[0]), TypeError, ["'order_book_ids' of get_bonds_sector"],
                 id="one bond as text"),
    # the caller's own name for dates it gave
    pytest.param(lambda: at.cash_flow_tenor_adjustment(pd.Series([100.0], index=pd.DatetimeIndex(["2021-01-01"])),
                                                       FIRST_DAY), ValueError, ["'date'", "1677-09-21"],
                 id="first day"),
    pytest.param(lambda: benchmark.get_benchmark_daily_return("cash", 0.0001, pd.DatetimeIndex([FIRST_DAY, D[0]])),
                 ValueError, ["'dates'", "1677-09-21"], id="first day among dates"),
    pytest.param(lambda: fundview.Fundview(holding_series([(FIRST_DAY, "CNY", AssetType.CASH, 1.0)], name="weight"),
                                           {"type": "cash", "detail": 0.0}), ValueError,
                 ["Argument 'daily_weights'", "1677-09-21"], id="a holding on the first day"),
    pytest.param(lambda: fundview.Fundview(holdings(), {"type": "cash", "detail": 0.0},
                                           pd.Series(0.001, index=pd.DatetimeIndex([FIRST_DAY, *D[1:]]))),
                 ValueError, ["Argument 'daily_returns'", "1677-09-21"], id="returns on the first day"),
    # a MultiIndex whose codes point outside their level, before pandas reads it
    pytest.param(lambda: fundview.prepare_virtual_holding(unchecked("code past level 1", holdings())), ValueError,
                 ["'daily_weights'", "level 1 ('order_book_id')", "verify_integrity=False"], id="code past a level"),
    pytest.param(lambda: classification.classify_by_asset_type(holdings(), unchecked("code -2 on level 2", holdings()),
                                                               D), ValueError,
                 ["'daily_returns'", "level 2 ('asset_type')", "code -2"], id="code below -1"),
    pytest.param(lambda: framekit.maybe_reindex(holdings(), unchecked("code past level 0", holdings().index)),
                 ValueError, ["'index'", "level 0 ('date')"], id="an index of its own"),
])
def test_odd_inputs_are_refused_by_name(sample_market, call, error, names):
    with pytest.raises(error) as raised:
        call()
    for name in names:
        assert name in str(raised.value)


def test_a_builder_s_record_with_an_absurd_count_is_refused_naming_bond_and_day(bond_market):  # noqa: F811
    builder = at.CashFlowBuilder(*builder_inputs(list(TERMS)))
    frame = builder.bond_information_dict[DATES[1]].copy()
    frame.loc[AMO, "total_payment_number"] = 1e12
    builder.bond_information_dict[DATES[1]] = frame
    with pytest.raises(OverflowError) as raised:
        builder.get_cash_flow_at(DATES[1])
    for name in ("CashFlowBuilder.get_cash_flow_at", repr(AMO), "2023-01-04", "'total_payment_number' of " + str(1e12)):
        assert name in str(raised.value)
    # the other days are served as before
    assert set(builder.get_cash_flow_at(DATES[2])) == set(builder.bond_information_dict[DATES[2]].index)


# Entries that read a MultiIndex argument but have no fuzz table, with one valid call each.
OUTSIDE_THE_FUZZ_TABLES = [
    (classification.classify_by_asset_type, lambda: {
        "shift_daily_weights": holdings(), "daily_returns": holdings() / 100, "concerned_dates": D}),
    (classification.classify_by_transaction_type, lambda: {
        "indv_day_weights": holdings(), "indv_day_returns": holdings() / 100, "concerned_dates": D}),
    (classification.classify_by_industry, lambda: {
        "indv_day_weights": holdings(), "indv_day_returns": holdings() / 100, "concerned_dates": D,
        "standard": "sws"}),
    (fundview._compute_by_asset_type, lambda: {
        "indv_day_holdings": holdings(), "asset_types": AssetType.STOCK,
        "daily_return_getter": lambda ids, dates: pd.DataFrame(0.01, index=dates, columns=ids)}),
    (campisi.get_individual_bond_report, lambda: dict(zip(
        ["portfolio_weight", "chinafixedinfo", "implied_credit_rate_df", "level_1_sector"], report_inputs()))),
    (framekit.append_level_in_multi_index, lambda: {"index": holdings().index, "level_name": "x", "level_value": 1}),
    (framekit.maybe_reindex, lambda: {"old": holdings(), "index": holdings().index[::-1], "axis": 0}),
]


@pytest.mark.parametrize("fn, args", OUTSIDE_THE_FUZZ_TABLES, ids=lambda v: getattr(v, "__name__", ""))
def test_codes_outside_a_level_are_refused_under_the_argument_s_name(sample_market, fn, args):
    fn(*args().values())                                     # the valid call passes
    deformed = 0
    for name, value in args().items():
        for kind, deform in UNCHECKED_CODES.items():
            bad = deform(value)
            if bad is SKIP:
                continue
            deformed += 1
            with pytest.raises(ValueError, match=f"Argument '{name}': level"):
                fn(*{**args(), name: bad}.values())
    assert deformed > 0


# Calls that once ended the interpreter, each run in a fresh one: the call must
# come back with a refusal naming the argument.
CRASHED = """
import pandas as pd
from norvane.utils import framekit
try:
    {call}
except {error} as e:
    print(e)
"""


@pytest.mark.parametrize("call, error, name", [
    pytest.param("framekit._read_days(pd.DatetimeIndex(['2024-01-02', '2024-01-02']), None, 'period')", "TypeError",
                 "name", id="no name of dates"),
    pytest.param("framekit._read_days(pd.DatetimeIndex(['2024-01-02']), 'dates', None)", "TypeError", "rule",
                 id="no rule for dates"),
    pytest.param("framekit._read_days(pd.DatetimeIndex(['2024-01-02']), 'dates', 'period')", None, None,
                 id="valid twin"),
])
def test_a_text_left_out_is_refused_without_a_crash(call, error, name):
    root = Path(__file__).resolve().parents[2]
    done = subprocess.run([sys.executable, "-c", CRASHED.format(call=call, error=error or "()")], cwd=root,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout.startswith(f"Argument '{name}'") if name else done.stdout == ""
