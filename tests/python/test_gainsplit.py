import copy
import math

import numpy as np
import pandas as pd
import pytest

from helpers import data_warning, holding_series
import lumeport
from norvane.analysis import benchmark, classification, fundview, gainsplit
from norvane.analysis.brinson import brinson
from norvane.analysis.linking import linking_coef
from norvane.const import AssetType, BenchmarkType
from norvane.exceptions import AnalysisError

D = pd.Timestamp
NAN = float("nan")
INF = float("inf")
STOCK, BOND, CASH, FUND = (AssetType.chinese(t) for t in (AssetType.STOCK, AssetType.BOND, AssetType.CASH,
                                                         AssetType.FUND))
NON_BOND = {AssetType.chinese(t) for t in AssetType.members() if t != AssetType.BOND}
# Passed out of order: the benchmark frames keep the order they are given.
DATES = pd.DatetimeIndex(["2024-01-04", "2024-01-02", "2024-01-03"], name="date")
HOLDING = {"S1": [0.01, 0.02, 0.03], "S2": [-0.01, 0.04, 0.0], "ZVB001.INDX": [0.001, 0.002, 0.003],
           "190010.IB": [0.005, 0.006, 0.007]}
YIELD = [0.0001, 0.0002, 0.0003]


def leaf_values(tree):
    """{factor: value} over the whole tree."""
    out = {}

    def walk(node):
        out[node["factor"]] = node["value"]
        for child in node["children"] or []:
            walk(child)
    for root in tree:
        walk(root)
    return out


def assert_identities(tree, tol=1e-12):
    """Every inner node's value is the sum of its children's."""
    def walk(node):
        assert list(node) == ["factor", "value", "children"]
        if node["children"] is None:
            return
        assert node["value"] == pytest.approx(sum(c["value"] for c in node["children"]), abs=tol), node["factor"]
        for child in node["children"]:
            walk(child)
    assert len(tree) == 1
    walk(tree[0])


# ---- benchmark categories --------------------------------------------------------------

@pytest.fixture
def services(monkeypatch):
    """Holding and yield returns by id, on the dates asked (as they come), with the calls made."""
    calls = []

    def holding(order_book_id, dates):
        calls.append(("holding", order_book_id))
        return pd.Series(HOLDING[order_book_id], index=dates, name="return")

    def yields(detail, dates):
        calls.append(("yield", detail))
        return pd.Series(YIELD, index=dates, name="return")
    monkeypatch.setattr(gainsplit, "get_index_holding_return", holding)
    monkeypatch.setattr(gainsplit, "get_yield_daily_returns", yields)
    return calls


def mix(*parts):
    return [sum(s * r for s, r in zip(shares, day)) / sum(shares) for shares, day in
            [([s for s, _ in parts], day) for day in zip(*(HOLDING[i] for _, i in parts))]]


@pytest.mark.parametrize("kind, detail, expected", [
    pytest.param(BenchmarkType.INDEX, "S1", {STOCK: (1.0, HOLDING["S1"])}, id="stock index"),
    pytest.param(BenchmarkType.INDEX, "ZVB001.INDX", {BOND: (1.0, HOLDING["ZVB001.INDX"])}, id="bond index"),
    pytest.param(BenchmarkType.INDEX, "190010.IB", {BOND: (1.0, HOLDING["190010.IB"])},
                 id="a single bond is a bond index of its own"),
    pytest.param(BenchmarkType.YIELD_RATE, "YIELD1Y", {BOND: (1.0, YIELD)}, id="yield rate"),
    pytest.param(BenchmarkType.MIXED_INDEX, {"S1": 0.6, "ZVB001.INDX": 0.4},
                 {STOCK: (0.6, HOLDING["S1"]), BOND: (0.4, HOLDING["ZVB001.INDX"])}, id="mixed stock and bond"),
    pytest.param(BenchmarkType.MIXED_INDEX, {"S1": 0.3, "ZVB001.INDX": 0.4, "S2": 0.3},
                 {STOCK: (0.6, mix((0.3, "S1"), (0.3, "S2"))), BOND: (0.4, HOLDING["ZVB001.INDX"])},
                 id="two stock indexes share a category"),
    pytest.param(BenchmarkType.MIXED_INDEX, {"S1": 1.0}, {STOCK: (1.0, HOLDING["S1"])}, id="mixed, stocks only"),
    pytest.param(BenchmarkType.CASH, 0.0001, {CASH: (1.0, [0.0] * 3)}, id="cash: no category return"),
])
def test_benchmark_categories(services, kind, detail, expected):
    weights, returns = gainsplit.get_benchmark_category_weight_and_rtn(kind, detail, DATES)
    assert weights is not returns
    has_bond = BOND in expected
    for frame in (weights, returns):
        assert frame.index.equals(DATES)
        assert (frame.dtypes == "float64").all()
        assert set(frame.columns) == NON_BOND | ({BOND} if has_bond else set())
        assert not has_bond or frame.columns[-1] == BOND  # appended when first written
    for label in weights.columns:
        weight, rets = expected.get(label, (0.0, [0.0] * 3))
        assert weights[label].tolist() == [weight] * 3, label
        np.testing.assert_allclose(returns[label], rets, rtol=1e-15, err_msg=label)


