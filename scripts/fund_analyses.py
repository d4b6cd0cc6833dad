"""Every analysis of the library on the balanced fund, each as a short table whose
checks state the identities its figures satisfy.

The stock analyses are composed from their functions here, as a caller composes
them: the library has no single stock-analysis entry.
"""

from dataclasses import dataclass, field
from typing import Callable, List

import numpy as np
import pandas as pd

import lumeport
from balanced_fund import BENCHMARK, BOND_INDEX, CONVERTIBLE, ETF, MODEL, STOCK_INDEX, STOCK_SHARE
from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.bond_factor import attribution
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.brinson import brinson
from norvane.analysis.campisi import analysis
from norvane.analysis.fundview import prepare_virtual_holding
from norvane.analysis.hedging import hedging, lookthru
from norvane.analysis.linking import linking_coef
from norvane.analysis.stock_factor import benchstore, loadings, riskmodel, sensitivity
from norvane.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS
from norvane.analysis.stock_factor.risk import get_risk_free_rate
from norvane.const import AssetType, BenchmarkType, BrinsonStandard
from norvane.marketdata import quotebook
from norvane.utils.framekit import shift1_by_trading_date

# An ETF's tracking return beyond this over the period means it was measured on the wrong scale.
TRACKING_PLAUSIBLE = 0.05


# ---- tables ------------------------------------------------------------------------------

def pct(value, digits=3):
    """A decimal fraction as a signed percentage."""
    return num(float(value) * 100, digits) + "%"


def share(value, digits=2):
    """A weight as a percentage."""
    return num(float(value) * 100, digits).lstrip("+") + "%"


def num(value, digits=3):
    """A figure with its sign; a missing value is refused, never printed."""
    value = float(value)
    if not np.isfinite(value):
        raise ValueError(f"no figure to print: {value}")
    return f"{round(value, digits) + 0.0:+.{digits}f}"    # + 0.0: no "-0.000"


@dataclass
class Check:
    """An identity between two figures of one table, equal within `tol`."""
    text: str
    got: float
    want: float
    tol: float = 1e-9
    show: Callable = pct

    @property
    def ok(self):
        return bool(np.isfinite(self.got) and np.isfinite(self.want) and abs(self.got - self.want) <= self.tol)

    def line(self):
        shown = f"{self.show(self.got, 6)} = {self.show(self.want, 6)}" if np.isfinite([self.got, self.want]).all() \
            else f"{self.got} = {self.want}"
        return f"check {self.text}: {shown} {'ok' if self.ok else 'FAILED'}"


@dataclass
class Table:
    title: str
    header: List[str]
    rows: List[list]
    checks: List[Check] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)


def render(table):
    """The table as text: title, aligned columns, notes, then one line per check."""
    cells = [table.header] + [["" if c is None else str(c) for c in row] for row in table.rows]
    widths = [max(_width(row[i]) for row in cells) for i in range(len(table.header))]

    def line(row):
        parts = [_pad(row[0], widths[0], left=True)] + [_pad(c, w) for c, w in zip(row[1:], widths[1:])]
        return "    " + "  ".join(parts).rstrip()
    out = [table.title, line(cells[0])] + [line(r) for r in cells[1:]]
    out += [f"    {n}" for n in table.notes] + [f"    {c.line()}" for c in table.checks]
    return "\n".join(out)


def _width(text):
    # East Asian characters take two columns in a terminal.
    return sum(2 if ord(ch) > 0x2E80 else 1 for ch in text)


def _pad(text, width, left=False):
    gap = " " * (width - _width(text))
    return text + gap if left else gap + text


def compounded(daily):
    return float((1 + daily).prod() - 1)


def linked(daily, coefficients):
    """A daily series (or a frame's columns) summed over the period with linking coefficients."""
    return daily.mul(coefficients, axis=0).sum()


def coefficients(daily):
    return linking_coef(daily, daily * 0.0)


