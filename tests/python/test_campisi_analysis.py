import json
import functools
import sys
from types import SimpleNamespace, TracebackType

import numpy as np
import pandas as pd
import pytest

from helpers import holding_series
import lumeport
from norvane.analysis import linking
from norvane.analysis.campisi import analysis, benchstore, campisi
from norvane.analysis.context import analysis_context
from norvane.const import AssetType, BenchmarkType
from norvane.exceptions import AnalysisError, DataWarning, InvalidInput

D = pd.Timestamp
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
ALL_TERMS = TERMS + ["total", "residual"]
RATING_KEYS = ["implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return"]
SECTOR_KEYS = ["sector_modified_duration", "sector_weight", "sector_spread_return"]
KEYS = ["terms"] + RATING_KEYS + SECTOR_KEYS
SPREAD = ["portfolio_modified_duration", "benchmark_modified_duration", "active_modified_duration",
          "spread_return", "allocation_return", "selection_return"]
INDEX_NAMES = ["date", "order_book_id", "asset_type"]
BOND, CASH, STOCK = AssetType.BOND, AssetType.CASH, AssetType.STOCK

# ---- a small hand-made market of bonds, read by stand-ins of the Campisi model ----

# Per bond: a daily value of each term (income = coupon + premium, curve = shift +
# twist), its implied rating, bond type and modified duration.
BONDS = {
    "A.IB": dict(coupon=0.0002, premium=-0.00005, shift=0.0003, twist=-0.0001, spread=0.0001,
                 rating="AAA", sector="国债", md=3.0),
    "B.IB": dict(coupon=0.0003, premium=0.00002, shift=-0.0002, twist=0.00005, spread=-0.0002,
                 rating="AA", sector="企业债", md=5.0),
    "C.IB": dict(coupon=0.0004, premium=0.0, shift=0.0001, twist=0.0, spread=0.0003,
                 rating="other", sector="其他", md=1.0),
}


def bond_terms(weights, dates):
    """Terms and buckets of the held weights: row i of `weights` earns on dates[i]."""
    w = weights.fillna(0.0).to_numpy()
    ids = list(weights.columns)

    def per_bond(field):
        return np.array([BONDS[b][field] for b in ids])
    t = {"coupon_return": w @ per_bond("coupon"), "premium_discount_return": w @ per_bond("premium"),
         "shift_return": w @ per_bond("shift"), "twist_return": w @ per_bond("twist"),
         "spread_return": w @ per_bond("spread")}
    t["income_return"] = t["coupon_return"] + t["premium_discount_return"]
    t["yield_curve_return"] = t["shift_return"] + t["twist_return"]
    terms = pd.DataFrame({c: t[c] for c in TERMS}, index=dates)
    buckets = {}
    for kind, field in (("implied_rate", "rating"), ("sector", "sector")):
        labels = sorted({BONDS[b][field] for b in ids})
        weight = pd.DataFrame({lab: w[:, [BONDS[b][field] == lab for b in ids]].sum(axis=1) for lab in labels},
                              index=dates)

        def avg(value):
            num = pd.DataFrame({lab: (w * np.array([BONDS[b][value] if BONDS[b][field] == lab else 0.0
                                                     for b in ids])).sum(axis=1) for lab in labels}, index=dates)
            return (num / weight).where(weight != 0, 0.0)
        buckets[kind + "_modified_duration"] = avg("md")
        buckets[kind + "_weight"] = weight
        buckets[kind + "_spread_return"] = avg("spread")
    return terms, {k: buckets[k] for k in RATING_KEYS + SECTOR_KEYS}


def holding_return_of(weights):
    """The holding return these terms explain exactly but for a fixed residual per bond."""
    return weights.fillna(0.0).to_numpy() @ np.array([sum(v for k, v in BONDS[b].items()
                                                         if k in ("coupon", "premium", "shift", "twist", "spread"))
                                                     + 0.00001 for b in weights.columns])


# Bond indexes of the stand-in benchstore: constant constituent weights.
INDEXES = {"ZVB001.INDX": {"A.IB": 0.5, "B.IB": 0.5}, "ZVB002.INDX": {"B.IB": 0.25, "C.IB": 0.75},
           "C.IB": {"C.IB": 1.0}}


@pytest.fixture
def model(monkeypatch):
    """Stand-ins for the Campisi model's portfolio terms and the benchmark side's
    outside calls, each recording its calls."""
    calls = SimpleNamespace(portfolio=[], index_terms=[], index_returns=[], gainsplit=[], returned={})

    def calc_portfolio_attribution_terms(weights, last_return_date=None):
        calls.portfolio.append((weights.copy(), last_return_date))
        dates = pd.DatetimeIndex(list(weights.index[1:]) + [pd.Timestamp(last_return_date)], name="date")
        return bond_terms(weights, dates)

    def get_index_attribution_terms(benchmark_type, order_book_id, dates):
        calls.index_terms.append((benchmark_type, order_book_id))
        w = pd.DataFrame(INDEXES[order_book_id], index=pd.DatetimeIndex(dates).rename(None))
        terms, buckets = bond_terms(w, pd.DatetimeIndex(dates).rename(None))
        out = {"terms": terms, **buckets}
        calls.returned[order_book_id] = out
        return out

    def get_index_holding_return(order_book_id, dates):
        calls.index_returns.append(order_book_id)
        w = pd.DataFrame(INDEXES[order_book_id], index=dates)
        return pd.Series(holding_return_of(w), index=dates, name="return")

    def gainsplit_by_category_of_assets(*args, leverage_ratio=None):
        calls.gainsplit.append((args, leverage_ratio))
        return [{"factor": "总收益", "value": 0.0, "children": []}]

    for name, fn in (("calc_portfolio_attribution_terms", calc_portfolio_attribution_terms),
                     ("get_index_attribution_terms", get_index_attribution_terms),
                     ("get_index_holding_return", get_index_holding_return),
                     ("gainsplit_by_category_of_assets", gainsplit_by_category_of_assets),
                     ("maybe_bond_index", lambda oid: oid.startswith("ZVB") and oid.endswith(".INDX")),
                     ("maybe_bond", lambda oid: oid.endswith(".IB"))):
        monkeypatch.setattr(analysis, name, fn)
    return calls


# ---- a portfolio as the Fundview gives it ----

DATES = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")
HOLD = pd.DatetimeIndex(["2024-01-02"]).append(DATES)


# A HoldingSeries named weight from (date, id, type, value) rows.
holdings = functools.partial(holding_series, name="weight")


