"""Writes the sample market to the store file: ``python3 -m lumeport.sample.generate [PATH]``.

Deterministic: the same code writes the same bytes.
"""

import sys
import time

import pandas as pd

from lumeport._store import SqliteStore, sample_market_path
from lumeport.sample import bondmarket, calendars, exchange


def build_tables():
    days = {"exchange": calendars.exchange_days(), "interbank": calendars.interbank_days()}
    tables = {"trading_dates": pd.concat(
        [pd.DataFrame({"market": market, "date": dates}) for market, dates in days.items()], ignore_index=True)}
    for side in (exchange, bondmarket):
        tables.update(side.build(days))
    return tables


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    path = argv[0] if argv else sample_market_path()
    started = time.time()
    SqliteStore.write(path, build_tables())
    print(f"sample market written to {path} in {time.time() - started:.1f} s")


if __name__ == "__main__":
    main()