def test_a_mixed_category_whose_shares_sum_to_zero_earns_nothing(services):
    weights, returns = gainsplit.get_benchmark_category_weight_and_rtn(
        BenchmarkType.MIXED_INDEX, {"S1": 0.5, "S2": -0.5, "ZVB001.INDX": 1.0}, DATES)
    assert weights[STOCK].tolist() == [0.0] * 3
    assert returns[STOCK].tolist() == [0.0] * 3


@pytest.mark.parametrize("kind, error, arg", [
    ("indx", NotImplementedError, "indx"),
    (None, NotImplementedError, None),
    (1, TypeError, "benchmark_type"),
    (type("Text", (str,), {})("index"), TypeError, "benchmark_type"),
])
def test_unsupported_benchmark_types(services, kind, error, arg):
    with pytest.raises(error) as info:
        gainsplit.get_benchmark_category_weight_and_rtn(kind, "S1", DATES)
    if error is NotImplementedError:
        assert info.value.args == (arg,)
    else:
        assert arg in str(info.value) and "str" in str(info.value)
    assert services == []


def test_the_module_frame():
    names = [n for n in vars(gainsplit) if not n.startswith("__")]
    assert names == ["Union", "pd", "np", "linking_coef", "AssetType", "BenchmarkType", "classify_by_asset_type",
                     "get_index_holding_return", "get_yield_daily_returns", "maybe_bond_index", "bhb_attribution",
                     "NaN", "get_benchmark_category_weight_and_rtn", "gainsplit_by_category_of_assets",
                     "_returns_decomposition_by_categories_of_assets"]
    assert isinstance(gainsplit.NaN, float) and math.isnan(gainsplit.NaN)
    assert [n for n in vars(brinson) if not n.startswith("__")] == ["pd", "linking_coef", "bhb_attribution",
                                                                   "brinson_attribution"]
    for label in ("配置收益", "选股收益", "配置风险", "选股风险"):
        assert label in brinson.brinson_attribution.__doc__


# ---- the category return tree ----------------------------------------------------------

ONE = pd.DatetimeIndex(["2024-01-02"])


def cats(rows, dates=ONE, columns=("A", "B")):
    return pd.DataFrame(rows, index=dates, columns=list(columns), dtype=float)


def worked(leverage):
    """One date, linking 1: portfolio 0.6/0.4 earning 2%/1%, benchmark 0.5/0.5 earning 1%/2%."""
    args = (cats([[0.6, 0.4]]), cats([[0.02, 0.01]]), cats([[0.5, 0.5]]), cats([[0.01, 0.02]]),
            pd.Series([0.016], index=ONE), pd.Series([0.015], index=ONE), leverage)
    return gainsplit._returns_decomposition_by_categories_of_assets(*args)