def bond_rows(day, weights, cash=0.0):
    rows = [(day, b, BOND, w) for b, w in weights.items() if w]
    return rows + ([(day, "CNY", CASH, cash)] if cash else [])


def view(raw, benchmark=(BenchmarkType.INDEX, "ZVB001.INDX"), leverage=None, dates=DATES, b_returns=None,
         p_returns=None, b_holding=None):
    """What the analysis reads of a Fundview, built from raw weights whose bond
    returns are those the stand-in terms explain."""
    shifted = []
    for (d, o, t), w in raw.items():
        pos = dates.searchsorted(d, side="right")
        if pos < len(dates):
            shifted.append((dates[pos], o, t, w))
    shifted = holdings(shifted)
    rets = [BONDS[o] and sum(BONDS[o][k] for k in ("coupon", "premium", "shift", "twist", "spread")) + 0.00001
            if t == BOND else 0.0 for (_, o, t) in shifted.index]
    asset_return = pd.Series(rets, index=shifted.index, name="return")
    ratio = 1.0 if leverage is None or isinstance(leverage, pd.Series) else leverage
    by_date = (shifted * asset_return).groupby(level="date").sum().reindex(dates)
    if isinstance(leverage, pd.Series):
        no_leverage = by_date / pd.Series(leverage.to_numpy(), index=dates)
    else:
        no_leverage = by_date / ratio
    rp = p_returns if p_returns is not None else by_date.fillna(0.0).rename(None)
    kind, detail = benchmark
    if b_holding is None:
        b_holding = pd.Series(0.0002, index=dates, name="return")
    return SimpleNamespace(
        shifted_asset_weight=shifted, asset_holding_return=asset_return, asset_weight=raw,
        dates=dates.copy(), portfolio_daily_return=rp,
        benchmark_daily_return=b_returns if b_returns is not None else pd.Series(0.0003, index=dates),
        shifted_leverage_ratio=leverage, benchmark_type=kind, benchmark_detail=detail,
        benchmark_holding_return=b_holding, portfolio_holding_return_no_leverage=no_leverage)


@pytest.fixture
def raw():
    return holdings(bond_rows("2024-01-02", {"A.IB": 0.6, "B.IB": 0.3}, cash=0.1)
                    + bond_rows("2024-01-03", {"A.IB": 0.5, "B.IB": 0.4}, cash=0.1)
                    + bond_rows("2024-01-04", {"B.IB": 0.9}, cash=0.1)
                    + bond_rows("2024-01-05", {"C.IB": 1.0}))


def run(pp):
    with analysis_context.do(7, "test"):
        return analysis._bond_campisi_analysis(pp)


def linked(returns):
    returns = pd.Series(returns, dtype=float)
    return float((returns * linking.linking_coef(returns, returns * 0.0)).sum())


def nodes(tree):
    out = {tree["factor"]: tree}
    for child in tree["children"] or []:
        out.update(nodes(child))
    return out


# ---- zero terms ----

@pytest.mark.parametrize("dates", [DATES, pd.DatetimeIndex([], name="date")])
def test_zero_terms(dates):
    z = analysis.get_empty_attribution_terms(dates)
    assert list(z) == KEYS
    assert z["terms"].columns.tolist() == ALL_TERMS
    for key in RATING_KEYS:
        assert z[key].columns.tolist() == ["A"]
    for key in SECTOR_KEYS:
        assert z[key].columns.tolist() == ["国债"]
    for frame in z.values():
        assert frame.index.equals(dates) and frame.index.name == "date"
        assert (frame.dtypes == np.int64).all() and (frame.to_numpy() == 0).all()
    # Frames of their own, and new ones on every call.
    z["terms"].iloc[:, :] = 5
    z["sector_weight"].index.name = "renamed"
    again = analysis.get_empty_attribution_terms(dates)
    assert (z["implied_rate_weight"].to_numpy() == 0).all() and z["implied_rate_weight"].index.name == "date"
    assert again["terms"] is not z["terms"] and (again["terms"].to_numpy() == 0).all()
    assert dates.name == "date"


# ---- the summary tree ----

def overall():
    rows = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
            "twist_return", "spread_return", "total", "residual", "allocation_return", "selection_return"]
    f = pd.DataFrame({"portfolio": np.arange(11.0), "benchmark": np.arange(11.0) / 2}, index=rows)
    f["active"] = f["portfolio"] - f["benchmark"]
    f.loc[["allocation_return", "selection_return"], ["portfolio", "benchmark"]] = np.nan
    return f


def test_summary_tree_shape_and_independence():
    frame = overall()
    tree = analysis._convert_summary_to_list(frame)
    assert list(tree) == ["factor", "portfolio", "benchmark", "active", "children"]
    assert tree["factor"] == "total" and tree["portfolio"] == 7.0
    assert [c["factor"] for c in tree["children"]] == ["income_return", "yield_curve_return", "spread_return",
                                                       "residual"]
    assert [[g["factor"] for g in c["children"]] for c in tree["children"][:3]] == [
        ["coupon_return", "premium_discount_return"], ["twist_return", "shift_return"],
        ["selection_return", "allocation_return"]]
    leaves = nodes(tree)
    assert leaves["residual"]["children"] is None and "children" in leaves["coupon_return"]
    assert np.isnan(leaves["allocation_return"]["portfolio"]) and leaves["allocation_return"]["active"] == 4.5
    second = analysis._convert_summary_to_list(frame)
    assert second is not tree and json.dumps(second) == json.dumps(tree)
    tree["children"].append({"factor": "other"})
    assert len(second["children"]) == 4
    assert analysis.to_list_impl(frame, None, None) == {"factor": None, "portfolio": None, "benchmark": None,
                                                        "active": None, "children": None}
    with pytest.raises(KeyError):
        analysis._convert_summary_to_list(frame.drop("residual"))


# ---- the entry and its run ----

@pytest.fixture
def entry(monkeypatch, model, calendars, raw):
    """The entry with a Fundview stand-in; records the runs opened and the progress."""
    log = SimpleNamespace(fundview=[], runs=[], progress=[])
    pp = view(raw)

    def get_fundview_from_context(*args):
        log.fundview.append(args)
        stored = analysis_context.get_data("fundview")
        if stored is not None:
            return stored
        analysis_context.set_data("fundview", pp)
        return pp
    real_do, real_progress = analysis_context.do, analysis_context.report_progress

    def do(*args, **kwargs):
        log.runs.append((args, kwargs))
        return real_do(*args, **kwargs)

    def report_progress(text):
        log.progress.append(text)
        return real_progress(text)
    monkeypatch.setattr(analysis, "get_fundview_from_context", get_fundview_from_context)
    monkeypatch.setattr(analysis_context, "do", do)
    monkeypatch.setattr(analysis_context, "report_progress", report_progress)
    log.pp = pp
    return log


