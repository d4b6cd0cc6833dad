"""Shows the sample market through the library's calendar module and the client,
then runs the main analyses on it: a bond fund's Campisi analysis against a bond
index (with its category decomposition), and a mixed benchmark linked over a year."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))   # run as a script: the package is beside scripts/

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import lumeport  # noqa: E402
import lumeport_fund  # noqa: E402,F401
from norvane.marketdata import tradedays  # noqa: E402

START, END = "2022-07-01", "2024-12-31"

KINDS = {"CS": "stocks", "INDX": "indexes", "ETF": "ETFs", "LOF": "LOFs", "Future": "futures",
         "Option": "options", "Convertible": "convertibles"}


def main():
    exchange = tradedays.get_exchange_trading_dates(START, END)
    interbank = tradedays.get_bank_trading_dates(START, END)
    only_interbank = sorted(set(interbank) - set(exchange))
    print(f"sample market {START} .. {END} ({lumeport.current_store().path})")
    print(f"  exchange trading days:  {len(exchange)}")
    print(f"  interbank trading days: {len(interbank)}")
    print(f"  interbank-only (make-up) days: {', '.join(d.strftime('%Y-%m-%d') for d in only_interbank)}")
    for year in (2022, 2023, 2024):
        days = [d for d in exchange if d.year == year]
        print(f"  {year}: {len(days)} exchange days, first {days[0]:%Y-%m-%d}, last {days[-1]:%Y-%m-%d}")

    counts = lumeport.all_instruments()["type"].value_counts()
    print("  instruments: " + ", ".join(f"{counts.get(code, 0)} {name}" for code, name in KINDS.items()))
    funds = lumeport.fund.all_instruments().drop_duplicates("order_book_id")
    daily = int(funds["accrued_daily"].map(bool).sum())
    print(f"  public funds: {len(funds)} ({daily} daily-profit, {len(funds) - daily} net-value)")
    stocks = list(lumeport.all_instruments(type="CS")["order_book_id"])
    for model in ("v1", "v2"):
        returns = lumeport.get_factor_return(START, END, model=model)
        loadings = lumeport.get_loadings(stocks, END, END, model=model)
        print(f"  factor model {model}: {returns.shape[1]} factors, {len(returns)} days of returns, "
              f"{len(loadings)} stocks loaded on {END}")


def library_run():
    """A mixed benchmark over 2024 through the library: daily returns, linked."""
    from norvane.analysis import benchmark, linking
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-01", "2024-12-31"))
    detail = {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}
    daily = benchmark.get_benchmark_daily_return("mixed_index", detail, dates)
    coef = linking.linking_coef(daily, daily * 0.0)
    print(f"  mixed benchmark {detail} over 2024: {len(daily)} dates, "
          f"compound return {(1 + daily).prod() - 1:.4%}, linked sum {(daily * coef).sum():.4%}")


def bond_fund_weights(start, end, size=30):
    """A fund of `size` bonds valued over the whole period, 95 % bonds and 5 % cash."""
    from norvane.const import AssetType
    days = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))
    closes = pd.DatetimeIndex([lumeport.get_previous_trading_date(days[0])]).append(days[:-1])
    # Bonds of another index, valued on the first and the last date.
    members = lumeport.bond.index_weights("ZVB002.INDX", closes[0])
    valued = set(members.index.get_level_values("order_book_id"))
    for day in (closes[0], days[-1]):
        rows = lumeport.bond.get_valuation(sorted(valued), day, day, fields=["dirty_price_eod"], valuation_type="short")
        valued &= set(rows.index.get_level_values("order_book_id"))
    ids = sorted(valued)[:size]
    w = np.random.default_rng(7).uniform(0.5, 1.5, (len(closes), len(ids)))
    w = 0.95 * w / w.sum(axis=1, keepdims=True)
    names = ["date", "order_book_id", "asset_type"]
    bonds = pd.Series(w.ravel(), index=pd.MultiIndex.from_product([closes, ids, [AssetType.BOND]], names=names))
    cash = pd.Series(0.05, index=pd.MultiIndex.from_product([closes, ["CNY"], [AssetType.CASH]], names=names))
    return pd.concat([bonds, cash]).sort_index().rename("weight")


def campisi_run():
    """The main job: a bond fund's Campisi analysis against ZVB001.INDX over 2023 H1."""
    from norvane.analysis.campisi import analysis
    from norvane.const import BenchmarkType
    weights = bond_fund_weights("2023-01-01", "2023-06-30")
    info = {"type": BenchmarkType.INDEX, "detail": "ZVB001.INDX"}
    report = analysis.bond_campisi_analysis(weights, None, info)
    n = len(weights.index.get_level_values("order_book_id").unique()) - 1
    print(f"  Campisi analysis of a {n}-bond fund (and cash) against ZVB001.INDX, 2023 H1:")

    def tree(node, depth):
        print(f"{'  ' * depth}{node['factor']}: {node['value']:.4%}")
        if depth < 4:
            for child in node["children"] or []:
                tree(child, depth + 1)
    for root in report["returns_decomposition"]:
        tree(root, 2)
    summary = report["attribution"]["campisi_summary"]

    def terms(node, depth):
        print(f"{'  ' * depth}{node['factor']}: portfolio {node['portfolio']:.4%}, "
              f"benchmark {node['benchmark']:.4%}, active {node['active']:.4%}")
        for child in node.get("children") or []:
            terms(child, depth + 1)
    terms(summary, 2)
    print(f"    spread rows: {len(report['attribution']['rating_spread'])} ratings, "
          f"{len(report['attribution']['sector_spread'])} bond types; "
          f"{len(report['excel_report']['income_trends'])} dates of income trends")


def bond_factor_run():
    """The bond factor attribution of the same kind of fund against ZVB001.INDX over 2023 Q1."""
    from norvane.analysis.bond_factor import attribution
    from norvane.const import AssetType
    weights = bond_fund_weights("2023-01-01", "2023-03-31", size=20)
    bonds = weights.xs(AssetType.BOND, level="asset_type").swaplevel().sort_index()
    days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-01-01", "2023-03-31"))
    # The fund's own daily returns: its bonds' weighted holding returns, cash earning nothing.
    terms = attribution.daily_holding_factor_attribution(bonds, days[0], days[-1])[0]
    daily = terms["holding_return"].groupby(level="date").sum()
    returns = ((1 + daily).groupby(days[days.searchsorted(daily.index)]).prod() - 1).reindex(days, fill_value=0.0)
    report = attribution.multiperiod_bond_factor_attribution(bonds, returns, "ZVB001.INDX")
    print(f"  bond factor attribution of a {bonds.index.get_level_values(0).nunique()}-bond fund against ZVB001.INDX, 2023 Q1:")
    for row in report["bond_factor_attribution"]:
        print(f"    {row['factor']}: portfolio {row['portfolio']:.4%}, benchmark {row['benchmark']:.4%}, "
              f"active {row['active']:.4%}")


if __name__ == "__main__":
    main()
    library_run()
    campisi_run()
    bond_factor_run()
