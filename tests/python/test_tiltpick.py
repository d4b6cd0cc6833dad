import numpy as np
import pandas as pd
import pytest

from helpers import data_warnings_of
from norvane.analysis import tiltpick
from norvane.analysis.linking import linking_coef
from norvane.analysis.tiltpick import bhb_attribution, calc_tiltpick_attribution

D = pd.bdate_range("2024-03-04", periods=6)


def frame(rows, dates, columns):
    return pd.DataFrame(rows, index=pd.DatetimeIndex(dates), columns=columns, dtype=float)


def ones(dates):
    return pd.Series(1.0, index=pd.DatetimeIndex(dates))


def literal(pw, pr, bw, br, lp, lb):
    """The kernel's steps written out in pandas, as the oracle for alignment."""
    sectors = sorted(set(pw.columns) | set(bw.columns))
    dates = sorted(set(pw.index) | set(bw.index))
    pw = pw.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    bw = bw.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    pr = pr.reindex(index=dates, columns=sectors, fill_value=0)
    br = br.reindex(index=dates, columns=sectors, fill_value=0)
    allocation = ((pw - bw) * br.mul(lb, axis=0)).sum()
    selection = (pw * (pr.mul(lp, axis=0) - br.mul(lb, axis=0))).sum()
    weights = pd.concat([pw.mean().rename("portfolio_weight"), bw.mean().rename("benchmark_weight"),
                         (pw.mean() - bw.mean()).rename("active_weight")], axis=1)
    return (allocation.rename("allocation").rename_axis("sector"),
            selection.rename("selection").rename_axis("sector"), weights.rename_axis("sector"))


def awkward(case):
    rng = np.random.default_rng(5)

    def cells(n_dates, n_classes, nan=0.0):
        v = rng.uniform(-0.02, 0.6, (n_dates, n_classes))
        v[rng.uniform(size=v.shape) < nan] = np.nan
        return v

    pw = frame(cells(5, 2, nan=0.2), D[:5], ["b", "a"])                 # missing weights carry the last
    bw = frame(cells(4, 2, nan=0.2), D[[0, 2, 3, 5]], ["a", "c"])       # other dates, another class
    pr = frame(cells(6, 3, nan=0.1), D, ["a", "b", "z"])                 # an extra class, missing returns
    br = frame(cells(3, 2), D[[0, 1, 4]], ["c", "a"])                    # dates missing
    lp, lb = ones(D) * 1.01, ones(D) * 0.99
    if case == "linking gaps":
        lp, lb = lp.drop(D[1]), pd.concat([lb.drop(D[2]), ones(["2024-04-01"])])
    elif case == "unsorted rows and columns":
        pw, bw, pr, br = (f.iloc[::-1, ::-1] for f in (pw, bw, pr, br))
    elif case == "linking kept as objects":
        lp, lb = lp.astype(object), lb.astype(object)
    elif case == "integer returns":
        pr, br = (f.fillna(0).round(0).astype(int) for f in (pr, br))
    elif case == "numeric class labels":
        pw, bw, pr, br = (f.rename(columns={"a": 1, "b": 2, "c": 3, "z": 26}) for f in (pw, bw, pr, br))
    return pw, pr, bw, br, lp, lb


@pytest.mark.parametrize("case", ["plain", "linking gaps", "unsorted rows and columns", "linking kept as objects",
                                  "integer returns", "numeric class labels"])
def test_alignment_matches_the_pandas_steps(case):
    args = awkward(case)
    copies = [a.copy() for a in args]
    got = calc_tiltpick_attribution(*args)
    # Numbers kept as objects are taken as float64: the results are floats, as
    # the float64 linking series gives them (pandas itself would answer objects).
    want = literal(*args[:4], *(s.astype(float) for s in args[4:]))
    pd.testing.assert_series_equal(got[0], want[0], rtol=1e-13, atol=1e-16)
    pd.testing.assert_series_equal(got[1], want[1], rtol=1e-13, atol=1e-16)
    pd.testing.assert_frame_equal(got[2], want[2], rtol=1e-13, atol=1e-16)
    for before, after in zip(copies, args):
        assert before.equals(after), "inputs are not modified"