def test_entry_opens_its_own_run_and_passes_the_fundview_inputs_in_its_order(entry, model, raw):
    report = analysis.bond_campisi_analysis(raw, "returns", "bench", "lev", "special", analysis_id="A1")
    assert entry.fundview == [(raw, "bench", "returns", "special", "lev")]
    assert entry.runs == [((7, "campisi"), {"analysis_id": "A1"})]
    assert entry.progress == ["CAMPISI 分析", "大类资产收益拆解", "收集结果"]
    assert not analysis_context and analysis_context.get_data("fundview") is None
    assert list(report) == ["returns_decomposition", "excel_report", "attribution"]
    assert list(report["excel_report"]) == ["income_trends"]
    assert list(report["attribution"]) == ["campisi_summary", "rating_spread", "sector_spread"]
    analysis.bond_campisi_analysis(raw, None)
    assert entry.runs[-1] == ((7, "campisi"), {"analysis_id": None})


def test_inside_a_run_the_stored_fundview_and_decomposition_are_reused(entry, model, raw):
    with analysis_context.do(3, "outer"):
        analysis_context.set_data("fundview", entry.pp)
        first = analysis.bond_campisi_analysis("ignored", None, analysis_id="unused")
        second = analysis.bond_campisi_analysis("ignored", None)
    assert len(entry.runs) == 1                        # the outer run only
    assert len(model.gainsplit) == 1
    assert first["returns_decomposition"] is second["returns_decomposition"]
    # Across runs nothing is kept.
    analysis.bond_campisi_analysis(raw, None)
    analysis.bond_campisi_analysis(raw, None)
    assert len(model.gainsplit) == 3


@pytest.mark.parametrize("stored", [[], [{"factor": "from another call"}]])
def test_a_stored_decomposition_is_used_whatever_it_holds(entry, model, monkeypatch, stored):
    sets = []
    with analysis_context.do(3, "outer"):
        analysis_context.set_data("gainsplit", stored)
        monkeypatch.setattr(analysis_context, "set_data", lambda *a: sets.append(a))
        report = analysis._bond_campisi_analysis(entry.pp)
    assert report["returns_decomposition"] is stored
    assert model.gainsplit == [] and sets == []


def test_the_decomposition_gets_the_fundview_members(entry, model):
    pp = entry.pp
    report = run(pp)
    (args, leverage), = model.gainsplit
    assert args[:4] == (pp.shifted_asset_weight, pp.asset_holding_return, pp.benchmark_type, pp.benchmark_detail)
    assert args[4] is pp.portfolio_daily_return and args[5] is pp.benchmark_daily_return
    assert args[6].equals(pp.dates) and leverage is pp.shifted_leverage_ratio
    assert report["returns_decomposition"] == [{"factor": "总收益", "value": 0.0, "children": []}]


def test_an_error_in_the_body_closes_the_run_and_propagates(entry, model, raw, monkeypatch):
    monkeypatch.setattr(analysis, "linking_coef", lambda p, b: (_ for _ in ()).throw(
        AnalysisError("组合日收益率小于负1, 无法分析")))
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        analysis.bond_campisi_analysis(raw, None)
    assert not analysis_context and entry.progress == ["CAMPISI 分析"]


def test_the_linking_refusal_reaches_the_caller_as_it_is(entry, model, raw):
    # Raised inside the native linking, with no Python frame in between.
    entry.pp.portfolio_daily_return = pd.Series(-1.5, index=DATES[:1]).reindex(DATES, fill_value=0.001)
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        analysis.bond_campisi_analysis(raw, None)
    assert not analysis_context


def test_a_run_that_handles_the_error_gets_the_body_again_outside(entry, model, raw, monkeypatch):
    class Handling:
        def __enter__(self):
            return self

        def __exit__(self, *exc):
            entry.exits.append(exc[0])
            return True
    entry.exits = []
    monkeypatch.setattr(analysis_context, "do", lambda *a, **k: Handling())
    bodies = []

    def body(pp):
        bodies.append(pp)
        if len(bodies) == 1:
            raise KeyError("first")
        return "again"
    monkeypatch.setattr(analysis, "_bond_campisi_analysis", body)
    assert analysis.bond_campisi_analysis(raw, None) == "again"
    assert entry.exits == [KeyError] and len(bodies) == 2


class Run:
    """A run whose exit records what it is handed and gives `answer` (raises it
    when it is an error); the instance's own attributes are not what `with` calls."""

    def __init__(self, answer):
        self.answer, self.seen = answer, []
        self.__enter__ = self.__exit__ = lambda *a: pytest.fail("looked up on the instance")

    def __enter__(self):
        return "unused"

    def __exit__(self, kind, value, trace):
        self.seen.append((kind, value, trace, sys.exc_info()[1]))
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


@pytest.mark.parametrize("answer", [False, 0, None, RuntimeError("the run failed to close")])
def test_a_run_left_with_an_error_is_left_as_with_leaves_it(entry, raw, monkeypatch, answer):
    run = Run(answer)
    monkeypatch.setattr(analysis_context, "do", lambda *a, **k: run)
    error = KeyError("first")

    def body(pp):
        raise error
    monkeypatch.setattr(analysis, "_bond_campisi_analysis", body)
    with pytest.raises(Exception) as caught:
        analysis.bond_campisi_analysis(raw, None)
    (kind, value, trace, handling), = run.seen
    assert kind is KeyError and value is error and isinstance(trace, TracebackType) and handling is error
    if isinstance(answer, Exception):
        assert caught.value is answer and caught.value.__context__ is error
    else:
        assert caught.value is error


def test_argument_errors():
    with pytest.raises(TypeError):
        analysis.bond_campisi_analysis(pd.Series(dtype=float))
    with pytest.raises(TypeError):
        analysis._bond_campisi_analysis(pp=None)


# ---- the portfolio's bond side ----

def test_bond_side_worked_example(model, calendars, raw):
    pp = view(raw)
    report = run(pp)
    (weights, last), = model.portfolio
    assert last == DATES[-1]
    # The holding dates: the interbank day before the first date, then all but the last.
    assert weights.index.tolist() == HOLD[:-1].tolist() and weights.index.name is None
    # C.IB is held only on the last date: a column of zeros.
    assert weights.columns.tolist() == ["A.IB", "B.IB", "C.IB"]
    assert weights.to_numpy().tolist() == [[0.6, 0.3, 0.0], [0.5, 0.4, 0.0], [0.0, 0.9, 0.0]]
    assert (pp.asset_weight is raw) and len(raw) == 9
    summary = nodes(report["attribution"]["campisi_summary"])
    hold = holding_return_of(weights)
    assert summary["total"]["portfolio"] == pytest.approx(linked(pd.Series(hold, index=DATES)), rel=1e-12)