# ---- the fund against its mixed benchmark --------------------------------------------------

def category_decomposition(fv):
    """The fund's return by asset-type category against the mixed benchmark."""
    tree = gainsplit.gainsplit_by_category_of_assets(
        fv.shifted_asset_weight, fv.asset_holding_return, fv.benchmark_type, fv.benchmark_detail,
        fv.portfolio_daily_return, fv.benchmark_daily_return, fv.dates)
    root = tree[0]
    node = {n["factor"]: n for n, _ in _depths(root)}
    rows = []
    categories = node["超额收益"]["children"]
    held = [c for c in categories if any(abs(x["value"]) > 0 for x in c["children"])]

    def add(name, depth):
        n = node[name]
        rows.append(["  " * depth + name, pct(n["value"]), None, None])
    add("总收益", 0)
    for name in ("交易收益", "杠杆收益", "持仓收益"):
        add(name, 1)
    add("超额收益", 2)
    for c in held:
        allocation, selection = (x["value"] for x in c["children"])
        rows.append(["      " + c["factor"], pct(c["value"]), pct(allocation), pct(selection)])
    for name, depth in (("基准持仓收益", 2), ("基准收益", 3), ("穿透效应", 3)):
        add(name, depth)
    value = {k: n["value"] for k, n in node.items()}
    gaps = [abs(c["value"] - sum(x["value"] for x in c["children"])) for c in categories]
    return Table(
        "Category decomposition of the fund against "
        + " + ".join(f"{w} x {i}" for i, w in BENCHMARK["detail"].items()) + " (linked)",
        ["category", "return", "allocation", "selection"], rows,
        [Check("total = the fund's compounded return", value["总收益"], compounded(fv.portfolio_daily_return)),
         Check("trading + leverage + holding = total",
               value["交易收益"] + value["杠杆收益"] + value["持仓收益"], value["总收益"]),
         Check("active + benchmark holding = holding", value["超额收益"] + value["基准持仓收益"], value["持仓收益"]),
         Check("allocation + selection = active, summed over the categories",
               sum(x["value"] for c in categories for x in c["children"]), value["超额收益"]),
         Check("each category: allocation + selection = its return (largest gap)", max(gaps), 0.0),
         Check("benchmark + look-through = benchmark holding",
               value["基准收益"] + value["穿透效应"], value["基准持仓收益"]),
         Check("benchmark = the benchmark's compounded return",
               value["基准收益"], compounded(fv.benchmark_daily_return))],
        ["categories whose allocation and selection are both zero are left out"])


def _depths(node, depth=0):
    """The nodes of a result tree, each with its depth, parents first."""
    yield node, depth
    for child in node.get("children") or []:
        yield from _depths(child, depth + 1)


def stock_part(fv):
    """The fund's stock rows: shifted weights and returns of each date."""
    weights = fv.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)
    return weights, fv.asset_holding_return.loc[weights.index]


def index_holdings(dates):
    """The stock index held as a portfolio: its weights at the close before each date, with the date's returns."""
    weights = benchmark.get_benchmark_weights(BenchmarkType.INDEX, STOCK_INDEX,
                                              shift1_by_trading_date(dates, right=False))
    return prepare_virtual_holding(weights)