@pytest.mark.parametrize("leverage, expected", [
    pytest.param(None, {"总收益": 0.016, "交易收益": 0.0, "杠杆收益": 0.0, "持仓收益": 0.016, "超额收益": 0.001,
                        "A配置收益": 0.001, "A选择收益": 0.006, "A收益": 0.007, "B配置收益": -0.002,
                        "B选择收益": -0.004, "B收益": -0.006, "基准持仓收益": 0.015, "基准收益": 0.015,
                        "穿透效应": 0.0}, id="no leverage"),
    pytest.param(0, None, id="0 means no leverage"),
    pytest.param(2, {"总收益": 0.016, "交易收益": 0.0, "杠杆收益": 0.008, "持仓收益": 0.008, "超额收益": -0.007,
                     "A配置收益": -0.002, "A选择收益": 0.003, "B配置收益": -0.006, "B选择收益": -0.002,
                     "基准持仓收益": 0.015}, id="leverage 2 halves the weights"),
    pytest.param(INF, {"杠杆收益": 0.016, "持仓收益": 0.0, "交易收益": 0.0}, id="infinite leverage"),
])
def test_worked_example(leverage, expected):
    tree = worked(leverage)
    values = leaf_values(tree)
    if expected is None:
        expected = leaf_values(worked(None))
    for factor, value in expected.items():
        assert values[factor] == pytest.approx(value, abs=1e-15), factor
    assert_identities(tree)
    assert [n["factor"] for n in tree[0]["children"]] == ["交易收益", "杠杆收益", "持仓收益"]
    holding = tree[0]["children"][2]["children"]
    assert [n["factor"] for n in holding] == ["超额收益", "基准持仓收益"]
    assert [n["factor"] for n in holding[0]["children"]] == ["A收益", "B收益"]
    assert [n["factor"] for n in holding[1]["children"]] == ["基准收益", "穿透效应"]


def several_days(seed=11, n=6):
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2024-01-02", periods=n)
    columns = ["债券", "股票", "现金"]
    pw = cats(rng.uniform(0.1, 0.5, (n, 3)), dates, columns)
    pr = cats(rng.normal(0.001, 0.01, (n, 3)), dates, columns)
    bw = cats(rng.uniform(0.1, 0.5, (n, 3)), dates, columns)
    br = cats(rng.normal(0.001, 0.01, (n, 3)), dates, columns)
    rp = pd.Series(rng.normal(0.001, 0.01, n), index=dates)
    rb = pd.Series(rng.normal(0.001, 0.01, n), index=dates)
    return pw, pr, bw, br, rp, rb


@pytest.mark.parametrize("leverage", [None, 0, 1.7, "series"])
def test_the_tree_adds_up_over_several_days(leverage):
    pw, pr, bw, br, rp, rb = several_days()
    if leverage == "series":
        leverage = pd.Series([1.5, 0.0, NAN, INF, 2.0, 1.2], index=rp.index)
    given = (pw, pr, bw, br, rp, rb, leverage)
    kept = copy.deepcopy(given)
    tree = gainsplit._returns_decomposition_by_categories_of_assets(*given)
    for now, before in zip(given, kept):
        assert now is before or now.equals(before)
    assert_identities(tree)
    values = leaf_values(tree)
    l_p = linking_coef(rp, rp * 0)
    assert values["总收益"] == pytest.approx((rp + 1).prod() - 1, abs=1e-14)
    assert values["基准收益"] == pytest.approx((rb + 1).prod() - 1, abs=1e-14)
    # The benchmark side is never scaled.
    assert values["基准持仓收益"] == pytest.approx(((bw * br).sum(axis=1) * linking_coef(rb, rb * 0)).sum(), abs=1e-15)
    if isinstance(leverage, pd.Series):
        # Ratio 0 and a missing ratio keep the weights; infinity moves the whole day into leverage.
        m = pd.Series([1 / 1.5, 1.0, 1.0, 0.0, 0.5, 1 / 1.2], index=rp.index)
        h_p = (pw.mul(m, axis=0) * pr).sum(axis=1)
        assert values["持仓收益"] == pytest.approx((h_p * l_p).sum(), abs=1e-15)
        assert values["杠杆收益"] == pytest.approx((rp * (1 - m) * l_p).sum(), abs=1e-15)