@pytest.mark.parametrize("leverage, factors", [
    (None, [1.0, 1.0, 1.0]),
    (2.0, [2.0, 2.0, 2.0]),                                               # one number: every row
    (pd.Series([2.0, 1.0, 1.5], index=pd.date_range("2030-01-01", periods=3)), [2.0, 1.0, 1.5]),
    (pd.Series([2.0, np.nan, 1.5], index=DATES), [2.0, np.nan, 1.5]),
])
def test_leverage_scales_the_raw_bond_weights(model, calendars, raw, leverage, factors):
    pp = view(raw, leverage=leverage)
    report = run(pp)
    (weights, _), = model.portfolio
    expected = np.array([[0.6, 0.3, 0.0], [0.5, 0.4, 0.0], [0.0, 0.9, 0.0]]) * np.array(factors)[:, None]
    np.testing.assert_array_equal(weights.to_numpy(), expected)
    # The bond holding return is not scaled.
    unscaled = pd.DataFrame([[0.6, 0.3, 0.0], [0.5, 0.4, 0.0], [0.0, 0.9, 0.0]], columns=weights.columns)
    assert nodes(report["attribution"]["campisi_summary"])["total"]["portfolio"] == pytest.approx(
        linked(pd.Series(holding_return_of(unscaled), index=DATES)), rel=1e-12)


def test_a_leverage_series_of_another_length_fails(model, calendars, raw):
    with pytest.raises(ValueError):
        run(view(raw, leverage=pd.Series([2.0, 1.0])))


@pytest.mark.parametrize("name", ["calc_portfolio_attribution_terms", "multiperiod_campisi_attribution"])
def test_a_model_result_of_another_size_is_refused_by_name(model, calendars, raw, monkeypatch, name):
    real = getattr(analysis, name)
    monkeypatch.setattr(analysis, name, lambda *a, **k: (*real(*a, **k), None))
    with pytest.raises(ValueError, match=fr"{name} must hold exactly 2 values \(got 3\)"):
        run(view(raw))


def test_bonds_held_on_some_days_only(model, calendars):
    raw = holdings(bond_rows("2024-01-03", {"A.IB": 1.0}) + [(D("2024-01-02"), "S1", STOCK, 1.0),
                                                              (D("2024-01-04"), "S1", STOCK, 1.0)])
    pp = view(raw)
    run(pp)
    (weights, _), = model.portfolio
    assert weights.to_numpy().tolist() == [[0.0], [1.0], [0.0]]


def test_a_portfolio_without_bonds_against_a_stock_index_has_zero_terms(model, calendars, monkeypatch):
    raw = holdings([(d, "S1", STOCK, 1.0) for d in HOLD])
    seen = {}
    real = analysis.multiperiod_campisi_attribution

    def multiperiod(p, b, terms, p_tilt, b_tilt, **kw):
        seen.update(p=p, b=b, p_tilt=dict(p_tilt), b_tilt=dict(b_tilt), terms=terms)
        return real(p, b, terms, p_tilt, b_tilt, **kw)
    monkeypatch.setattr(analysis, "multiperiod_campisi_attribution", multiperiod)
    rp = pd.Series([0.01, -0.004, 0.002], index=DATES)
    pp = view(raw, benchmark=(BenchmarkType.INDEX, "000300.XSHG"), p_returns=rp,
              b_holding=pd.Series([0.003, 0.001, -0.002], index=DATES, name="return"))
    pp.portfolio_holding_return_no_leverage = rp.copy()
    with pytest.warns(DataWarning, match="no row of asset type 'bond'"):
        report = run(pp)
    assert model.portfolio == [] and model.index_terms == []
    assert seen["p"].name == "returns" and seen["p"].tolist() == [0.0] * 3 and seen["p"].index.equals(DATES)
    assert seen["b"].name == "returns" and seen["b"].tolist() == [0.0] * 3
    assert list(seen["p_tilt"]) == KEYS and list(seen["b_tilt"]) == KEYS[1:]
    tree = report["attribution"]["campisi_summary"]
    summary = nodes(tree)
    for name in TERMS + ["total", "residual"]:
        assert summary[name]["portfolio"] == 0 and summary[name]["benchmark"] == 0, name
    # Everything the bonds do not explain is "other".
    other = tree["children"][-1]
    assert list(other) == ["factor", "active", "benchmark", "portfolio", "children"]
    assert other["portfolio"] == pytest.approx(linked(rp), rel=1e-12)
    assert other["benchmark"] == pytest.approx(
        float((pp.benchmark_holding_return * linking.linking_coef(pp.benchmark_daily_return,
                                                                  pp.benchmark_daily_return * 0)).sum()), rel=1e-12)
    assert other["active"] == pytest.approx(other["portfolio"] - other["benchmark"], abs=1e-15)


@pytest.mark.parametrize("first_day, earlier_rows, expected_first_row", [
    # Mon Feb 19 follows the make-up Sunday Feb 18 of the interbank market: the
    # bonds held at the last close before it (Thu Feb 8) are held on it.
    ("2024-02-19", True, [0.7, 0.2]),
    ("2024-02-19", False, [0.0, 0.0]),          # nothing held before: zeros
    # Tue Jan 9 follows an ordinary trading day with no weights: zeros, as before.
    ("2024-01-09", True, [0.0, 0.0]),
])
def test_an_interbank_make_up_first_holding_date_takes_the_last_close_before_it(
        model, calendars, first_day, earlier_rows, expected_first_row):
    days = pd.DatetimeIndex(lumeport.get_trading_dates(first_day, "2024-02-29"))[:3].rename("date")
    rows = bond_rows(days[0], {"A.IB": 0.5, "B.IB": 0.5}) + bond_rows(days[1], {"A.IB": 0.4, "B.IB": 0.6})
    if earlier_rows:
        rows = bond_rows("2024-01-05", {"A.IB": 0.9, "B.IB": 0.1}) + bond_rows(
            "2024-02-08" if first_day == "2024-02-19" else "2024-01-05", {"A.IB": 0.7, "B.IB": 0.2}) + rows
        rows = list({(r[0], r[1]): r for r in rows}.values())
    pp = view(holdings(rows), dates=days)
    if first_day == "2024-01-09":
        with pytest.warns(DataWarning, match="no holdings on 2024-01-09; the portfolio earns 0.0 there"):
            run(pp)
    else:
        run(pp)
    (weights, last), = model.portfolio
    assert last == days[-1]
    assert weights.iloc[0].tolist() == expected_first_row
    assert weights.iloc[1:].to_numpy().tolist() == [[0.5, 0.5], [0.4, 0.6]]