def industry_brinson(fv):
    """Industry Brinson of the stock part (weighted within itself) against the stock index."""
    weights, returns = stock_part(fv)
    weights = weights / weights.groupby(level="date").transform("sum")
    p_weight, p_return = classification.classify_by_industry(weights, returns, fv.dates, BrinsonStandard.SHENWAN)
    index = index_holdings(fv.dates)
    b_weight, b_return = classification.classify_by_industry(index["weight"], index["return"], fv.dates,
                                                             BrinsonStandard.SHENWAN)
    result = brinson.brinson_attribution(p_weight, p_return, b_weight, b_return)
    frame = pd.DataFrame(result)
    rows = [[name, share(r.p_industry_weight), share(r.b_industry_weight), pct(r.allocation), pct(r.selection),
             pct(r.allocation_risk), pct(r.selection_risk)] for name, r in frame.iterrows()]
    p_holding, b_holding = (p_weight * p_return).sum(axis=1), (b_weight * b_return).sum(axis=1)
    active = compounded(p_holding) - compounded(b_holding)
    # The risk contributions covary the daily terms, which are linked, with the
    # daily active return, which is not: they sum to its covariance with the
    # linked active return over the tracking error, not to the tracking error.
    daily_active = p_holding - b_holding
    tracking_error = daily_active.std()
    linked_active = p_holding * coefficients(p_holding) - b_holding * coefficients(b_holding)
    risks = frame["allocation_risk"].sum() + frame["selection_risk"].sum()
    return Table(
        "Industry Brinson (Shenwan) of the stock part against 000901.XSHG",
        ["industry", "P weight", "B weight", "allocation", "selection", "alloc. risk contr.", "sel. risk contr."],
        rows,
        [Check("allocation + selection = active holding return, summed over the industries",
               frame["allocation"].sum() + frame["selection"].sum(), active),
         Check("risk contributions, summed = cov(daily active, linked daily active) / tracking error",
               risks, daily_active.cov(linked_active) / tracking_error)],
        ["P: the stock part, B: the index; weights: the mean over the period",
         "risk contributions: each industry's covariance with the daily active return over the tracking error; "
         f"they sum to {share(risks, 3)} beside a daily tracking error of {share(tracking_error, 3)}"])


def stock_factors(fv):
    """Stock factor attribution of the fund with its risk split; the benchmark's stock part is
    the index's exposures at its share of the mixed benchmark."""
    weights, returns = stock_part(fv)
    weights, returns = weights.droplevel("asset_type"), returns.droplevel("asset_type")
    exposure = loadings.factor_equity_daily_attribution(weights, returns, fv.dates, MODEL)["exposure"]
    b_exposure = STOCK_SHARE * benchstore.get_stock_index_factor_and_rtn(STOCK_INDEX, fv.dates)[0]
    p_stock = (weights * returns).groupby(level="date").sum().reindex(fv.dates, fill_value=0.0)
    b_stock = STOCK_SHARE * benchmark.get_index_holding_return(STOCK_INDEX, fv.dates)
    result = pd.DataFrame(riskmodel.riskmodel_attribution(
        exposure, b_exposure, p_stock, b_stock, fv.portfolio_daily_return, fv.benchmark_daily_return, model=MODEL))
    styles = [f for f in result.index if f in STYLE_FACTORS]
    industries = [f for f in result.index if f not in STYLE_FACTORS | COUNTRY_FACTORS | {"specific_return", "other"}]
    table = result.loc[styles]
    table.loc["industry factors"] = result.loc[industries].sum()
    table = pd.concat([table, result.loc[sorted(COUNTRY_FACTORS) + ["specific_return", "other"]]])
    columns = ["portfolio_exposure", "benchmark_exposure", "portfolio_return", "benchmark_return", "active_return",
               "portfolio_risk", "benchmark_risk", "active_risk"]
    rows = []
    for name, r in table[columns].iterrows():
        exposures = [None, None] if name in ("specific_return", "other") else [num(r.iloc[0]), num(r.iloc[1])]
        rows.append([name] + exposures + [pct(v) for v in r.iloc[2:]])
    p_daily, b_daily = fv.portfolio_daily_return, fv.benchmark_daily_return
    return Table(
        "Stock factor attribution of the fund (model v1) with its risk split",
        ["factor", "P exposure", "B exposure", "P return", "B return", "active", "P risk", "B risk", "active risk"],
        rows,
        [Check("P returns sum to the fund's compounded return", result["portfolio_return"].sum(),
               compounded(p_daily)),
         Check("B returns sum to the benchmark's compounded return", result["benchmark_return"].sum(),
               compounded(b_daily)),
         Check("active = P - B, summed", result["active_return"].sum(),
               result["portfolio_return"].sum() - result["benchmark_return"].sum()),
         Check("P risks sum to the daily volatility of the fund", result["portfolio_risk"].sum(), p_daily.std())],
        [f"P: the fund, B: the benchmark; industry factors: the {len(industries)} industries together",
         "exposures: mean daily exposures, none for the specific and other returns",
         "risks: contributions to the daily standard deviation; other: what the non-stock holdings earned"])


