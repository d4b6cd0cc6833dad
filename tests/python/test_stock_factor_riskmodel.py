import re
import warnings

import numpy as np
import pandas as pd
import pytest

from norvane.analysis.linking import linking_coef
from norvane.analysis.stock_factor import riskmodel
from norvane.exceptions import AnalysisError, DataWarning

D = pd.Timestamp
DATES = pd.DatetimeIndex([D("2024-01-03"), D("2024-01-04"), D("2024-01-05"), D("2024-01-08")], name="date")
FACTORS = ["size", "银行", "comovement"]
LABELS = FACTORS + ["specific_return", "other"]


@pytest.fixture
def factor_returns(monkeypatch):
    calls = []
    frame = pd.DataFrame([[0.01, -0.02, 0.005], [0.00, 0.01, -0.01], [-0.02, 0.03, 0.002], [0.01, 0.00, 0.004]],
                         index=DATES, columns=FACTORS)

    def get_factor_return(start_date, end_date, model=None):
        calls.append((start_date, end_date, model))
        return frame.copy()
    monkeypatch.setattr(riskmodel, "get_factor_return", get_factor_return)
    return frame, calls


def sides():
    p_loadings = pd.DataFrame([[0.5, 0.3, 1.0], [0.6, 0.2, 1.0], [0.4, 0.4, 1.0], [0.7, 0.1, 1.0]],
                              index=DATES, columns=FACTORS)
    b_loadings = pd.DataFrame([[0.1, 0.2, 1.0], [0.0, 0.3, 1.0], [0.2, 0.2, 1.0], [-0.1, 0.3, 1.0]],
                              index=DATES, columns=FACTORS)
    p_stock = pd.Series([0.012, -0.004, 0.020, 0.009], index=DATES)
    b_stock = pd.Series([0.002, 0.003, -0.006, 0.011], index=DATES)
    p_whole = pd.Series([0.010, -0.001, 0.018, 0.010], index=DATES)
    b_whole = b_stock + pd.Series([0.001, 0.0, -0.002, 0.001], index=DATES)
    return p_loadings, b_loadings, p_stock, b_stock, p_whole, b_whole


def daily(exposure, factors, stock, other):
    frame = exposure * factors
    frame["specific_return"] = stock - frame.sum(axis=1)
    frame["other"] = other
    return frame


def test_worked_example_against_the_steps(factor_returns):
    frame, calls = factor_returns
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    got = riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w)
    assert list(got) == ["portfolio_return", "portfolio_exposure", "benchmark_return", "benchmark_exposure",
                         "portfolio_risk", "benchmark_risk", "active_risk", "active_exposure", "active_return"]
    assert calls == [(DATES[0], DATES[-1], "v1")]

    p_day = daily(p_l, frame, p_s, p_w - p_s)
    b_day = daily(b_l, frame, b_s, b_w - b_s)
    a_day = daily(p_l - b_l, frame, p_s - b_s, (p_w - p_s) - (b_w - b_s))
    zeros = pd.Series(0.0, index=DATES)
    p_link, b_link = linking_coef(p_w, zeros), linking_coef(b_w, zeros)
    np.testing.assert_allclose(got["portfolio_return"].to_numpy(), (p_day.mul(p_link, axis=0)).sum().to_numpy())
    np.testing.assert_allclose(got["benchmark_return"].to_numpy(), (b_day.mul(b_link, axis=0)).sum().to_numpy())
    np.testing.assert_allclose(got["portfolio_risk"].to_numpy(), (p_day.apply(lambda c: c.cov(p_w)) / p_w.std()))
    np.testing.assert_allclose(got["benchmark_risk"].to_numpy(), (b_day.apply(lambda c: c.cov(b_s)) / b_w.std()))
    a_whole = p_w - b_w
    np.testing.assert_allclose(got["active_risk"].to_numpy(),
                               (a_day.apply(lambda c: c.cov(p_s - b_s)) / a_whole.std()))
    for key in ("portfolio_return", "benchmark_return", "portfolio_risk", "benchmark_risk", "active_risk",
                "active_return"):
        assert list(got[key].index) == LABELS

    # Additivity: the daily columns add up to the whole return; the linked ones to the period return.
    np.testing.assert_allclose(p_day.sum(axis=1), p_w)
    np.testing.assert_allclose(got["portfolio_return"].sum(), (1 + p_w).prod() - 1)
    np.testing.assert_allclose(got["benchmark_return"].sum(), (1 + b_w).prod() - 1)
    np.testing.assert_allclose(got["portfolio_risk"].sum(), p_w.std())
    np.testing.assert_allclose(got["active_return"], got["portfolio_return"] - got["benchmark_return"])

    means = got["portfolio_exposure"]
    assert list(means.index) == LABELS
    np.testing.assert_allclose(means[FACTORS].to_numpy(), p_l.mean().to_numpy())
    assert means[["specific_return", "other"]].isna().all()
    np.testing.assert_allclose(got["active_exposure"][FACTORS], (p_l.mean() - b_l.mean())[FACTORS])