def test_partly_classified_holdings_leave_the_rest_to_trading():
    tree = gainsplit._returns_decomposition_by_categories_of_assets(
        cats([[0.6]], columns="A"), cats([[0.01]], columns="A"), cats([[1.0]], columns="A"),
        cats([[0.01]], columns="A"), pd.Series([0.02], index=ONE), pd.Series([0.01], index=ONE), None)
    values = leaf_values(tree)
    assert values["持仓收益"] == pytest.approx(0.006)
    assert values["交易收益"] == pytest.approx(0.014)


def test_no_categories_and_categories_nobody_holds():
    empty = pd.DataFrame(index=ONE, dtype=float)
    r = pd.Series([0.01], index=ONE)
    tree = gainsplit._returns_decomposition_by_categories_of_assets(empty, empty, empty, empty, r, r, None)
    excess = tree[0]["children"][2]["children"][0]
    assert excess == {"factor": "超额收益", "value": 0, "children": []}
    assert_identities(tree)

    zero = cats([[0.0]], columns="A")
    tree = gainsplit._returns_decomposition_by_categories_of_assets(zero, cats([[0.03]], columns="A"), zero,
                                                                    cats([[0.02]], columns="A"), r, r, None)
    node = tree[0]["children"][2]["children"][0]["children"][0]
    assert node == {"factor": "A收益", "value": 0.0, "children": [
        {"factor": "A配置收益", "value": 0.0, "children": None},
        {"factor": "A选择收益", "value": 0.0, "children": None}]}


def test_a_missing_return_propagates_into_linked_sums_and_is_skipped_in_category_sums():
    pw, pr, bw, br, rp, rb = several_days()
    pr.iloc[2, 0] = NAN
    rp.iloc[3] = NAN
    values = leaf_values(gainsplit._returns_decomposition_by_categories_of_assets(pw, pr, bw, br, rp, rb, None))
    assert math.isnan(values["总收益"]) and math.isnan(values["交易收益"]) and math.isnan(values["杠杆收益"])
    # The missing category return drops out of the holding return and of its category's sums.
    assert all(math.isfinite(values[k]) for k in ("持仓收益", "债券配置收益", "债券选择收益", "基准持仓收益"))


@pytest.mark.parametrize("change, error, text", [
    pytest.param(lambda a: a.update(rp=pd.Series([-0.6, -0.6, 0.1, 0.1, 0.1, -3.0], index=a["rp"].index)),
                 AnalysisError, "组合日收益率小于负1, 无法分析", id="portfolio growth below zero"),
    pytest.param(lambda a: a.update(bw=a["bw"].iloc[:-1]), ValueError, "category frames", id="frames on other dates"),
    pytest.param(lambda a: a.update(rb=a["rb"].iloc[1:]), ValueError, "b_daily_returns", id="returns on other dates"),
    pytest.param(lambda a: a.update(leverage=pd.Series(2.0, index=a["rp"].index[:-1])), ValueError,
                 "leverage_ratio", id="a leverage series missing a date"),
    pytest.param(lambda a: a.update(leverage=NAN), ValueError, "leverage_ratio", id="a missing leverage number"),
    pytest.param(lambda a: a.update(leverage=[2.0]), TypeError, "leverage_ratio", id="a leverage list"),
    # Linked and split by entries that read nothing again: refused here, under the helper's own names.
    pytest.param(lambda a: a["rp"].update(pd.Series([np.inf], index=a["rp"].index[3:4])), ValueError,
                 r"^Argument 'p_daily_returns' holds an infinite value \(inf\)", id="an infinite fund return"),
    pytest.param(lambda a: a["br"].iloc.__setitem__((3, 0), -np.inf), ValueError,
                 r"^Argument 'b_category_returns' holds an infinite value \(-inf\)", id="an infinite class return"),
])
def test_bad_input(change, error, text):
    pw, pr, bw, br, rp, rb = several_days()
    args = dict(pw=pw, pr=pr, bw=bw, br=br, rp=rp, rb=rb, leverage=None)
    change(args)
    with pytest.raises(error, match=text):
        gainsplit._returns_decomposition_by_categories_of_assets(*args.values())