def duplicated(raw):
    return pd.concat([raw, raw.iloc[:1]])


@pytest.mark.parametrize("change, error", [
    (lambda pp: setattr(pp, "asset_weight", duplicated(pp.asset_weight)), ValueError),
    (lambda pp: setattr(pp, "asset_weight", pp.asset_weight.rename("w")), KeyError),
    (lambda pp: setattr(pp, "dates", pp.dates[:0]), IndexError),
    (lambda pp: setattr(pp, "portfolio_holding_return_no_leverage",
                        pp.portfolio_holding_return_no_leverage.iloc[1:]), ValueError),
], ids=["a bond twice on a date", "weights not named weight", "no analysis date", "mismatched dates"])
def test_bad_portfolio_input(model, calendars, raw, change, error):
    pp = view(raw)
    change(pp)
    with pytest.raises(error):
        run(pp)


@pytest.mark.parametrize("info", [{"type": "bogus", "detail": "X"}, {"type": "mixed_index", "detail": {"A": 0.5}},
                                  {"detail": "ZVB001.INDX"}])
def test_a_malformed_benchmark_fails_before_any_run(model, calendars, monkeypatch, info):
    from norvane.exceptions import InvalidInput
    runs = []
    monkeypatch.setattr(analysis_context, "do", lambda *a, **k: runs.append(a))
    cash_only = holdings([(d, "CNY", CASH, 1.0) for d in HOLD])
    with pytest.raises(InvalidInput):
        analysis.bond_campisi_analysis(cash_only, pd.Series(0.0, index=DATES), info)
    assert runs == []


# ---- the benchmark's bond side ----

def benchmark_side(model, monkeypatch, pp):
    """Runs the analysis and returns what the attribution got for the benchmark."""
    seen = {}
    real_daily, real_multi = analysis.daily_campisi_attribution, analysis.multiperiod_campisi_attribution

    def daily(p, p_terms, b, b_terms):
        seen.update(b=b, b_terms=b_terms)
        out = real_daily(p, p_terms, b, b_terms)
        seen.update(b_out=out["benchmark"])
        return out

    def multi(p, b, terms, p_tilt, b_tilt, **kw):
        seen.update(b_tilt=b_tilt)
        return real_multi(p, b, terms, p_tilt, b_tilt, **kw)
    monkeypatch.setattr(analysis, "daily_campisi_attribution", daily)
    monkeypatch.setattr(analysis, "multiperiod_campisi_attribution", multi)
    seen["report"] = run(pp)
    return seen


@pytest.mark.parametrize("detail", ["ZVB001.INDX", "C.IB"])
def test_a_bond_index_or_a_single_bond_benchmark(model, calendars, raw, monkeypatch, detail):
    pp = view(raw, benchmark=(BenchmarkType.INDEX, detail))
    seen = benchmark_side(model, monkeypatch, pp)
    assert model.index_terms == [(BenchmarkType.INDEX, detail)]
    returned = model.returned[detail]
    assert seen["b"] is pp.benchmark_holding_return
    assert seen["b_tilt"] is returned and "terms" not in returned and list(returned) == KEYS[1:]
    assert seen["b_out"].columns.tolist() == TERMS + ["total", "residual"]
    summary = nodes(seen["report"]["attribution"]["campisi_summary"])
    expected = linked_b(pp, bond_terms(pd.DataFrame(INDEXES[detail], index=DATES), DATES)[0])
    for name in TERMS:
        assert summary[name]["benchmark"] == pytest.approx(expected[name], rel=1e-12, abs=1e-18)


def linked_b(pp, terms):
    coef = linking.linking_coef(pp.benchmark_daily_return, pp.benchmark_daily_return * 0.0)
    return {c: float((terms[c] * coef).sum()) for c in terms}


def test_a_mixed_bond_and_stock_benchmark(model, calendars, raw, monkeypatch):
    pp = view(raw, benchmark=(BenchmarkType.MIXED_INDEX, {"ZVB001.INDX": 0.6, "000300.XSHG": 0.4}))
    seen = benchmark_side(model, monkeypatch, pp)
    one = model.returned["ZVB001.INDX"]
    alone, buckets = bond_terms(pd.DataFrame(INDEXES["ZVB001.INDX"], index=DATES), DATES)
    # The terms are the component's own frame, scaled in place and with dates named.
    assert seen["b_terms"] is one["terms"] and one["terms"].index.name == "date"
    np.testing.assert_allclose(seen["b_terms"][TERMS].to_numpy(), 0.6 * alone.to_numpy(), rtol=1e-15)
    for key in ("implied_rate_weight", "sector_weight"):
        np.testing.assert_allclose(seen["b_tilt"][key].to_numpy(), 0.6 * buckets[key].to_numpy(), rtol=1e-15)
    # Durations and spread returns stay per unit of bucket weight.
    for key in ("implied_rate_modified_duration", "sector_spread_return"):
        pd.testing.assert_frame_equal(seen["b_tilt"][key], buckets[key].rename_axis("date"), rtol=1e-14)
    expected = 0.6 * holding_return_of(pd.DataFrame(INDEXES["ZVB001.INDX"], index=DATES))
    assert seen["b"].name == "returns" and seen["b"].to_numpy() == pytest.approx(expected, rel=1e-15)
    assert model.index_returns == ["ZVB001.INDX"]


def test_two_bond_indexes_weigh_their_buckets_by_share_and_bucket_weight(model, calendars, raw, monkeypatch):
    pp = view(raw, benchmark=(BenchmarkType.MIXED_INDEX, {"ZVB001.INDX": 0.3, "ZVB002.INDX": 0.7}))
    b_tilt = benchmark_side(model, monkeypatch, pp)["b_tilt"]
    w = b_tilt["implied_rate_weight"].iloc[0]
    # AAA only in the first (A.IB 0.5), other only in the second (C.IB 0.75), AA in both.
    assert w.to_dict() == pytest.approx({"AA": 0.3 * 0.5 + 0.7 * 0.25, "AAA": 0.15, "other": 0.525})
    md = b_tilt["implied_rate_modified_duration"].iloc[0]
    assert md.to_dict() == pytest.approx({"AA": 5.0, "AAA": 3.0, "other": 1.0})
    # Bond types: 国债 (A.IB) in the first, 企业债 (B.IB) in both, 其他 (C.IB) in the second.
    spread = b_tilt["sector_spread_return"].iloc[0]
    assert spread.to_dict() == pytest.approx({"企业债": -0.0002, "国债": 0.0001, "其他": 0.0003})
    for key in RATING_KEYS + SECTOR_KEYS:
        assert b_tilt[key].index.equals(DATES) and b_tilt[key].index.name == "date"


