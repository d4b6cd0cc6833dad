"""Times the stand-in client's own cost: an instrument lookup by id (sample
market and a memory store of 5,000 stocks) and a year of one index's weights
through the internal index-weights service.

Run by hand from the repository root, after `make sample-market`:

    /usr/bin/python3 bench/standin.py [--market PATH] [--repeat N]

Prints the mean time of one lookup over many ids, and the first and median
following calls of the service per index (the first call reads that year's
rows from the store), then the first call for the year before and for the
index's whole history (each reads only the days not read yet). Targets: a
lookup under 50 us, a year of weights under 20 ms, first call included.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from _timing import timed  # noqa: E402
from lumeport._store import sample_market_path  # noqa: E402


def per_lookup(lookup, ids, rounds):
    """Mean seconds of one lookup, after a first one that fills the store's cache."""
    lookup(ids[0])
    started = time.perf_counter()
    for _ in range(rounds):
        for oid in ids:
            lookup(oid)
    return (time.perf_counter() - started) / (rounds * len(ids))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--market", type=Path, default=sample_market_path())
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)

    store = lumeport.SqliteStore(args.market)
    with lumeport.using(store):
        ids = store.select("instruments", where={"type": "CS"})["order_book_id"].tolist()
        bonds = store.select("bond_info")["order_book_id"].tolist()
        indexes = store.select("instruments", where={"type": "INDX"})["order_book_id"].tolist()
        print(f"lookup by id, sample market  instruments {per_lookup(lumeport.instruments, ids, 20) * 1e6:7.1f} us   "
              f"bond.instruments {per_lookup(lumeport.bond.instruments, bonds, 20) * 1e6:7.1f} us")
        execute = lumeport.client.get_client().execute
        for index_id in indexes:
            first, median, docs = timed(lambda: execute("__internal__index_weights", index_id, 20230101, 20231231),
                                        args.repeat)
            rows = sum(len(d["data"]) for d in docs)
            print(f"index weights {index_id} 2023 ({len(docs)} dates, {rows:,} rows)   "
                  f"first {first * 1e3:7.1f} ms   median {median * 1e3:7.1f} ms")
            for label, window in (("2022 after", (20220101, 20221231)), ("all after", (19900101, 20991231))):
                started = time.perf_counter()
                docs = execute("__internal__index_weights", index_id, *window)
                print(f"    {label} ({len(docs)} dates)   first {(time.perf_counter() - started) * 1e3:7.1f} ms")

    memory = lumeport.MemoryStore()
    many = [f"{600000 + i:06d}.XSHG" for i in range(5000)]
    memory.insert("instruments", [{"order_book_id": oid, "type": "CS", "listed_date": "2000-01-04",
                                   "de_listed_date": "0000-00-00"} for oid in many])
    with lumeport.using(memory):
        times = [per_lookup(lumeport.instruments, many, 1) for _ in range(args.repeat)]
        print(f"lookup by id, memory store of 5,000 stocks  {statistics.median(times) * 1e6:7.1f} us")


if __name__ == "__main__":
    main()
