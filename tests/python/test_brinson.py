import copy
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from helpers import data_warnings_of
from norvane.analysis.brinson import brinson
from norvane.analysis.brinson.brinson import brinson_attribution
from norvane.exceptions import AnalysisError, DataWarning

NAN = float("nan")
D = pd.bdate_range("2024-01-02", periods=4, name="date")
KEYS = ["allocation", "selection", "p_industry_weight", "b_industry_weight", "allocation_risk", "selection_risk"]


def frame(columns, rows, dates=D[:2]):
    return pd.DataFrame(rows, index=dates, columns=columns, dtype=float)


def example():
    """Two dates; the portfolio holds I1 and I2, the benchmark I2 and I3."""
    pw = frame(["I2", "I1"], [[0.4, 0.6], [0.5, 0.5]])
    pr = frame(["I2", "I1"], [[0.03, 0.01], [-0.01, 0.02]])
    bw = frame(["I3", "I2"], [[0.3, 0.7], [0.3, 0.7]])
    br = frame(["I3", "I2"], [[-0.01, 0.02], [0.0, 0.01]])
    return pw, pr, bw, br


LP = pd.Series([1.0, 1.1], index=D[:2])
LB = pd.Series([0.9, 1.0], index=D[:2])


def test_worked_example_with_given_coefficients(monkeypatch):
    monkeypatch.setattr(brinson, "linking_coef", lambda *a: pytest.fail("coefficients were given"))
    result = brinson_attribution(*example(), LP, LB)
    assert list(result) == KEYS
    for series in result.values():
        assert series.index.tolist() == ["I1", "I2", "I3"]
    # I1 is the portfolio's alone: its allocation is priced at its own return with the benchmark's
    # coefficients, its selection is what the two coefficients make of that return.
    np.testing.assert_allclose(result["allocation"], [0.0154, -0.0074, 0.0027], atol=1e-16)
    np.testing.assert_allclose(result["selection"], [0.0016, -0.0057, 0.0], atol=1e-16)
    np.testing.assert_allclose(result["p_industry_weight"], [0.55, 0.45, 0.0], atol=1e-16)
    np.testing.assert_allclose(result["b_industry_weight"], [0.0, 0.7, 0.3], atol=1e-16)
    # Risk: the sample covariance of each class's daily terms with the active holding return,
    # over that return's sample standard deviation.
    active = pd.Series([0.018 - 0.011, 0.005 - 0.007])
    allocation = pd.DataFrame({"I1": [0.0054, 0.01], "I2": [-0.0054, -0.002], "I3": [0.0027, 0.0]})
    selection = pd.DataFrame({"I1": [0.0006, 0.001], "I2": [0.0048, -0.0105], "I3": [0.0, 0.0]})
    np.testing.assert_allclose(result["allocation_risk"], allocation.apply(active.cov) / active.std(), atol=1e-15)
    np.testing.assert_allclose(result["selection_risk"], selection.apply(active.cov) / active.std(), atol=1e-15)


def test_the_classes_keep_the_name_of_the_weight_frames_columns():
    pw, pr, bw, br = (f.rename_axis(columns="industry") for f in example())
    result = brinson_attribution(pw, pr, bw.rename_axis(columns="sws"), br, LP, LB)
    assert {k: s.index.name for k, s in result.items()} == dict.fromkeys(KEYS, "industry") | {
        "b_industry_weight": "sws"}


def test_default_coefficients_link_each_sides_holding_return():
    pw, pr, bw, br = example()
    result = brinson_attribution(pw, pr, bw, br)
    h_p, h_b = [0.018, 0.005], [0.011, 0.007]
    compounded = np.prod(np.add(h_p, 1)) - np.prod(np.add(h_b, 1))
    assert result["allocation"].sum() + result["selection"].sum() == pytest.approx(compounded, abs=1e-15)
    assert result["selection"]["I3"] == 0.0


def test_weights_carry_forward_and_missing_returns_are_zero():
    pw = frame(["A"], [[NAN], [0.5], [NAN], [0.7]], D)        # missing first, then mid-period
    pr = frame(["A"], [[0.01], [0.02], [0.03]], D[[0, 1, 3]])  # lacks the third date
    bw = frame(["A"], [[1.0]] * 4, D)
    br = frame(["A"], [[0.01]] * 4, D)
    ones = pd.Series(1.0, index=D)
    result = brinson_attribution(pw, pr, bw, br, ones, ones)
    # Weights 0, 0.5, 0.5, 0.7; the portfolio's return of the third date is 0.
    assert result["p_industry_weight"]["A"] == pytest.approx(1.7 / 4)
    assert result["selection"]["A"] == pytest.approx(0.5 * 0.01 + 0.5 * -0.01 + 0.7 * 0.02)


