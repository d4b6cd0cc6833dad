"""Exchange side of the sample market: stocks and their factor model, stock
indexes, funds, futures, options, convertibles, the treasury curve of the
top-level client and interbank offered rates."""

import pandas as pd

from lumeport.sample import derivatives, funds, rates, stocks

# A month before the period, so the previous-day lookups of its first days find data.
START = pd.Timestamp("2022-06-01")
END = pd.Timestamp("2024-12-31")


def _within(dates):
    return dates[(dates >= START) & (dates <= END)]


def build(days):
    """Tables of the exchange side; ``days`` holds the two calendars."""
    exchange_days = _within(days["exchange"])
    stock_tables, closes, universe = stocks.build(exchange_days)
    fund_tables = funds.build(exchange_days, pd.date_range(START, END, freq="D"), closes)
    etf_closes = fund_tables["prices"].pivot(index="date", columns="order_book_id", values="close")
    derivative_tables = derivatives.build(exchange_days, closes.join(etf_closes), stock_tables, universe,
                                          days["exchange"], funds.ETF_A)
    tables = {}
    for part in (stock_tables, fund_tables, derivative_tables, rates.build(_within(days["interbank"]))):
        for name, frame in part.items():
            tables[name] = pd.concat([tables[name], frame], ignore_index=True) if name in tables else frame
    return tables