def test_worked_example_one_date_two_classes():
    d = D[:1]
    allocation, selection, weights = calc_tiltpick_attribution(
        frame([[0.4, 0.6]], d, ["s2", "s1"]), frame([[0.01, 0.02]], d, ["s2", "s1"]),
        frame([[0.5, 0.5]], d, ["s2", "s1"]), frame([[0.02, 0.01]], d, ["s2", "s1"]), ones(d), ones(d))
    assert allocation.name == "allocation" and selection.name == "selection"
    assert allocation.index.name == selection.index.name == "sector"
    assert list(allocation.index) == list(selection.index) == list(weights.index) == ["s1", "s2"]
    np.testing.assert_allclose(allocation, [0.001, -0.002], atol=1e-15)
    np.testing.assert_allclose(selection, [0.006, -0.004], atol=1e-15)
    assert allocation.sum() + selection.sum() == pytest.approx(0.016 - 0.015, abs=1e-15)
    assert list(weights.columns) == ["portfolio_weight", "benchmark_weight", "active_weight"]
    np.testing.assert_allclose(weights.to_numpy(), [[0.6, 0.5, 0.1], [0.4, 0.5, -0.1]], atol=1e-15)


def test_classes_held_by_one_side_and_dates_without_weights():
    d = D[:3]
    pw = frame([[0.7, 0.3], [0.6, 0.4]], D[[0, 2]], ["x", "z"])       # no weights on d1: d0's carry over
    pr = frame([[0.01, 0.02], [0.02, -0.01], [0.0, 0.03]], d, ["x", "z"])
    bw = frame([[0.5, 0.5], [0.4, 0.6], [0.5, 0.5]], d, ["x", "y"])
    br = frame([[0.005, 0.01], [0.01, 0.02], [-0.01, 0.004]], d, ["x", "y"])  # no return for z
    lp, lb = pd.Series([1.0, 1.1, 0.9], index=d), pd.Series([1.2, 0.8, 1.0], index=d)
    allocation, selection, weights = calc_tiltpick_attribution(pw, pr, bw, br, lp, lb)

    assert selection["y"] == 0.0                                       # held by the benchmark only
    assert allocation["y"] == pytest.approx(-(0.5 * 0.01 * 1.2 + 0.6 * 0.02 * 0.8 + 0.5 * 0.004 * 1.0))
    assert allocation["z"] == 0.0                                      # the benchmark has no return for z
    assert selection["z"] == pytest.approx(0.3 * 0.02 * 1.0 + 0.3 * -0.01 * 1.1 + 0.4 * 0.03 * 0.9)
    assert weights.loc["x", "portfolio_weight"] == pytest.approx((0.7 + 0.7 + 0.6) / 3)
    assert weights.loc["y", "portfolio_weight"] == 0.0
    assert (weights["active_weight"] == weights["portfolio_weight"] - weights["benchmark_weight"]).all()


@pytest.mark.parametrize("missing_from, allocation_days, selection_days", [
    ("portfolio_linking", [0, 1, 2], [0, 2]),   # still allocates on d1
    ("benchmark_linking", [0, 2], [0, 2]),      # d1 adds to neither effect
])
def test_linking_date_missing(missing_from, allocation_days, selection_days):
    d = D[:3]
    wp, wb, rp, rb = [0.6, 0.7, 0.5], [0.5, 0.4, 0.6], [0.02, -0.01, 0.03], [0.01, 0.02, -0.02]
    links = {"portfolio_linking": pd.Series([1.1, 1.2, 0.9], index=d),
             "benchmark_linking": pd.Series([0.95, 1.05, 1.0], index=d)}
    lp, lb = links["portfolio_linking"].to_numpy(), links["benchmark_linking"].to_numpy()
    links[missing_from] = links[missing_from].drop(d[1])
    allocation, selection, _ = calc_tiltpick_attribution(
        frame(wp, d, ["k"]), frame(rp, d, ["k"]), frame(wb, d, ["k"]), frame(rb, d, ["k"]), **links)
    assert allocation["k"] == pytest.approx(sum((wp[i] - wb[i]) * rb[i] * lb[i] for i in allocation_days))
    assert selection["k"] == pytest.approx(sum(wp[i] * (rp[i] * lp[i] - rb[i] * lb[i]) for i in selection_days))


