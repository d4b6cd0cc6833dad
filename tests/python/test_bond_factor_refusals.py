"""Bond factor attribution on input it cannot use: a missing date inside a
frame, a maturity past the dates pandas holds, a call with wrong arguments.
Each is refused naming what was wrong, instead of answering wrong numbers."""

import numpy as np
import pandas as pd
import pytest

from norvane.analysis.bond_factor import attribution as at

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