def factor_sensitivity(fv):
    """The fund's daily excess return regressed on the factor returns and the benchmark's."""
    windows = sensitivity.sensitivity_analysis(fv.portfolio_daily_return, fv.benchmark_daily_return, MODEL)
    last = windows[-1]
    shown = [d for d in last["data"] if d["factor"] in STYLE_FACTORS | COUNTRY_FACTORS]
    rows = [[d["factor"], num(d["portfolio"]), num(d["t_statistics"], 2)] for d in shown]
    # The same regression by plain least squares.
    factors = lumeport.get_factor_return(fv.dates[0], fv.dates[-1], model=MODEL, method="explicit")
    window = factors.loc[:pd.Timestamp(last["date"])]
    risk_free = get_risk_free_rate(factors.index[0], factors.index[-1])
    excess = [(s.reindex(factors.index, fill_value=0.0) - risk_free).loc[window.index]
              for s in (fv.portfolio_daily_return, fv.benchmark_daily_return)]
    x = np.column_stack([np.ones(len(window)), window.to_numpy(), excess[1].to_numpy()])
    coef = np.linalg.lstsq(x, excess[0].to_numpy(), rcond=None)[0][1:-1]
    gap = max(abs(c - d["portfolio"]) for c, d in zip(coef, last["data"]))
    return Table(
        f"Factor sensitivity of the fund: regression over {len(window)} dates up to {last['date']}",
        ["factor", "coefficient", "t-statistic"], rows,
        [Check("coefficients = plain least squares (largest gap)", gap, 0.0, 1e-8, num)],
        [f"{len(last['data']) - len(shown)} industry factors are in the result too; "
         f"{len(windows)} nested windows, all from {fv.dates[0]:%Y-%m-%d}"])


# ---- the bond part against a bond index ----------------------------------------------------

def campisi(bond_part):
    """Campisi attribution of the bond part against the bond index."""
    report = analysis.bond_campisi_analysis(bond_part.asset_weight, None, bond_part.benchmark_info)
    total = report["attribution"]["campisi_summary"]
    node = {n["factor"]: n for n, _ in _depths(total)}
    rows = []
    for n, depth in _depths(total):
        sides = [None, None] if n["factor"] in ("selection_return", "allocation_return") \
            else [pct(n["portfolio"]), pct(n["benchmark"])]
        rows.append(["  " * depth + n["factor"], *sides, pct(n["active"])])
    holding = {"portfolio": linked(bond_part.portfolio_holding_return_no_leverage,
                                   coefficients(bond_part.portfolio_daily_return)),
               "benchmark": linked(bond_part.benchmark_holding_return,
                                   coefficients(bond_part.benchmark_daily_return))}
    checks = []
    for side in ("portfolio", "benchmark"):
        checks += [
            Check(f"{side}: income + yield curve + spread + residual = total",
                  sum(node[k][side] for k in ("income_return", "yield_curve_return", "spread_return", "residual")),
                  node["total"][side]),
            Check(f"{side}: coupon + premium/discount = income",
                  node["coupon_return"][side] + node["premium_discount_return"][side], node["income_return"][side]),
            Check(f"{side}: twist + shift = yield curve",
                  node["twist_return"][side] + node["shift_return"][side], node["yield_curve_return"][side]),
            Check(f"{side}: total + other = the linked holding return", node["total"][side] + node["other"][side],
                  holding[side])]
    checks.append(Check("selection + allocation = active spread",
                        node["selection_return"]["active"] + node["allocation_return"]["active"],
                        node["spread_return"]["active"]))
    return Table(
        f"Campisi attribution of the bond part against {BOND_INDEX} (linked)",
        ["term", "portfolio", "benchmark", "active"], rows, checks,
        ["selection and allocation split the active spread return: they have no side of their own",
         "other: the holding return that the bond terms leave unexplained"])