def test_a_mixed_benchmark_keeps_the_bucket_keys_in_their_order(model, calendars, raw, monkeypatch):
    pp = view(raw, benchmark=(BenchmarkType.MIXED_INDEX, {"ZVB001.INDX": 0.3, "ZVB002.INDX": 0.7}))
    assert list(benchmark_side(model, monkeypatch, pp)["b_tilt"]) == KEYS[1:]


def test_a_bucket_that_no_component_holds_on_a_day_has_zero_duration(model, calendars, raw, monkeypatch):
    real = analysis.get_index_attribution_terms

    def thinner(kind, oid, dates):
        out = real(kind, oid, dates)
        if oid == "ZVB002.INDX":        # C.IB not held on the first day
            for key in ("implied_rate_weight", "implied_rate_modified_duration"):
                out[key].iloc[0, out[key].columns.get_loc("other")] = 0.0 if key.endswith("weight") else np.nan
        return out
    monkeypatch.setattr(analysis, "get_index_attribution_terms", thinner)
    pp = view(raw, benchmark=(BenchmarkType.MIXED_INDEX, {"ZVB001.INDX": 0.3, "ZVB002.INDX": 0.7}))
    b_tilt = benchmark_side(model, monkeypatch, pp)["b_tilt"]
    assert b_tilt["implied_rate_modified_duration"].loc[DATES[0], "other"] == 0.0
    assert b_tilt["implied_rate_modified_duration"].loc[DATES[1], "other"] == 1.0


@pytest.mark.parametrize("benchmark, bond_return", [
    ((BenchmarkType.INDEX, "000300.XSHG"), "zeros"),
    ((BenchmarkType.MIXED_INDEX, {"000300.XSHG": 0.5, "000905.XSHG": 0.5}), "zeros"),
    ((BenchmarkType.CASH, 0.0001), "whole"),
    ((BenchmarkType.YIELD_RATE, "yield"), "whole"),
])
def test_benchmarks_without_bonds_have_zero_terms(model, calendars, raw, monkeypatch, benchmark, bond_return):
    pp = view(raw, benchmark=benchmark)
    seen = benchmark_side(model, monkeypatch, pp)
    assert model.index_terms == [] and model.index_returns == []
    assert list(seen["b_tilt"]) == KEYS[1:] and (seen["b_terms"][TERMS].to_numpy() == 0).all()
    if bond_return == "zeros":
        assert seen["b"].name == "returns" and seen["b"].tolist() == [0.0] * 3 and seen["b"].index.equals(DATES)
    else:
        assert seen["b"] is pp.benchmark_holding_return
        other = seen["report"]["attribution"]["campisi_summary"]["children"][-1]
        assert other["benchmark"] == pytest.approx(0.0, abs=1e-18)    # the residual holds it all


# ---- ordering and the report ----

@pytest.mark.parametrize("key, labels, rows, field", [
    ("implied_rate", ["AA", "other", "AAA", "total", "A"], ["AAA", "AA", "A", "无评级", "total"], "rating"),
    ("sector", ["其他", "国债", "total", "政策性银行债"], ["国债", "政策性银行债", "其他", "total"], "sector"),
    ("sector", ["国债", "other", "total"], ["国债", "other", "total"], "sector"),
])
def test_spread_rows_are_ordered_by_credit_score(model, calendars, raw, monkeypatch, key, labels, rows, field):
    real = analysis.multiperiod_campisi_attribution
    frames = {}

    def multi(*args, **kw):
        overall_attribution, spread = real(*args, **kw)
        f = pd.DataFrame({c: np.arange(len(labels), dtype=float) + i for i, c in enumerate(SPREAD)}, index=labels)
        spread[key] = frames["f"] = f
        return overall_attribution, spread
    monkeypatch.setattr(analysis, "multiperiod_campisi_attribution", multi)
    report = run(view(raw))
    got = report["attribution"]["rating_spread" if key == "implied_rate" else "sector_spread"]
    assert [r[field] for r in got] == rows
    assert list(got[0]) == [field] + SPREAD
    # Each row carries its own values, sorted in place on the model's frame.
    first = labels.index(frames["f"].index[0])
    assert got[0]["portfolio_modified_duration"] == float(first)
    assert frames["f"].index.tolist()[-1] == "total"


def test_income_trends(model, calendars):
    raw = holdings(bond_rows("2024-01-02", {"A.IB": 0.9}, cash=0.1) + bond_rows("2024-01-03", {}, cash=1.0)
                   + bond_rows("2024-01-04", {"B.IB": 1.0}))
    rp = pd.Series([0.01, 0.0, -0.02], index=DATES)
    rb = pd.Series([0.002, 0.001, 0.003], index=DATES)
    report = run(view(raw, p_returns=rp, b_returns=rb))
    trends = report["excel_report"]["income_trends"]
    assert [list(r) for r in trends] == [["date", "weight", "portfolio", "benchmark"]] * 3
    assert [r["date"] for r in trends] == ["2024-01-03", "2024-01-04", "2024-01-05"]
    assert [r["weight"] for r in trends] == [0.9, None, 1.0]      # a cash-only close: None
    assert [r["portfolio"] for r in trends] == pytest.approx([0.01, 0.01, 1.01 * 0.98 - 1], rel=1e-15)
    assert trends[0]["portfolio"] == pytest.approx(rp.iloc[0], abs=1e-16)
    assert [r["benchmark"] for r in trends] == pytest.approx([0.002, 1.002 * 1.001 - 1, 1.002 * 1.001 * 1.003 - 1])


