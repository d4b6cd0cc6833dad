"""Writes the sample market to the store file: ``python3 -m lumeport.sample.generate [PATH]``.

Deterministic: the same code writes the same bytes.
"""

import sys
import time

import pandas as pd

from lumeport._store import SqliteStore, sample_market_path
from lumeport.sample import calendars


def build_tables():
    trading_dates = pd.concat([
        pd.DataFrame({"market": "exchange", "date": calendars.exchange_days()}),
        pd.DataFrame({"market": "interbank", "date": calendars.interbank_days()}),
    ], ignore_index=True)
    return {"trading_dates": trading_dates}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    path = argv[0] if argv else sample_market_path()
    started = time.time()
    SqliteStore.write(path, build_tables())
    print(f"sample market written to {path} in {time.time() - started:.1f} s")


if __name__ == "__main__":
    main()