def test_dates_and_factors_on_one_side_only(factor_returns):
    frame, _ = factor_returns
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    # The benchmark lacks the last date and the factor 银行.
    b_l = b_l.iloc[:3].drop(columns="银行")
    b_s, b_w = b_s.iloc[:3], b_w.iloc[:3]
    got = riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w)
    assert list(got["benchmark_exposure"].index) == ["size", "comovement", "specific_return", "other"]
    assert list(got["benchmark_return"].index) == LABELS
    # Last date: the benchmark repeats its exposures of the day before and earns 0.
    b_exposure = b_l.reindex(DATES).ffill().reindex(columns=FACTORS, fill_value=0.0)
    b_day = daily(b_exposure, frame, b_s.reindex(DATES, fill_value=0.0), (b_w - b_s).reindex(DATES, fill_value=0.0))
    b_link = linking_coef(b_w.reindex(DATES, fill_value=0.0), pd.Series(0.0, index=DATES))
    np.testing.assert_allclose(got["benchmark_return"].to_numpy(), b_day.mul(b_link, axis=0).sum().to_numpy())
    assert got["benchmark_return"]["银行"] == 0.0
    assert np.isnan(got["active_exposure"]["银行"])


# One date leaves no degrees of freedom: the risk is NaN, and nothing is
# printed whatever the filters (numpy's covariance would warn).
def test_flat_and_single_date_risks(factor_returns):
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    flat = pd.Series(0.0, index=DATES)
    got = riskmodel.riskmodel_attribution(p_l, b_l, p_s, flat, p_w, flat)
    assert (got["benchmark_risk"] == 0.0).all() and list(got["benchmark_risk"].index) == LABELS
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        one = riskmodel.riskmodel_attribution(p_l.iloc[:1], b_l.iloc[:1], p_s.iloc[:1], b_s.iloc[:1], p_w, b_w)
    for key in ("portfolio_risk", "benchmark_risk", "active_risk"):
        assert one[key].isna().all() and list(one[key].index) == LABELS
    # The returns stay what one date gives.
    np.testing.assert_allclose(one["portfolio_return"].sum(), p_w.iloc[0])


def test_given_linking_is_used_unchanged_for_its_side_only(factor_returns):
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    plain = riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w)
    given = pd.Series(1.0, index=DATES[::-1])   # order does not matter
    got = riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w, portfolio_linking=given, model="v2")
    np.testing.assert_allclose(got["benchmark_return"], plain["benchmark_return"])
    frame = riskmodel.get_factor_return(None, None)
    np.testing.assert_allclose(got["portfolio_return"]["size"], (p_l["size"] * frame["size"]).sum())
    np.testing.assert_allclose(got["active_return"], got["portfolio_return"] - got["benchmark_return"])
    with pytest.raises(ValueError):
        riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w, benchmark_linking=given.iloc[1:])


# Exposures and stock returns on other dates are refused in the module's own
# words, whatever their lengths (pandas' comparison would refuse unequal ones
# in its own).
@pytest.mark.parametrize("stock_dates, counts", [
    pytest.param(DATES + pd.Timedelta(days=1), "4 dates against 4", id="shifted"),
    pytest.param(DATES[:2], "4 dates against 2", id="fewer"),
    pytest.param(DATES.append(pd.DatetimeIndex([D("2024-01-09")])), "4 dates against 5", id="more"),
])
def test_exposures_and_stock_returns_on_other_dates(factor_returns, stock_dates, counts):
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    p_s = pd.Series(0.01, index=stock_dates)
    with pytest.raises(AssertionError, match=r"the dates of p_loadings differ from those of "
                                             r"p_stock_holding_returns \(" + counts + r"\)"):
        riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w, b_w)


def test_bad_inputs(factor_returns):
    p_l, b_l, p_s, b_s, p_w, b_w = sides()
    # The one day below -1 reads as a percent, too.
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"), \
            pytest.warns(DataWarning, match="argument 'p_holding_returns': 1 of its 1 non-zero returns exceed 1"):
        riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, pd.Series([-1.5, 0.0, 0.0, 0.0], index=DATES), b_w)
    with pytest.raises(TypeError):
        riskmodel.riskmodel_attribution(p_l, b_l, p_s, b_s, p_w)


# An exposure column that names no factor of the model would be dropped, its
# return counted as specific: it is refused naming the label and its near miss,
# before the warning of factor returns missing on a date (a data gap).
@pytest.mark.parametrize("gap", [False, True], ids=["", "with a data gap"])
@pytest.mark.parametrize("side, rename, words", [
    (0, {"size": "SIZE"}, "'p_loadings' of riskmodel_attribution: the column 'SIZE' names no factor of model v1 "
                          "(did you mean 'size'? it differs in letter case)"),
    (1, {"size": "size "}, "'b_loadings' of riskmodel_attribution: the column 'size ' names no factor of model v1 "
                           "(did you mean 'size'? it differs in surrounding spaces)"),
    (1, {"银行": "banks"}, "'b_loadings' of riskmodel_attribution: the column 'banks' names no factor of model v1; "),
], ids=["upper case", "a trailing space", "another word"])
def test_an_exposure_that_names_no_factor_is_refused(factor_returns, monkeypatch, gap, side, rename, words):
    frame, _ = factor_returns
    if gap:
        monkeypatch.setattr(riskmodel, "get_factor_return", lambda *a, **k: frame.iloc[1:].copy())
    args = list(sides())
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        if not gap:
            riskmodel.riskmodel_attribution(*args)
        args[side] = args[side].rename(columns=rename)
        with pytest.raises(ValueError, match=re.escape(words)):
            riskmodel.riskmodel_attribution(*args)
