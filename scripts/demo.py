"""Shows the sample market through the library's calendar module and the client."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))   # run as a script: the package is beside scripts/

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


if __name__ == "__main__":
    main()
    library_run()