def test_summary_tree_identities_and_the_other_node(model, calendars, raw, monkeypatch):
    pp = view(raw, benchmark=(BenchmarkType.MIXED_INDEX, {"ZVB001.INDX": 0.6, "000300.XSHG": 0.4}))
    # The whole portfolio earns more than its bonds: cash earned something.
    pp.portfolio_holding_return_no_leverage = pp.portfolio_holding_return_no_leverage + 0.0001
    pp.benchmark_holding_return = pd.Series([0.001, -0.002, 0.0015], index=DATES, name="return")
    report = run(pp)
    tree = report["attribution"]["campisi_summary"]
    s = nodes(tree)
    assert [c["factor"] for c in tree["children"]] == ["income_return", "yield_curve_return", "spread_return",
                                                       "residual", "other"]
    for side in ("portfolio", "benchmark", "active"):
        for parent, kids in (("income_return", ["coupon_return", "premium_discount_return"]),
                             ("yield_curve_return", ["twist_return", "shift_return"]),
                             ("total", ["income_return", "yield_curve_return", "spread_return", "residual"])):
            assert s[parent][side] == pytest.approx(sum(s[k][side] for k in kids), rel=1e-12, abs=1e-17)
    assert s["spread_return"]["active"] == pytest.approx(s["spread_return"]["portfolio"]
                                                         - s["spread_return"]["benchmark"], abs=1e-17)
    for side, returns, holding in (("portfolio", pp.portfolio_daily_return, pp.portfolio_holding_return_no_leverage),
                                   ("benchmark", pp.benchmark_daily_return, pp.benchmark_holding_return)):
        whole = float((holding * linking.linking_coef(returns, returns * 0.0)).sum())
        terms = sum(s[k][side] for k in ("income_return", "yield_curve_return", "spread_return", "residual"))
        assert terms + s["other"][side] == pytest.approx(whole, rel=1e-12)
    assert s["other"]["active"] == pytest.approx(s["other"]["portfolio"] - s["other"]["benchmark"], abs=1e-17)
    json.dumps(report, ensure_ascii=False)        # plain dicts, lists, texts and numbers


def test_a_date_without_holdings_leaves_other_missing(model, calendars, raw):
    pp = view(raw)
    pp.portfolio_holding_return_no_leverage = pp.portfolio_holding_return_no_leverage.copy()
    pp.portfolio_holding_return_no_leverage.iloc[1] = np.nan
    other = run(pp)["attribution"]["campisi_summary"]["children"][-1]
    assert np.isnan(other["portfolio"]) and np.isnan(other["active"]) and not np.isnan(other["benchmark"])


# ---- the bond-index terms ----

SPRING = (D("2022-07-01"), D("2023-06-30"))      # the 2023 Spring Festival make-up days Jan 28-29 inside


@pytest.fixture(scope="module")
def year(sample_store):
    with lumeport.using(sample_store):
        yield pd.DatetimeIndex(lumeport.get_trading_dates(*SPRING), name="date")


def test_a_single_bond_benchmark_is_the_bond_held_alone(sample_store, year):
    dates = year[100:110]
    with lumeport.using(sample_store):
        got = benchstore.get_index_attribution_terms(BenchmarkType.INDEX, "200006.IB", dates)
        again = benchstore.get_index_attribution_terms(BenchmarkType.INDEX, "200006.IB", dates)
        holding = pd.DatetimeIndex([lumeport.bond.get_previous_trading_date(dates[0])]).append(dates[:-1])
        terms, buckets = campisi.calc_portfolio_attribution_terms(
            pd.DataFrame(1.0, index=holding, columns=["200006.IB"]), last_return_date=dates[-1])
    assert list(got) == KEYS
    pd.testing.assert_frame_equal(got["terms"], terms.reindex(dates))
    for key in KEYS[1:]:
        pd.testing.assert_frame_equal(got[key], buckets[key].reindex(dates))
        assert got[key].index.equals(dates)
    assert all(got[k] is not again[k] for k in KEYS)
    with pytest.raises(ValueError, match="benchmark_type"):
        benchstore.get_index_attribution_terms(BenchmarkType.MIXED_INDEX, "200006.IB", dates)


@pytest.mark.parametrize("index_id", ["ZVB001.INDX", "ZVB002.INDX"])
def test_bond_index_terms_explain_its_holding_return_across_make_up_days(sample_store, year, index_id):
    from norvane.analysis.benchmark import get_index_holding_return
    with lumeport.using(sample_store):
        got = benchstore.get_index_attribution_terms(BenchmarkType.INDEX, index_id, year)
        holding = get_index_holding_return(index_id, year)
    t = got["terms"]
    assert t.index.equals(year) and not t[TERMS].isna().any().any()
    residual = holding - t["income_return"] - t["yield_curve_return"] - t["spread_return"]
    # The day after the make-up weekend carries its moves too: no jump in the residual.
    assert residual.abs().mean() < 1e-5 and abs(residual.loc["2023-01-30"]) < 1e-4
    assert got["implied_rate_weight"].sum(axis=1).to_numpy() == pytest.approx(1.0, abs=1e-12)


# ---- a year of a bond fund on the sample market ----

@pytest.fixture(scope="module")
def bond_fund(sample_store, year):
    """60 bonds and some cash held over the year against a bond index."""
    with lumeport.using(sample_store):
        rows = sample_store.select("bond_valuations", where={"valuation_type": "short"},
                                   columns=["order_book_id", "date"])
        life = rows.groupby("order_book_id")["date"].agg(["min", "max"])
        ids = sorted(life[(life["min"] < SPRING[0] - pd.Timedelta(days=10))
                          & (life["max"] > SPRING[1] + pd.Timedelta(days=10))].index)[:60]
        closes = pd.DatetimeIndex([lumeport.get_previous_trading_date(year[0])]).append(year[:-1])
    w = np.random.default_rng(7).uniform(0.5, 1.5, (len(closes), len(ids)))
    w = 0.95 * w / w.sum(axis=1, keepdims=True)
    bonds = pd.Series(w.ravel(), index=pd.MultiIndex.from_product([closes, ids, [BOND]], names=INDEX_NAMES))
    cash = pd.Series(0.05, index=pd.MultiIndex.from_product([closes, ["CNY"], [CASH]], names=INDEX_NAMES))
    return pd.concat([bonds, cash]).sort_index().rename("weight")