def test_a_coefficient_series_missing_a_date_drops_that_dates_terms():
    pw, pr, bw, br = example()
    full = brinson_attribution(pw, pr, bw, br, LP, LB)
    dropped = brinson_attribution(pw, pr, bw, br, LP.iloc[:1], LB)
    first_day = brinson_attribution(*(f.iloc[:1] for f in (pw, pr, bw, br)), LP.iloc[:1], LB.iloc[:1])
    pd.testing.assert_series_equal(dropped["selection"], first_day["selection"])
    # Allocation takes the benchmark's coefficients only.
    pd.testing.assert_series_equal(dropped["allocation"], full["allocation"])


@pytest.mark.parametrize("n", [1, 4])
def test_identical_sides_or_a_single_date_have_no_risk(n):
    w = frame(["B", "A"], [[0.5, 0.5]] * n, D[:n])
    r = frame(["B", "A"], [[0.01, -0.02]] * n, D[:n])
    result = brinson_attribution(w, r, w.copy(), r.copy())
    assert (result["allocation"] == 0).all() and (result["selection"] == 0).all()
    assert result["allocation_risk"].isna().all() and result["selection_risk"].isna().all()

    other = brinson_attribution(w, r.mul(np.arange(1, n + 1), axis=0), w, r)
    assert other["allocation_risk"].isna().all() == (n == 1)


def test_the_callers_frames_are_left_alone():
    # Already on the aligned labels, so that a reindex could share their blocks. The
    # missing returns stand where the class is not held.
    pw = frame(["A", "B"], [[NAN, NAN], [0.4, NAN], [0.0, 0.5], [NAN, NAN]], D)
    pr = frame(["A", "B"], [[0.01, NAN], [0.02, 0.03], [NAN, 0.01], [0.0, 0.02]], D)
    bw = frame(["A", "B"], [[0.5, 0.0], [0.5, 0.5], [0.0, 0.5], [0.5, 0.5]], D)
    br = frame(["A", "B"], [[0.02, 0.01], [0.01, 0.0], [0.03, 0.02], [0.01, 0.01]], D)
    lp = pd.Series([1.0, 1.1, 0.9, 1.0], index=D)
    given = (pw, pr, bw, br, lp)
    kept = copy.deepcopy(given)
    brinson_attribution(*given)
    brinson_attribution(*given, benchmark_linking=lp)
    for now, before in zip(given, kept):
        assert now.equals(before)


def test_holding_returns_that_compound_below_zero():
    pw, pr, bw, br = example()
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        brinson_attribution(pw, pr * -100, bw, br)


@pytest.mark.parametrize("call", [
    lambda f: brinson_attribution(*f[:3]),
    lambda f: brinson_attribution(*f, None, None, None),
    lambda f: brinson_attribution(*f, linking=None),
])
def test_arity(call):
    with pytest.raises(TypeError):
        call(example())


def test_keywords():
    pw, pr, bw, br = example()
    result = brinson_attribution(b_industry_returns=br, b_industry_weight=bw, p_industry_returns=pr,
                                 p_industry_weight=pw, benchmark_linking=LB, portfolio_linking=LP)
    assert result["allocation"].tolist() == pytest.approx([0.0154, -0.0074, 0.0027], abs=1e-16)
    assert math.isfinite(result["selection_risk"]["I2"])


def renamed(frames, portfolio=None, benchmark=None):
    pw, pr, bw, br = frames
    portfolio, benchmark = portfolio or {}, benchmark or {}
    return (pw.rename(columns=portfolio), pr.rename(columns=portfolio), bw.rename(columns=benchmark),
            br.rename(columns=benchmark))


# A class one side names in other words than the other is weighed at 0 on that
# side: it may be valid (a benchmark without the class), so it is told, never refused.
@pytest.mark.parametrize("portfolio, benchmark, words", [
    ({"I1": "Banks", "I2": "Media"}, None,
     "brinson_attribution: argument 'p_industry_weight': its classes ('Media', 'Banks') share none with those "
     "of 'b_industry_weight' ('I3', 'I2'): each side is weighed at 0 in every class of the other"),
    (None, {"I2": "i2"},
     "brinson_attribution: argument 'p_industry_weight': the class 'I2' matches no class of 'b_industry_weight' "
     "(did you mean 'i2'? it differs in letter case)"),
    ({"I2": "I2 "}, None,
     "brinson_attribution: argument 'p_industry_weight': the class 'I2 ' matches no class of "
     "'b_industry_weight' (did you mean 'I2'? it differs in surrounding spaces)"),
], ids=["other words", "letter case", "a trailing space"])
def test_classes_that_match_none_of_the_other_side_are_told(portfolio, benchmark, words):
    assert data_warnings_of(brinson_attribution, *example(), LP, LB) == []
    told = data_warnings_of(brinson_attribution, *renamed(example(), portfolio, benchmark), LP, LB)
    assert len(told) == 1 and told[0].startswith(words), told


def test_a_refusal_comes_before_the_classes_are_told():
    pw, pr, bw, br = renamed(example(), {"I1": "Banks", "I2": "Media"})
    pr.iloc[0, 0] = NAN
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(ValueError, match="'p_industry_returns'"):
            brinson_attribution(pw, pr, bw, br, LP, LB)