def test_returns_in_another_order_are_matched_by_date():
    pw, pr, bw, br, rp, rb = several_days()
    expected = gainsplit._returns_decomposition_by_categories_of_assets(pw, pr, bw, br, rp, rb, 2.0)
    shuffled = gainsplit._returns_decomposition_by_categories_of_assets(pw, pr, bw, br, rp[::-1], rb[::-1], 2.0)
    assert leaf_values(shuffled) == pytest.approx(leaf_values(expected), abs=1e-15)


# ---- the entry ---------------------------------------------------------------------------

E = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04"], name="date")


@pytest.fixture
def portfolio():
    """Stocks and bonds on three dates; the bond is not held on the middle date."""
    w = holding_series([(d, "S", AssetType.STOCK, 0.5) for d in E] +
                 [(d, "B", AssetType.BOND, 0.4) for d in E if d != E[1]])
    r = holding_series([(d, "S", AssetType.STOCK, 0.01 * (i + 1)) for i, d in enumerate(E)] +
                 [(d, "B", AssetType.BOND, 0.001) for d in E if d != E[1]])
    rp = pd.Series([0.006, 0.011, 0.016], index=E)
    rb = pd.Series([0.01, 0.02, 0.03], index=E)
    return w, r, rp, rb


@pytest.fixture
def tree_inputs(monkeypatch):
    """Records what reaches the tree, and still builds it."""
    seen = []
    tree = gainsplit._returns_decomposition_by_categories_of_assets

    def record(*args):
        seen.append(args)
        return tree(*args)
    monkeypatch.setattr(gainsplit, "_returns_decomposition_by_categories_of_assets", record)
    return seen


def test_the_entry_aligns_both_sides_on_sorted_categories_and_dates(services, portfolio, tree_inputs):
    w, r, rp, rb = portfolio
    before = [x.copy() for x in portfolio]
    tree = gainsplit.gainsplit_by_category_of_assets(w, r, BenchmarkType.INDEX, "S1", rp, rb, E[::-1])
    (pw, pr, bw, br, p_returns, b_returns, leverage), = tree_inputs
    assert p_returns is rp and b_returns is rb and leverage is None
    assert list(pw.columns) == sorted(NON_BOND | {BOND})
    for frame in (pw, pr, bw, br):
        assert frame.index.equals(E) and frame.columns.equals(pw.columns)
    assert pw[BOND].tolist() == [0.4, 0.0, 0.4] and pw[STOCK].tolist() == [0.5] * 3
    assert bw[BOND].tolist() == [0.0] * 3 and br[BOND].tolist() == [0.0] * 3
    # The benchmark is asked on the dates in order (the service here answers by position).
    assert bw[STOCK].tolist() == [1.0] * 3 and br[STOCK].tolist() == HOLDING["S1"]
    assert (pw.drop(columns=[BOND, STOCK]) == 0).all().all() and (bw.drop(columns=[STOCK]) == 0).all().all()
    assert_identities(tree)
    for given, kept in zip(portfolio, before):
        pd.testing.assert_series_equal(given, kept)


@pytest.mark.parametrize("kind, detail", [(BenchmarkType.MIXED_INDEX, {"S1": 0.6, "ZVB001.INDX": 0.4}),
                                          (BenchmarkType.CASH, 0.0001)])
def test_the_entry_takes_a_mapping_or_a_number_as_detail_and_passes_leverage_on(services, portfolio, tree_inputs, kind,
                                                                                  detail):
    w, r, rp, rb = portfolio
    leverage = pd.Series(2.0, index=E)
    tree = gainsplit.gainsplit_by_category_of_assets(w, r, kind, detail, rp, rb, E, leverage_ratio=leverage)
    assert tree_inputs[0][-1] is leverage
    values = leaf_values(tree)
    if kind == BenchmarkType.CASH:
        # The cash benchmark's return shows wholly as look-through.
        assert values["基准持仓收益"] == 0.0
        assert values["穿透效应"] == pytest.approx(-values["基准收益"])
    assert_identities(tree)


