"""Shows the sample market through the library's calendar module."""

import lumeport
from norvane.marketdata import tradedays

START, END = "2022-07-01", "2024-12-31"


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


if __name__ == "__main__":
    main()