def test_allocation_and_selection_add_up_to_the_compound_active_return():
    rng = np.random.default_rng(9)
    dates, classes = pd.bdate_range("2023-01-02", periods=120), [f"s{i}" for i in range(6)]
    pw = pd.DataFrame(rng.dirichlet(np.ones(6), len(dates)), index=dates, columns=classes)
    bw = pd.DataFrame(rng.dirichlet(np.ones(6), len(dates)), index=dates, columns=classes)
    pr = pd.DataFrame(rng.normal(0.0005, 0.02, (len(dates), 6)), index=dates, columns=classes)
    br = pd.DataFrame(rng.normal(0.0003, 0.015, (len(dates), 6)), index=dates, columns=classes)
    p_daily, b_daily = (pw * pr).sum(axis=1), (bw * br).sum(axis=1)
    zeros = pd.Series(0.0, index=dates)
    pr_before, br_before = pr.copy(), br.copy()
    allocation, selection, _ = calc_tiltpick_attribution(
        pw, pr, bw, br, linking_coef(p_daily, zeros), linking_coef(b_daily, zeros))
    compound = (1 + p_daily).prod() - (1 + b_daily).prod()
    assert (allocation + selection).sum() == pytest.approx(compound, rel=1e-12)
    # Already on the sorted grid: the terms must not land in the caller's frames.
    assert pr.equals(pr_before) and br.equals(br_before)


def test_empty_weight_frames():
    empty, no_links = pd.DataFrame(), pd.Series(dtype=float)
    allocation, selection, weights = calc_tiltpick_attribution(empty, empty, empty, empty, no_links, no_links)
    assert allocation.empty and selection.empty and weights.empty
    assert (allocation.name, selection.name, allocation.index.name) == ("allocation", "selection", "sector")
    assert list(weights.columns) == ["portfolio_weight", "benchmark_weight", "active_weight"]


@pytest.mark.parametrize("change, error", [
    ({"bw": frame([[0.5]], D[:1], [7])}, TypeError),                       # class labels of two types
    ({"bw": pd.DataFrame([[0.5]], index=["2024-03-04"], columns=["a"])}, TypeError),  # dates of two types
    ({"pw": frame([[0.5], [0.5]], D[[0, 0]], ["a"])}, ValueError),          # repeated dates
    ({"pw": frame([[0.5, 0.5]], D[:1], ["a", "a"])}, ValueError),           # repeated classes
    ({"pr": pd.DataFrame([["x"]], index=D[:1], columns=["a"])}, TypeError),  # not a number
])
@pytest.mark.filterwarnings("ignore:reindexing with a non-unique Index:FutureWarning")
def test_bad_input_gets_the_libraries_own_error(change, error):
    args = {"pw": frame([[0.5]], D[:1], ["a"]), "pr": frame([[0.01]], D[:1], ["a"]),
            "bw": frame([[0.5]], D[:1], ["a"]), "br": frame([[0.01]], D[:1], ["a"])}
    args.update(change)
    with pytest.raises(error):
        calc_tiltpick_attribution(args["pw"], args["pr"], args["bw"], args["br"], ones(D[:1]), ones(D[:1]))


def test_bhb_on_shared_axes_is_the_formula_cell_by_cell():
    rng = np.random.default_rng(2)
    idx, cols = pd.DatetimeIndex(D[:4], name="date"), pd.Index(["p", "q", "r"], name="class")
    pw, bw, pr, br = (pd.DataFrame(rng.normal(size=(4, 3)), index=idx, columns=cols) for _ in range(4))
    pr.iloc[1, 2] = np.nan
    lp, lb = pd.Series(rng.uniform(0.9, 1.1, 4), index=idx), pd.Series(rng.uniform(0.9, 1.1, 4), index=idx)
    allocation, selection = bhb_attribution(pw, pr, bw, br, lp, lb)
    pd.testing.assert_frame_equal(allocation, (pw - bw) * br.mul(lb, axis=0), check_exact=True)
    pd.testing.assert_frame_equal(selection, pw * (pr.mul(lp, axis=0) - br.mul(lb, axis=0)), check_exact=True)