def bond_factors(bond_part):
    """Bond factor attribution of the bond part against the bond index."""
    # The bond factor model takes its weights on (order_book_id, date).
    weights = bond_part.asset_weight.droplevel("asset_type").swaplevel().sort_index()
    report = attribution.multiperiod_bond_factor_attribution(weights, bond_part.portfolio_daily_return, BOND_INDEX)
    table = report["bond_factor_attribution"]
    rows = []
    for top in table:
        for n, depth in _depths(top):
            sides = [None, None] if n["portfolio"] is None else [pct(n["portfolio"]), pct(n["benchmark"])]
            rows.append(["  " * depth + n["factor"], *sides, pct(n["active"])])
    node = {n["factor"]: n for top in table for n, _ in _depths(top)}
    checks = []
    for side in ("portfolio", "benchmark"):
        checks += [
            Check(f"{side}: rate + coupon + carry + spread + residual = holding",
                  sum(node[k][side] for k in ("interest_rate_return", "coupon_return", "carry_return",
                                              "spread_return", "residual_return")), node["holding_return"][side]),
            Check(f"{side}: duration + convexity + higher order = interest rate",
                  sum(node[k][side] for k in ("duration_return", "convexity_return", "higher_order_return")),
                  node["interest_rate_return"][side])]
    checks.append(Check("selection + allocation = active spread",
                        node["selection_spread_return"]["active"] + node["allocation_spread_return"]["active"],
                        node["spread_return"]["active"]))
    krd = report["krd_attribution"]
    return Table(
        f"Bond factor attribution of the bond part against {BOND_INDEX} (linked)",
        ["term", "portfolio", "benchmark", "active"], rows, checks,
        ["selection and allocation split the active spread return by sector and rating: they have no side",
         "key-rate terms of the bond part: " + ", ".join(f"{k} {pct(v)}" for k, v in krd["krd_return"].items())])


# ---- the convertible, the hedge and the look-through -----------------------------------------

def underlying_map(fund):
    """Each held future and the ETF mapped to the stock index they follow."""
    underlying = lookthru.get_derivatives_underlying_index(fund.futures)
    underlying[ETF] = STOCK_INDEX
    return underlying


def convertible_terms(fv, fund_coefficients):
    """The convertible's daily return split into premium and underlying (conversion value) returns."""
    days = [calc_convertible_attribution_terms([CONVERTIBLE], d)[0].loc[CONVERTIBLE].rename(d) for d in fv.dates]
    terms = pd.DataFrame(days)
    weight = fv.shifted_asset_weight.xs(CONVERTIBLE, level="order_book_id").droplevel("asset_type")
    own = linked(terms, coefficients(terms["holding_return"]))
    in_fund = linked(terms.mul(weight, axis=0), fund_coefficients)
    rows = [[name, pct(own[name]), pct(in_fund[name])] for name in terms.columns]
    closes = lumeport.get_price(CONVERTIBLE, lumeport.get_previous_trading_date(fv.dates[0]), fv.dates[-1],
                                fields="close", expect_df=False)
    held = fv.asset_holding_return.xs(CONVERTIBLE, level="order_book_id").droplevel("asset_type")
    return Table(
        f"Convertible {CONVERTIBLE}: premium and conversion-value returns (linked)",
        ["term", "own return", "in the fund"], rows,
        [Check("own: premium + underlying = holding", own["premium_return"] + own["underlying_return"],
               own["holding_return"]),
         Check("in the fund: premium + underlying = holding",
               in_fund["premium_return"] + in_fund["underlying_return"], in_fund["holding_return"]),
         Check("own holding = the close-to-close price return", own["holding_return"],
               float(closes.iloc[-1] / closes.iloc[0] - 1)),
         Check("daily holding = the fund's return of the bond (largest gap)",
               float((terms["holding_return"] - held).abs().max()), 0.0)],
        ["in the fund: weighted by the bond's share and linked with the fund's coefficients"])