def test_a_portfolio_without_bonds_against_a_bond_index(services, portfolio, tree_inputs):
    w, r, rp, rb = portfolio
    stocks = [x.xs(AssetType.STOCK, level="asset_type", drop_level=False) for x in (w, r)]
    gainsplit.gainsplit_by_category_of_assets(*stocks, BenchmarkType.INDEX, "ZVB001.INDX", rp, rb, E)
    pw, pr, bw, *_ = tree_inputs[0]
    assert pw[BOND].tolist() == [0.0] * 3 and pr[BOND].tolist() == [0.0] * 3 and bw[BOND].tolist() == [1.0] * 3


def test_the_entry_refuses_a_bad_type_before_classifying(services, portfolio, monkeypatch):
    classified = []
    monkeypatch.setattr(gainsplit, "classify_by_asset_type", lambda *a: classified.append(a))
    with pytest.raises(TypeError, match="b_type"):
        gainsplit.gainsplit_by_category_of_assets(*portfolio[:2], 3, "S1", *portfolio[2:], E)
    assert classified == [] and services == []


def test_holdings_on_dates_alone_are_refused_in_the_entrys_words(services, portfolio):
    # The check of the returns' scale meets them first and must let the entry refuse them.
    w, r, rp, rb = portfolio
    on_dates = [x.groupby(level="date").sum() for x in (w, r)]
    with pytest.raises(TypeError, match="'shift_daily_weights' must be a pandas Series on the levels"):
        gainsplit.gainsplit_by_category_of_assets(*on_dates, BenchmarkType.INDEX, "S1", rp, rb, E)


def test_an_unsupported_type_fails_before_classifying(services, portfolio, monkeypatch):
    classified = []
    real = gainsplit.classify_by_asset_type
    monkeypatch.setattr(gainsplit, "classify_by_asset_type", lambda *a: classified.append(a) or real(*a))
    with pytest.raises(NotImplementedError):
        gainsplit.gainsplit_by_category_of_assets(*portfolio[:2], "nothing", "S1", *portfolio[2:], E)
    assert classified == []


@pytest.mark.parametrize("call", [
    lambda a: gainsplit.gainsplit_by_category_of_assets(*a[:6]),
    lambda a: gainsplit.gainsplit_by_category_of_assets(*a, None, None),
    lambda a: gainsplit.gainsplit_by_category_of_assets(*a, leverage=None),
    lambda a: gainsplit._returns_decomposition_by_categories_of_assets(*a[:6]),
])
def test_arity(call):
    with pytest.raises(TypeError):
        call([None] * 7)


# ---- the sample market -------------------------------------------------------------------------

STOCKS = ["000002.XSHE", "600000.XSHG", "000010.XSHE"]
BONDS = ["180004.IB", "190010.IB", "200006.IB"]
HELD = [(o, AssetType.STOCK) for o in STOCKS] + [(o, AssetType.BOND) for o in BONDS] + [
    ("510901.XSHG", AssetType.FUND), ("009001", AssetType.PUBLIC_FUND), ("CASH", AssetType.CASH)]
SAMPLE_BENCHMARK = {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}


def sample_weights(days, seed=3):
    """Weights of every kind moving daily; together they weigh a little under 1."""
    rng = np.random.default_rng(seed)
    rows = [(d, oid, kind, w) for d in days for (oid, kind), w in zip(HELD, rng.dirichlet(np.ones(len(HELD))) * 0.98)]
    return holding_series(rows)


