"""Times each read-through store's warm read over a year of the sample market
(2023) against computing the same request, in one process, the two called in
turns and the order rotated each round.

The stores are reached as an analysis reaches them: the package's own PyMongo
client over the loopback, served by the tests' MongoDB double
(tests/python/mongo_double.py). The double's own time answering (mongomock's
find and its BSON) is taken out of the warm read, since a real server answers
in native code; what is left is the package's and its driver's share, printed
as a fraction of the computation (the median of the rounds' ratios), which
should stay at or under one half.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/cache_stores.py [--repeat N] [--market PATH]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import bson
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import lumeport  # noqa: E402
from lumeport.sample import generate  # noqa: E402
from mongo_double import Server  # noqa: E402
from norvane.analysis import benchmark, cache  # noqa: E402
from norvane.analysis.bond_factor import attribution as at  # noqa: E402
from norvane.analysis.stock_factor import benchstore  # noqa: E402
from norvane.const import StockFactorModel  # noqa: E402
from _timing import machine  # noqa: E402

STOCK_INDEX = "000901.XSHG"
BOND_INDEX = "ZVB002.INDX"
START, END = pd.Timestamp("2023-01-01"), pd.Timestamp("2023-12-31")


def stores():
    """(name, warm read, computation) per store, each over 2023."""
    days = pd.DatetimeIndex(lumeport.get_trading_dates(START, END))
    holding = benchmark.mongodb_cache_decorator(benchmark.get_index_holding_return)
    impl = benchstore._get_stock_index_factor_and_rtn_impl
    return [
        ("holding returns", lambda: holding(STOCK_INDEX, days),
         lambda: benchmark.get_index_holding_return(STOCK_INDEX, days)),
        ("stock-index factors V1", lambda: benchstore.get_stock_index_factor_and_rtn(STOCK_INDEX, days),
         lambda: impl(STOCK_INDEX, days, model=StockFactorModel.V1)),
        ("stock-index factors V2", lambda: benchstore.get_stock_index_factor_and_rtn_v2(STOCK_INDEX, days),
         lambda: impl(STOCK_INDEX, days, model=StockFactorModel.V2)),
        ("bond-index attributions", lambda: at.get_bond_index_attributions(BOND_INDEX, START, END),
         lambda: at.calc_bond_index_attributions(BOND_INDEX, START, END)),
    ]


def same(got, want):
    for g, w in zip(got if isinstance(got, tuple) else (got,), want if isinstance(want, tuple) else (want,)):
        if isinstance(g, pd.Series):
            pd.testing.assert_series_equal(g, w, check_exact=True)
        else:
            pd.testing.assert_frame_equal(g, w, check_exact=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--market", help="a sample market file (generated when not given)")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        path = args.market
        if path is None:
            path = os.path.join(tmp, "market.sqlite3")
            generate.main([path])
        server = Server()
        with lumeport.using(lumeport.SqliteStore(path)), server.listen() as wire:
            os.environ[cache.URI_SETTING] = wire.uri
            os.environ[cache.DB_SETTING] = "bench"
            print(f"{machine()}; BSON C extension: {bson.has_c()}")
            print(f"{'store over 2023':<26}{'computed':>10}{'warm read':>11}{'double':>9}{'share':>8}")
            for name, warm, computed in stores():
                same(warm(), computed())  # fills the store, and the read is the computation's
                same(warm(), computed())
                rounds = []
                for turn in range(args.repeat):
                    timings = {}
                    for which in ((warm, computed) if turn % 2 else (computed, warm)):
                        busy = wire.busy
                        started = time.perf_counter()
                        which()
                        timings[which] = (time.perf_counter() - started, wire.busy - busy)
                    rounds.append((timings[computed][0], *timings[warm]))
                c, w, d = (statistics.median(r[k] for r in rounds) for k in range(3))
                share = statistics.median((w_ - d_) / c_ for c_, w_, d_ in rounds)
                print(f"{name:<26}{c:9.3f}s{w:10.3f}s{d:8.3f}s{share:8.2f}")


if __name__ == "__main__":
    main()