def test_bhb_aligns_operands_on_the_union_of_labels():
    pw = frame([[0.6], [0.5]], D[:2], ["a"])
    bw = frame([[0.5, 0.5], [0.4, 0.6]], D[1:3], ["a", "b"])
    returns = frame([[0.01, 0.02]] * 3, D[:3], ["a", "b"])
    allocation, selection = bhb_attribution(
        p_sector_weights=pw, p_sector_returns=returns, b_sector_weights=bw, b_sector_returns=returns,
        portfolio_linking=ones(D[:3]), benchmark_linking=ones(D[:2]))
    assert list(allocation.index) == list(D[:3]) and list(allocation.columns) == ["a", "b"]
    assert allocation.notna().to_numpy().tolist() == [[False, False], [True, False], [False, False]]
    assert allocation.loc[D[1], "a"] == pytest.approx((0.5 - 0.5) * 0.01)
    assert selection.loc[D[0], "a"] == pytest.approx(0.6 * (0.01 - 0.01))


def test_interface():
    assert tiltpick.pd is pd
    args = awkward("plain")
    for fn in (bhb_attribution, calc_tiltpick_attribution):
        for bad in (args[:5], args + (None,)):
            with pytest.raises(TypeError):
                fn(*bad)
    names = ["portfolio_sector_weights", "portfolio_sector_returns", "benchmark_sector_weights",
             "benchmark_sector_returns", "portfolio_linking", "benchmark_linking"]
    by_name = calc_tiltpick_attribution(**dict(zip(names, args)))
    pd.testing.assert_frame_equal(by_name[2], calc_tiltpick_attribution(*args)[2])


@pytest.mark.parametrize("case", ["plain", "linking gaps", "unsorted rows and columns", "integer returns",
                                  "numeric class labels"])
def test_bhb_on_any_labels_is_the_pandas_formula(case):
    pw, pr, bw, br, lp, lb = awkward(case)
    allocation, selection = bhb_attribution(pw, pr, bw, br, lp, lb)
    pd.testing.assert_frame_equal(allocation, (pw - bw) * br.mul(lb, axis=0), check_exact=True)
    pd.testing.assert_frame_equal(selection, pw * (pr.mul(lp, axis=0) - br.mul(lb, axis=0)), check_exact=True)


@pytest.mark.parametrize("position, bad, name", [
    (0, [[0.5]], "p_sector_weights"),
    (3, pd.DataFrame({"a": ["x"]}, index=D[:1]), "b_sector_returns"),
    (4, [1.0], "portfolio_linking"),
    (5, pd.Series(["1"], index=D[:1]), "benchmark_linking"),
])
def test_bhb_refuses_what_is_no_frame_or_series_of_numbers_by_name(position, bad, name):
    args = [frame([[0.5]], D[:1], ["a"]) for _ in range(4)] + [ones(D[:1]), ones(D[:1])]
    args[position] = bad
    with pytest.raises(TypeError, match=f"'{name}'"):
        bhb_attribution(*args)
    with pytest.raises(TypeError, match="'" + ["portfolio_sector_weights", "portfolio_sector_returns",
                                               "benchmark_sector_weights", "benchmark_sector_returns",
                                               "portfolio_linking", "benchmark_linking"][position] + "'"):
        calc_tiltpick_attribution(*args)