@pytest.fixture(scope="module")
def sample_run(sample_store):
    with lumeport.using(sample_store):
        days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-07-03", "2023-09-28"))
        info = {"type": BenchmarkType.MIXED_INDEX, "detail": SAMPLE_BENCHMARK}
        # 000010.XSHE is no instrument of the sample market: no price, no industry, and said so.
        with data_warning("no close prices for '000010.XSHE' on 64 dates from 2023-07-04 to 2023-10-09; their returns "
                          "are 0.0 there"):
            view = fundview.Fundview(sample_weights(days), info)
        tree = gainsplit.gainsplit_by_category_of_assets(
            view.shifted_asset_weight, view.asset_holding_return, BenchmarkType.MIXED_INDEX, SAMPLE_BENCHMARK,
            view.portfolio_daily_return, view.benchmark_daily_return, view.dates)
        # The benchmark's own constituents, held and classified like a portfolio.
        b_view = fundview.Fundview(benchmark.get_benchmark_weights(BenchmarkType.MIXED_INDEX, SAMPLE_BENCHMARK, days),
                                   info)
        with data_warning("no sws industry for '000010.XSHE'"):
            p_industry = classification.classify_by_industry(view.shifted_asset_weight, view.asset_holding_return,
                                                              view.dates, "sws")
        b_industry = classification.classify_by_industry(b_view.shifted_asset_weight, b_view.asset_holding_return,
                                                          b_view.dates, "sws")
        result = brinson.brinson_attribution(*p_industry, *b_industry)
        yield view, b_view, tree, result


def linked(returns):
    return (returns * linking_coef(returns, returns * 0)).sum()


def test_sample_market_category_tree(sample_run):
    view, b_view, tree, _ = sample_run
    assert_identities(tree, tol=1e-12)
    values = leaf_values(tree)
    assert values["总收益"] == pytest.approx((view.portfolio_daily_return + 1).prod() - 1, abs=1e-12)
    assert values["基准收益"] == pytest.approx((view.benchmark_daily_return + 1).prod() - 1, abs=1e-12)
    # Every kind earning a return shows a selection; cash earns nothing against nothing.
    assert values[CASH + "收益"] == 0.0
    for label in (STOCK, BOND, FUND, AssetType.chinese(AssetType.PUBLIC_FUND)):
        assert values[label + "选择收益"] != 0.0, label
    # The weights are the whole portfolio, returns included: trading is nil.
    assert values["交易收益"] == pytest.approx(0.0, abs=1e-12)
    assert values["穿透效应"] == pytest.approx(linked_benchmark_holding(view) - values["基准收益"], abs=1e-12)


def linked_benchmark_holding(view):
    b = view.benchmark_daily_return
    return (view.benchmark_holding_return * linking_coef(b, b * 0)).sum()


def test_sample_market_industry_brinson(sample_run):
    view, b_view, _, result = sample_run
    assert list(result) == ["allocation", "selection", "p_industry_weight", "b_industry_weight",
                            "allocation_risk", "selection_risk"]
    assert len(result["allocation"]) > 5
    active = result["allocation"].sum() + result["selection"].sum()
    assert active == pytest.approx(linked(view.portfolio_daily_return) - linked(b_view.portfolio_daily_return),
                                   abs=1e-10)
    # The benchmark's constituents, held as a portfolio, earn the benchmark's holding return.
    np.testing.assert_allclose(b_view.portfolio_daily_return, view.benchmark_holding_return, atol=1e-14)


def test_an_empty_portfolio_trails_its_benchmark_by_the_benchmarks_holding_return(services):
    nothing = holding_series([])
    rp, rb = pd.Series(0.0, index=E), pd.Series(0.01, index=E)
    # Holding nothing is told, each date of the period as without holdings.
    with data_warning(r"^gainsplit_by_category_of_assets: argument 'shift_daily_weights': no holdings on "):
        tree = gainsplit.gainsplit_by_category_of_assets(nothing, nothing, BenchmarkType.INDEX, "S1", rp, rb, E)
    values = leaf_values(tree)
    assert values["持仓收益"] == 0.0
    assert values["超额收益"] == pytest.approx(-values["基准持仓收益"], abs=1e-15)
    assert_identities(tree)


def test_the_benchmark_categories_called_alone_tell_their_own_names(sample_market):
    # A benchmark without data is told under the entry the caller called, not a getter inside it.
    dates = pd.DatetimeIndex(["2024-01-03", "2024-01-04"])
    with data_warning("^get_benchmark_category_weight_and_rtn: argument 'benchmark_detail': no offered rates for "
                      "'SHIBOR9Y' on 2024-01-03, 2024-01-04"):
        gainsplit.get_benchmark_category_weight_and_rtn("yield_rate", "SHIBOR9Y", dates)
