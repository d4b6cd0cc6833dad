import math

import numpy as np
import pandas as pd
import pytest

from norvane.analysis import linking
from norvane.analysis.linking import linking_coef
from norvane.exceptions import AnalysisError

BELOW_MINUS_ONE = "组合日收益率小于负1, 无法分析"
D = pd.bdate_range("2024-03-04", periods=5)


def series(values, dates=None, name=None):
    return pd.Series(values, index=D[:len(values)] if dates is None else dates, dtype=float, name=name)


def zeros_like(s):
    return pd.Series(0.0, index=s.index)


def scale(p, b):
    p_nv, b_nv = (1 + p.fillna(0)).prod(), (1 + b.fillna(0)).prod()
    return b_nv if p_nv == b_nv else (p_nv - b_nv) / (math.log(p_nv) - math.log(b_nv))


@pytest.mark.parametrize("p, b, expected", [
    # Carino's two-day example against zeros.
    ([0.10, -0.05], [0.0, 0.0], [0.9743893, 1.0487785]),
    # A day with p == b takes a / (1 + b).
    ([0.02, 0.01], [0.01, 0.01], [1.01, 1.0149918]),
    ([0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [1.0, 1.0, 1.0]),
    ([0.07], [0.0], [1.0]),
    ([-0.3], [0.0], [1.0]),
    # A day of exactly -1: the period factor is 0, and so is every coefficient.
    ([0.02, -1.0, 0.01], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]),
])
def test_worked_examples(p, b, expected):
    got = linking_coef(series(p), series(b))
    assert list(got.index) == list(D[:len(p)])
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=0, atol=5e-8)


@pytest.mark.parametrize("b_kind", ["zeros", "float zeros", "int zeros", "benchmark"])
def test_linked_days_add_up_to_the_compound_difference(b_kind):
    rng = np.random.default_rng(11)
    dates = pd.bdate_range("2023-01-02", periods=250)
    p = pd.Series(rng.normal(0.0004, 0.015, len(dates)), index=dates)
    p.iloc[[17, 90]] = [-0.2, 0.0]  # a crash and a flat day among ordinary ones
    b = {"zeros": pd.Series(0.0, index=dates),
         "float zeros": pd.Series(np.zeros(len(dates), dtype=np.float32), index=dates),
         "int zeros": pd.Series(0, index=dates),
         "benchmark": pd.Series(rng.normal(0.0002, 0.01, len(dates)), index=dates)}[b_kind]
    c = linking_coef(p, b)
    assert c.dtype == np.float64
    assert ((p - b) * c).sum() == pytest.approx((1 + p).prod() - (1 + b).prod(), rel=1e-12, abs=1e-15)


def test_missing_days_and_dates_on_one_side():
    p = series([0.02, 0.015, np.nan, 0.03], dates=D[[3, 0, 1, 2]])  # unsorted, one missing value
    b = series([0.01, 0.005, np.nan, 0.004], dates=D[1:])           # one more date, one missing value
    got = linking_coef(p, b)
    a = scale(p, b)
    assert list(got.index) == list(D)                                # union, ascending
    expected = [
        np.nan,                                                      # only in p: its limit needs b
        a / (1 + 0.01),                                              # p missing: a / (1 + b)
        a * (math.log1p(0.03) - math.log1p(0.005)) / (0.03 - 0.005),
        np.nan,                                                      # b missing
        a / (1 + 0.004),                                             # only in b: a / (1 + b)
    ]
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=1e-12)


@pytest.mark.parametrize("p_name, b_name, name", [
    ("r", "r", "r"), ("r", "s", None), (None, "r", None), (np.nan, np.nan, np.nan),
])
def test_result_is_named_only_by_a_shared_name(p_name, b_name, name):
    for b_dates in (D[:3], D[1:4]):  # aligned as they are, and through a union
        got = linking_coef(series([0.01, 0.02, 0.03], name=p_name), series([0.0] * 3, dates=b_dates, name=b_name))
        assert got.name is name or (got.name != got.name and name != name)


