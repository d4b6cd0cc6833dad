"""Shows the sample market, links a mixed benchmark over a year, then runs every
analysis of the library on one balanced fund over one period and checks the
identities of each result. Exits with status 1 when an identity fails.

    /usr/bin/python3 scripts/demo.py [--start 2024-01-02] [--end 2024-06-28]
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))   # run as a script: the package is beside scripts/
sys.path.insert(0, str(Path(__file__).resolve().parent))

import pandas as pd  # noqa: E402

import balanced_fund as bf  # noqa: E402
import fund_analyses  # noqa: E402
import lumeport  # noqa: E402
import lumeport_fund  # noqa: E402,F401
from norvane.analysis import benchmark, linking  # noqa: E402
from norvane.marketdata import tradedays  # noqa: E402

MARKET_START, MARKET_END = "2022-07-01", "2024-12-31"
# Half a year that crosses five interbank make-up days.
START, END = "2024-01-02", "2024-06-28"

KINDS = {"CS": "stocks", "INDX": "indexes", "ETF": "ETFs", "LOF": "LOFs", "Future": "futures",
         "Option": "options", "Convertible": "convertibles"}


def market_summary():
    exchange = tradedays.get_exchange_trading_dates(MARKET_START, MARKET_END)
    interbank = tradedays.get_bank_trading_dates(MARKET_START, MARKET_END)
    only_interbank = sorted(set(interbank) - set(exchange))
    print(f"sample market {MARKET_START} .. {MARKET_END} ({lumeport.current_store().path})")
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
        returns = lumeport.get_factor_return(MARKET_START, MARKET_END, model=model)
        loadings = lumeport.get_loadings(stocks, MARKET_END, MARKET_END, model=model)
        print(f"  factor model {model}: {returns.shape[1]} factors, {len(returns)} days of returns, "
              f"{len(loadings)} stocks loaded on {MARKET_END}")


def benchmark_over_a_year():
    """A mixed benchmark over 2024 through the library: daily returns, linked."""
    dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-01-01", "2024-12-31"))
    detail = {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}
    daily = benchmark.get_benchmark_daily_return("mixed_index", detail, dates)
    coef = linking.linking_coef(daily, daily * 0.0)
    print(f"  mixed benchmark {detail} over 2024: {len(daily)} dates, "
          f"compound return {(1 + daily).prod() - 1:.4%}, linked sum {(daily * coef).sum():.4%}")


def describe(fund):
    makeup = pd.DatetimeIndex(lumeport.bond.get_trading_dates(fund.dates[0], fund.dates[-1])).difference(fund.dates)
    print(f"a balanced fund of the sample market from {fund.dates[0]:%Y-%m-%d} to {fund.dates[-1]:%Y-%m-%d} "
          f"({len(fund.dates)} dates; interbank make-up days inside: "
          f"{', '.join(f'{d:%Y-%m-%d}' for d in makeup) or 'none'})")
    print(f"  at every close: {len(fund.stocks)} stocks {bf.TARGETS['stocks']:.0%}, {len(fund.bonds)} bonds "
          f"{bf.TARGETS['bonds']:.0%}, convertible {bf.CONVERTIBLE} {bf.TARGETS['convertible']:.0%}, "
          f"ETF {bf.ETF} {bf.TARGETS['etf']:.0%}, short index future {bf.TARGETS['future']:.0%} "
          f"({', '.join(fund.futures)}, rolled {bf.ROLL_DAYS} days before expiry), the rest in cash")
    print(f"  benchmark: {bf.BENCHMARK}; the bond part against {bf.BOND_INDEX}")


def fund_report(start, end):
    """Runs every analysis on the fund and prints its tables; returns the number of failed checks."""
    fund = bf.build_fund(start, end)
    describe(fund)
    failed = total = 0
    for table in fund_analyses.run(fund):
        print()
        print(fund_analyses.render(table))
        total += len(table.checks)
        failed += sum(not c.ok for c in table.checks)
    print()
    print(f"{total - failed} of {total} checks hold" + (f", {failed} FAILED" if failed else ""))
    return failed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--start", default=START)
    parser.add_argument("--end", default=END)
    args = parser.parse_args(argv)
    began = time.perf_counter()
    market_summary()
    benchmark_over_a_year()
    print()
    failed = fund_report(args.start, args.end)
    print(f"demo ran in {time.perf_counter() - began:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
