import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

import lumeport
from norvane.analysis.stock_factor import sensitivity
from norvane.exceptions import DataWarning

D = pd.Timestamp
FACTORS = ["size", "银行", "comovement"]
RF = 0.0001


def business_days(first, last):
    return pd.bdate_range(first, last).union(pd.DatetimeIndex([D(first), D(last)]).unique())


def synthetic(dates, seed=3):
    rng = np.random.default_rng(seed)
    factors = pd.DataFrame(rng.normal(0, 0.01, (len(dates), len(FACTORS))), index=dates, columns=FACTORS)
    b = pd.Series(rng.normal(0, 0.01, len(dates)), index=dates)
    p = 0.8 * factors["size"] - 0.3 * factors["银行"] + 0.5 * b + rng.normal(0, 0.002, len(dates))
    return factors, p, b


@pytest.fixture
def served(monkeypatch):
    """The factor returns of the period and a constant risk-free return."""
    state = {"frame": None, "calls": [], "rf_calls": []}

    def get_factor_return(start_date, end_date, model):
        state["calls"].append((start_date, end_date, model))
        return state["frame"].copy()

    def get_risk_free_rate(start_date, end_date):
        state["rf_calls"].append((start_date, end_date))
        return RF
    monkeypatch.setattr(sensitivity, "get_factor_return", get_factor_return)
    monkeypatch.setattr(sensitivity, "get_risk_free_rate", get_risk_free_rate)
    return state


def run(served, first, last):
    dates = business_days(first, last)
    served["frame"], p, b = synthetic(dates)
    return sensitivity.sensitivity_analysis(p, b, "v1")


@pytest.mark.parametrize("first, last, ends", [
    ("2020-01-01", "2023-01-01", ["2021-01-01", "2022-01-01", "2023-01-01"]),        # 1096 days: yearly
    ("2020-01-02", "2023-01-01", ["2022-01-01", "2022-07-01", "2023-01-01"]),        # 1095: 6 months from last
    ("2021-01-01", "2022-07-03", ["2021-07-03", "2022-01-03", "2022-07-03"]),        # 548: from last
    ("2021-01-01", "2022-07-02", ["2021-07-01", "2022-01-01", "2022-07-01"]),        # 547: from first, none at last
    ("2022-01-01", "2023-01-01", ["2022-07-01", "2022-10-01", "2023-01-01"]),        # 365: 3 months from last
    ("2020-12-05", "2021-09-01", ["2021-03-05", "2021-06-05", "2021-09-01"]),        # 270: from first, then last
    ("2021-01-04", "2021-04-14", ["2021-04-04", "2021-04-14"]),                     # 100 days: two windows
    ("2021-01-04", "2021-03-05", ["2021-03-05"]),                                   # 60 days: one window
    ("2022-10-01", "2024-08-31", ["2023-08-31", "2024-02-29", "2024-08-31"]),        # month-end clipped
])
def test_window_ends(served, first, last, ends):
    got = run(served, first, last)
    assert [w["date"] for w in got] == ends
    assert served["calls"] == [(D(first), D(last), "v1")]
    frame_dates = business_days(first, last)
    assert served["rf_calls"] == [(frame_dates[0], frame_dates[-1])]


# Five regressors here: a constant, three factors and the benchmark. No more
# dates than that leave no fit (statsmodels would report t-statistics of 0);
# one date more is fitted.
def test_a_fit_needs_more_dates_than_regressors(served):
    for last, shown in [("2021-03-05", "a window of 1 date (from 2021-03-05 to 2021-03-05)"),
                        ("2021-03-11", "a window of 5 dates (from 2021-03-05 to 2021-03-11)")]:
        with pytest.raises(ValueError) as refusal:
            run(served, "2021-03-05", last)
        assert str(refusal.value) == (
            "Argument 'p_daily_returns' of sensitivity_analysis: " + shown + " against 5 regressors (a constant, "
            "the 3 factor returns of model v1 and the benchmark): a regression needs more dates than regressors; "
            "give a period of at least 6 dates with factor returns")

    got = run(served, "2021-03-05", "2021-03-12")
    factors, p, b = synthetic(business_days("2021-03-05", "2021-03-12"))
    fit = sm.OLS(p - RF, sm.add_constant(factors.assign(benchmark=b - RF), has_constant="add")).fit()
    assert [w["date"] for w in got] == ["2021-03-12"]
    t = [r["t_statistics"] for r in got[0]["data"]]
    np.testing.assert_allclose(t, fit.tvalues[FACTORS].to_numpy())
    assert all(np.isfinite(t)) and all(v != 0.0 for v in t)