def test_missing_values_are_read_as_the_formulas_read_them():
    """A weight missing before the side's first (0) or after it (the last
    carries over), a return missing where the portfolio holds the class (its
    selection term is missing, the sum skips it) and a class the benchmark does
    not hold (weight 0, return missing): answered in silence."""
    d = D[:3]
    pw = frame([[np.nan, 0.4], [0.7, np.nan], [0.6, 0.4]], d, ["a", "b"])
    pr = frame([[0.01, 0.02], [np.nan, 0.03], [0.02, 0.01]], d, ["a", "b"])
    bw = frame([[1.0, 0.0]] * 3, d, ["a", "b"])
    br = frame([[0.005, np.nan], [0.01, np.nan], [-0.01, np.nan]], d, ["a", "b"])
    args = (pw, pr, bw, br, ones(d), ones(d))
    said = data_warnings_of(lambda: calc_tiltpick_attribution(*args))
    allocation, selection, weights = calc_tiltpick_attribution(*args)
    assert said == []
    assert allocation["a"] == pytest.approx(-1 * 0.005 - 0.3 * 0.01 - 0.4 * -0.01)
    assert selection["a"] == pytest.approx(0.6 * (0.02 + 0.01))     # d1's missing return skipped
    assert allocation["b"] == selection["b"] == 0.0                 # every term of b missing
    assert weights["portfolio_weight"].tolist() == pytest.approx([(0 + 0.7 + 0.6) / 3, 0.4])
    for got, want in zip((allocation, selection, weights), literal(*args)):
        pd.testing.assert_frame_equal(pd.DataFrame(got), pd.DataFrame(want))
    daily = bhb_attribution(*args)
    assert data_warnings_of(lambda: bhb_attribution(*args)) == []
    pd.testing.assert_frame_equal(daily[1], pw * (pr - br))
    assert daily[1].isna().to_numpy().tolist() == [[True, True], [True, True], [False, True]]


# An infinite number is no number: each of the six is refused by name, at the
# date and class of the first.
@pytest.mark.parametrize("position", range(6))
def test_an_infinite_number_is_refused_by_name(position):
    args = [frame([[0.5, 0.5]], D[:1], ["a", "b"]) for _ in range(4)] + [ones(D[:1]), ones(D[:1])]
    assert all(data_warnings_of(fn, *args) == [] for fn in (bhb_attribution, calc_tiltpick_attribution))
    args[position] = args[position].astype(float)
    if position < 4:
        args[position].iat[0, 1] = np.inf
        where = "at 2024-03-04, column 'b'"
    else:
        args[position].iat[0] = np.inf
        where = "at 2024-03-04"
    for fn, names in ((bhb_attribution, BHB_NAMES), (calc_tiltpick_attribution, TILTPICK_NAMES)):
        with pytest.raises(ValueError, match=rf"^Argument '{names[position]}' holds an infinite value \(inf\) {where}"):
            fn(*args)


BHB_NAMES = ["p_sector_weights", "p_sector_returns", "b_sector_weights", "b_sector_returns", "portfolio_linking",
             "benchmark_linking"]
TILTPICK_NAMES = ["portfolio_sector_weights", "portfolio_sector_returns", "benchmark_sector_weights",
                  "benchmark_sector_returns", "portfolio_linking", "benchmark_linking"]


def test_boolean_and_nullable_numbers_run_as_float64():
    pw, pr, bw, br, lp, lb = awkward("plain")
    flags = (pw.fillna(0) > 0.3)
    want = calc_tiltpick_attribution(flags.astype(float), pr, bw, br, lp, lb)
    got = calc_tiltpick_attribution(flags, pr.astype("Float64"), bw, br, lp.astype("Float64"), lb)
    for g, w in zip(got, want):
        pd.testing.assert_frame_equal(pd.DataFrame(g), pd.DataFrame(w), rtol=1e-13)


def test_repeated_linking_dates_that_must_be_aligned_are_refused_by_name():
    pw, pr, bw, br, lp, lb = awkward("plain")
    repeated = pd.concat([lb, lb.iloc[:1]])
    with pytest.raises(ValueError, match="'benchmark_linking' has repeated dates"):
        bhb_attribution(pw, pr, bw, br, lp, repeated)
    with pytest.raises(ValueError, match="'benchmark_linking' has repeated dates"):
        calc_tiltpick_attribution(pw, pr, bw, br, lp, repeated)