@pytest.mark.parametrize("p, b, raises", [
    ([0.01, -1.2, 0.02], [0.0] * 3, True),          # the growth factor is negative
    ([0.0] * 3, [0.01, 0.02, -1.5], True),          # ... of the second series
    ([-2.0, -3.0, 0.01], [0.0] * 3, True),          # two days below -1: a positive product
    ([0.0] * 3, [-2.0, 0.01, -1.5], True),
    ([0.01, -np.inf, 0.01], [0.0] * 3, True),
    ([-1.0, -1.0, 0.01], [0.0] * 3, False),         # exactly -1 is analysable (all coefficients 0)
    ([-1.0, np.nan, 0.01], [0.0, -1.0, np.nan], False),
])
def test_daily_returns_below_minus_one_are_refused(p, b, raises):
    if raises:
        with pytest.raises(AnalysisError) as e:
            linking_coef(series(p), series(b))
        assert str(e.value) == BELOW_MINUS_ONE and e.value.message == BELOW_MINUS_ONE
    else:
        assert (linking_coef(series(p), series(b)).fillna(0) == 0).all()


def test_other_numeric_dtypes_give_the_same_coefficients():
    p = series([0.012, -0.03, 0.0, 0.025])
    want = linking_coef(p, zeros_like(p))
    np.testing.assert_allclose(linking_coef(p.astype(np.float32), zeros_like(p)), want, rtol=1e-6)
    pd.testing.assert_series_equal(linking_coef(p, pd.Series(0, index=p.index)), want)
    with pytest.raises(AnalysisError):   # the pandas path keeps the check on every day
        linking_coef(series([-2.0, -3.0]).astype(np.float32), series([0.0, 0.0]))


def test_empty_series():
    got = linking_coef(pd.Series([], dtype=float), pd.Series([], dtype=float))
    assert got.empty and got.dtype == np.float64


def test_interface():
    p, b = series([0.01, 0.02]), series([0.0, 0.0])
    p_copy, b_copy = p.copy(), b.copy()
    pd.testing.assert_series_equal(linking_coef(b_returns=b, p_returns=p), linking_coef(p, b))
    pd.testing.assert_series_equal(p, p_copy)
    pd.testing.assert_series_equal(b, b_copy)
    for args in [(p,), (p, b, b)]:
        with pytest.raises(TypeError):
            linking_coef(*args)
    doc = linking_coef.__doc__
    lines = ["计算连接系数，用于将单日收益率连接成完整时间段的收益率", "多期归因收益 = SUM(单期i归因的收益 * 连接系数)",
             "组合日收益率", "基准日收益率", "连接系数"]
    positions = [doc.index(line) for line in lines]
    assert positions[:3] == sorted(positions[:3])
    assert linking.AnalysisError is AnalysisError and linking.pd is pd and linking.np is np


@pytest.mark.parametrize("p, b, name", [
    (pd.Series(["0.01", "0.02"]), pd.Series([0.0, 0.0]), "p_returns"),   # texts, not numbers
    ([0.01, 0.02], [0.0, 0.0], "p_returns"),                              # not series at all
    (pd.DataFrame({"x": [0.01, -1.5]}), pd.DataFrame({"x": [0.0, 0.0]}), "p_returns"),
    (pd.Series([0.01]), pd.Series([1j]), "b_returns"),                   # complex numbers
    (pd.Series([0.01]), pd.Series(pd.to_datetime(["2024-01-02"])), "b_returns"),
])
def test_input_outside_the_contract_is_refused_by_name(p, b, name):
    with pytest.raises(TypeError, match=f"'{name}'"):
        linking_coef(p, b)


@pytest.mark.parametrize("kind", ["bool", "int32", "uint8", "Float64", "Int64", "object"])
def test_odd_numeric_dtypes_run_as_float64(kind):
    p = pd.Series([1, 0, 1, 0], index=D[:4])
    want = linking_coef(p.astype(float), zeros_like(p))
    pd.testing.assert_series_equal(linking_coef(p.astype(kind), zeros_like(p)), want)