def test_coefficients_and_t_statistics_are_the_least_squares_fit(served):
    first, last = "2021-01-04", "2021-12-31"    # 361 days: 3-month steps from the last date
    dates = business_days(first, last)
    factors, p, b = synthetic(dates)
    served["frame"] = factors
    # A portfolio date the factor returns lack is ignored; a factor date the portfolio lacks counts 0.
    p_in = p.drop(dates[10]).copy()
    extra = D("2021-01-09")                       # a Saturday
    p_in.loc[extra] = 5.0
    p_in = p_in.sort_index()
    b_in = b.drop(dates[10]).copy()
    b_in.loc[extra] = -5.0
    b_in = b_in.sort_index()
    got = sensitivity.sensitivity_analysis(p_in, b_in, "v2")
    assert [w["date"] for w in got] == ["2021-06-30", "2021-09-30", "2021-12-31"]

    y = p_in.reindex(dates, fill_value=0.0) - RF
    x = factors.assign(benchmark=b_in.reindex(dates, fill_value=0.0) - RF)
    for window in got:
        rows = slice(D(first), D(window["date"]))
        fit = sm.OLS(y.loc[rows], sm.add_constant(x.loc[rows], has_constant="add")).fit()
        assert [r["factor"] for r in window["data"]] == FACTORS
        np.testing.assert_allclose([r["portfolio"] for r in window["data"]], fit.params[FACTORS].to_numpy())
        np.testing.assert_allclose([r["t_statistics"] for r in window["data"]], fit.tvalues[FACTORS].to_numpy())
    size = got[-1]["data"][0]["portfolio"]
    assert abs(size - 0.8) < 0.05


def test_the_client_is_asked_for_explicit_factor_returns(monkeypatch):
    calls = []
    monkeypatch.setattr(lumeport, "get_factor_return", lambda *a, **k: calls.append((a, k)) or "frame")
    assert sensitivity.get_factor_return(D("2024-01-02"), D("2024-02-01"), model="v2") == "frame"
    assert calls == [((D("2024-01-02"), D("2024-02-01")), {"method": "explicit", "model": "v2"})]


def test_unequal_dates_fail_before_any_fetch(served):
    dates = business_days("2021-01-04", "2021-02-26")
    _, p, b = synthetic(dates)
    with pytest.raises(AssertionError):
        sensitivity.sensitivity_analysis(p, b.iloc[1:], "v1")
    assert served["calls"] == []


# On the sample market the model has 23 factors: 25 regressors in all.
@pytest.mark.parametrize("count", [pytest.param(1, id="one date"), pytest.param(20, id="twenty dates")])
def test_a_short_period_of_the_sample_market_is_refused(sample_market, count):
    from norvane.analysis import benchmark
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-03-01", "2024-06-28")[:count], name="date")
    p = benchmark.get_benchmark_daily_return("index", "000902.XSHG", dates)
    b = benchmark.get_benchmark_daily_return("index", "000901.XSHG", dates)
    with pytest.raises(ValueError, match=rf"a window of {count} dates? \(from {dates[0]:%Y-%m-%d} to "
                                         rf"{dates[-1]:%Y-%m-%d}\) against 25 regressors \(a constant, the 23 "
                                         r"factor returns of model v1 and the benchmark\)"):
        sensitivity.sensitivity_analysis(p, b, "v1")


# Factor returns missing on a date of the period (a data gap, told) never hide
# a refusal of the returns: the returns are read before anything is fetched.
@pytest.mark.parametrize("side", ["p", "b"])
def test_a_refusal_comes_before_the_data_gap_is_told(calendars, served, side):
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-02", "2024-01-31"))
    frame, p, b = synthetic(dates)
    served["frame"] = frame.drop(dates[5])
    with pytest.warns(DataWarning, match="factor returns of model v1"):
        sensitivity.sensitivity_analysis(p, b, "v1")
    given = {"p": p, "b": b}
    given[side] = given[side].copy()
    given[side].iloc[3] = np.nan
    served["calls"].clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(ValueError, match=f"^Argument '{side}_daily_returns' holds a missing value"):
            sensitivity.sensitivity_analysis(given["p"], given["b"], "v1")
    assert served["calls"] == []