def test_a_bond_fund_over_a_year_against_a_bond_index(sample_store, year, bond_fund, monkeypatch):
    daily = {}
    real = analysis.daily_campisi_attribution

    def keep(*args):
        daily.update(real(*args))
        return daily
    monkeypatch.setattr(analysis, "daily_campisi_attribution", keep)
    with lumeport.using(sample_store):
        report = analysis.bond_campisi_analysis(bond_fund, None, {"type": "index", "detail": "ZVB002.INDX"})
    trends = report["excel_report"]["income_trends"]
    assert [r["date"] for r in trends] == [d.strftime("%Y-%m-%d") for d in year]
    assert "2023-01-30" in [r["date"] for r in trends] and "2023-01-29" not in [r["date"] for r in trends]
    assert all(r["weight"] == pytest.approx(0.95) for r in trends)
    for side in ("portfolio", "benchmark"):
        residual = daily[side]["residual"]
        assert residual.index.equals(year) and not residual.isna().any()
        assert residual.abs().mean() < 1e-4 and abs(residual.loc["2023-01-30"]) < 1e-4, side
    s = nodes(report["attribution"]["campisi_summary"])
    for side in ("portfolio", "benchmark", "active"):
        assert s["total"][side] == pytest.approx(sum(s[k][side] for k in (
            "income_return", "yield_curve_return", "spread_return", "residual")), abs=1e-14)
    # Cash earns nothing and the index is all bonds: the bonds explain the whole.
    assert s["other"]["portfolio"] == pytest.approx(0.0, abs=1e-12)
    assert s["other"]["benchmark"] == pytest.approx(0.0, abs=1e-12)
    assert s["total"]["portfolio"] == pytest.approx(trends[-1]["portfolio"], rel=1e-9)
    ratings = [r["rating"] for r in report["attribution"]["rating_spread"]]
    assert ratings[-2:] == ["无评级", "total"] and ratings[0] == "AAA"
    assert report["attribution"]["sector_spread"][-1]["sector"] == "total"
    assert report["returns_decomposition"][0]["factor"]
    json.dumps(report, ensure_ascii=False)


def test_a_period_opening_after_the_make_up_weekend(sample_store, bond_fund, monkeypatch):
    """Sun 2023-01-29 is the interbank day before Mon 2023-01-30: the fund's bonds
    of its last close before it (Fri 2023-01-20) are held on it."""
    seen = []
    real = analysis.calc_portfolio_attribution_terms

    def spy(weights, **kw):
        seen.append(weights.copy())
        return real(weights, **kw)
    monkeypatch.setattr(analysis, "calc_portfolio_attribution_terms", spy)
    closes = bond_fund.index.get_level_values("date")
    month = bond_fund[(closes >= "2023-01-01") & (closes <= "2023-02-28")]
    keep = month.index.get_level_values("date")
    with lumeport.using(sample_store):
        days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-01-30", "2023-02-28"))
        returns = pd.Series(0.0001, index=days)
        month = month[(keep < "2023-01-21") | (keep >= "2023-01-30")]
        report = analysis.bond_campisi_analysis(month, returns, {"type": "index", "detail": "ZVB001.INDX"})
    weights, = seen
    assert weights.index[0] == D("2023-01-29")
    friday = month.xs(D("2023-01-20"), level="date").xs(BOND, level="asset_type")
    assert weights.iloc[0].to_dict() == pytest.approx(friday.to_dict())
    assert [r["date"] for r in report["excel_report"]["income_trends"]][:2] == ["2023-01-30", "2023-01-31"]


# ---- arguments the Fundview cannot take, and a portfolio without bonds ----

@pytest.mark.parametrize("call, error, text", [
    (lambda raw: analysis.bond_campisi_analysis(raw, None), InvalidInput,
     r'needs a benchmark description \(benchmark_info\).*"type": "index".*"mixed_index".*"yield_rate".*"cash"'),
    (lambda raw: analysis.bond_campisi_analysis(raw, None, {"type": "index", "detail": "ZVB001.INDX"},
                                                leverage_ratio=0), ZeroDivisionError,
     "Argument 'leverage_ratio' is 0"),
], ids=["no benchmark", "leverage 0"])
def test_entry_refuses_what_a_new_fundview_cannot_take(calendars, raw, call, error, text):
    with pytest.raises(error, match=text):
        call(raw)


def test_a_bond_twice_on_a_date_is_refused_naming_the_weights(model, calendars, raw):
    pp = view(raw)
    pp.asset_weight = pd.concat([raw, raw.iloc[:1]])
    with pytest.raises(ValueError, match="Argument 'daily_weights' holds an id twice on one date"):
        run(pp)


def test_a_portfolio_without_bonds_is_said_once_per_call(model, calendars, caplog):
    pp = view(holdings([(d, "S1", STOCK, 1.0) for d in HOLD]), benchmark=(BenchmarkType.INDEX, "000300.XSHG"))
    with caplog.at_level("WARNING", logger="norvane"), pytest.warns(DataWarning) as warned:
        run(pp)
        run(pp)
    said = [r for r in caplog.records if r.name.startswith("norvane") and r.levelname == "WARNING"]
    assert len(said) == 2 and all("no row of asset type 'bond'" in r.getMessage() for r in said)
    assert [str(w.message) for w in warned] == [r.getMessage() for r in said]


@pytest.mark.parametrize("function, signature", [
    (analysis.bond_campisi_analysis, "(daily_weights, daily_returns, benchmark_info=None, leverage_ratio=None, "
                                     "special_assets_return=None, analysis_id=None)"),
    (analysis.get_empty_attribution_terms, "(dates)"),
    (analysis.to_list_impl, "(attr_result, sub_level, name)"),
    (benchstore.get_index_attribution_terms, "(benchmark_type, order_book_id, dates)"),
])
def test_help_shows_the_signature_and_a_text(function, signature):
    import inspect
    assert str(inspect.signature(function)) == signature
    assert "Returns:" in function.__doc__ and "\n--\n" not in function.__doc__


def test_daily_returns_that_leave_a_trading_day_out(sample_store, year, bond_fund, monkeypatch):
    # The dating check tells the day left out; the analysis answers on the
    # dates given, the date after the gap earning from the close of the day
    # left out, as the Fundview holds it.
    daily = {}
    real = analysis.daily_campisi_attribution
    monkeypatch.setattr(analysis, "daily_campisi_attribution", lambda *args: daily.update(real(*args)) or daily)
    benchmark = {"type": "index", "detail": "ZVB002.INDX"}
    with lumeport.using(sample_store):
        returns = analysis.Fundview(bond_fund, benchmark).portfolio_daily_return.iloc[:80]
        gap = returns.drop(returns.index[40])
        with pytest.warns(DataWarning, match=r"^bond_campisi_analysis: argument 'daily_returns' leaves out 1 "
                                             rf"exchange trading day .*: {returns.index[40]:%Y-%m-%d}; ") as told:
            analysis.bond_campisi_analysis(bond_fund, gap, benchmark)
    assert len(told) == 1
    residual = daily["portfolio"]["residual"]
    assert residual.index.equals(gap.index)
    assert residual.abs().max() < 1e-5