def hedging_attribution(fund, fv, fund_coefficients):
    """Hedging attribution: the futures' basis, the ETF's tracking, alpha and market timing,
    without and with look-through."""
    underlying = underlying_map(fund)
    days = pd.DatetimeIndex([fund.closes[0]]).append(fv.dates)
    prices = pd.concat([quotebook.get_futures_price(fund.futures, days),
                        quotebook.get_equity_price([ETF, STOCK_INDEX], days)], axis=1)
    holding = fv.portfolio_holding_return_no_leverage
    plain, through = (hedging.get_daily_hedging_attribution(fv.shifted_asset_weight, fv.asset_holding_return,
                                                            prices, holding, underlying, look)
                      for look in (False, True))
    a, b = linked(plain, fund_coefficients), linked(through, fund_coefficients)
    rows = [[name, pct(a[name]), pct(b[name]) if name in b else None] for name in a.index]
    total = linked(holding, fund_coefficients)
    notes = ["per derivative: its basis (a future) or tracking (the ETF) return, weighted; "
             "with look-through, market timing is not split out of alpha"]
    tracking = a[ETF]
    if abs(tracking) > TRACKING_PLAUSIBLE:
        notes.append(f"warning: the ETF's tracking return {pct(tracking)} is implausible for a fund "
                     "that follows its index")
    return Table(
        "Hedging attribution of the fund (linked)", ["term", "without look-through", "with look-through"], rows,
        [Check("without look-through: the terms sum to the holding return", a.sum(), total),
         Check("with look-through: the terms sum to the holding return", b.sum(), total),
         Check("every date: the terms sum to that day's holding return (largest gap)",
               float((plain.sum(axis=1) - holding).abs().max()), 0.0)],
        notes)


def stock_lookthrough(fund, fv):
    """The stocks the fund holds once the future and the ETF are replaced by the index's constituents."""
    underlying = underlying_map(fund)
    stocks = lookthru.equity_lookthru(fv.asset_weight, underlying)
    day = fund.closes[-1]
    held = fv.asset_weight.xs(day, level="date").droplevel("asset_type")
    direct = fv.asset_weight.xs((day, AssetType.STOCK), level=("date", "asset_type"))
    through = held[held.index.isin(list(underlying))]
    net = stocks.xs(day, level="date")
    rows = [["stocks held directly", share(direct.sum()), str(len(direct))]]
    rows += [[f"through {i}", share(w), None] for i, w in through.items()]
    rows.append(["stocks after look-through", share(net.sum()), str(len(net))])
    top = net.droplevel("asset_type").sort_values(ascending=False).head(3)
    return Table(
        f"Look-through of the future and the ETF to stocks, at the close of {day:%Y-%m-%d}",
        ["holding", "weight", "stocks"], rows,
        [Check("after look-through = direct + future + ETF", net.sum(), direct.sum() + through.sum())],
        ["largest: " + ", ".join(f"{i} {share(w)}" for i, w in top.items())])


def run(fund):
    """Every analysis of the fund, as tables."""
    fv = fund.view()
    fund_coefficients = coefficients(fv.portfolio_daily_return)
    bond_part = fund.bond_part_view()
    return [
        category_decomposition(fv),
        industry_brinson(fv),
        stock_factors(fv),
        factor_sensitivity(fv),
        campisi(bond_part),
        bond_factors(bond_part),
        convertible_terms(fv, fund_coefficients),
        hedging_attribution(fund, fv, fund_coefficients),
        stock_lookthrough(fund, fv),
    ]
