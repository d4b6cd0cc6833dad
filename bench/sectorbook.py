"""Times the stock-industry one-hot frame on an index of 5,000 stocks x 250
trading days (Shenwan table with retired names, reclassifications, listings
and delistings inside the year), from an in-memory market.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/sectorbook.py [--repeat N] [--check]

Prints the first call (table load and one listing lookup per stock through the
stand-in client) and the median of the following calls (table and listing
dates remembered, as within the hour). The target is the latter: under 1 s.
--check also builds the frame with a plain Python loop over every (date,
stock) cell and compares the two.
"""

import argparse
import datetime as dt
import random
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from norvane.marketdata import sectorbook  # noqa: E402

N_STOCKS = 5000
N_DATES = 250
INDUSTRIES = ["银行", "非银金融", "医药生物", "电子", "计算机", "食品饮料", "汽车", "机械设备", "电力设备",
              "基础化工", "社会服务", "煤炭", "钢铁", "商贸零售", "纺织服饰", "传媒", "通信", "建筑装饰",
              "房地产", "交通运输", "公用事业", "农林牧渔", "家用电器", "轻工制造", "有色金属", "国防军工",
              "建筑材料", "石油石化", "环保", "美容护理", "综合"]
RETIRED = ["餐饮旅游", "化工", "休闲服务", "电气设备", "纺织服装", "黑色金属", "商业贸易", "采掘"]
DROPPED = ["交运设备", "信息服务", "信息设备", "建筑建材", "金融服务"]


def market(rng):
    ids = [f"{600000 + i:06d}.XSHG" for i in range(N_STOCKS)]
    dates = pd.bdate_range("2023-01-02", periods=N_DATES)
    instruments, records = [], []
    for oid in ids:
        listed = dt.date(1995, 1, 1) + dt.timedelta(days=rng.randrange(10500))     # some list inside the year
        delisted = "0000-00-00" if rng.random() > 0.02 else (dates[rng.randrange(N_DATES)].strftime("%Y-%m-%d"))
        instruments.append({"order_book_id": oid, "type": "CS", "listed_date": listed.isoformat(),
                            "de_listed_date": delisted})
        start = dt.datetime(2014, 1, 1)
        records.append({"order_book_id": oid, "version": 2, "index_name": rng.choice(INDUSTRIES),
                        "start_date": start})
        records.append({"order_book_id": oid, "version": 3,
                        "index_name": rng.choice(INDUSTRIES + RETIRED + DROPPED), "start_date": start})
        if rng.random() < 0.3:   # reclassified, sometimes inside the benchmark year
            moved = dt.datetime(2021, 7, 30) if rng.random() < 0.7 else dates[rng.randrange(N_DATES)].to_pydatetime()
            records.append({"order_book_id": oid, "version": 3, "index_name": rng.choice(INDUSTRIES),
                            "start_date": moved})
    store = lumeport.MemoryStore()
    store.insert("instruments", instruments)
    store.insert("sw_industry", records)
    return store, ids, dates


def plain_python(ids, dates):
    """The one-hot frame cell by cell, in the order the module walks it."""
    table = sectorbook._industry_cache("sws")
    listing = sectorbook.get_listing_date_and_delisting_date
    found = {}
    for d in dates:
        day = d.date()
        for oid in ids:
            history = table.get(oid, [])
            if not history:
                continue
            listed, delisted = listing(oid)
            if day < listed or day > delisted:
                continue
            name = next((n for start, n in history if start <= day), None)
            if name is not None:
                found.setdefault(name, []).append((d, oid))
    rows = pd.MultiIndex.from_product([dates, ids], names=["date", "order_book_id"])
    frame = pd.DataFrame(0, index=rows, columns=list(found), dtype="i1")
    for name, pairs in found.items():
        frame.loc[pd.MultiIndex.from_tuples(pairs), name] = 1
    return frame


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)

    store, ids, dates = market(random.Random(20240101))
    with lumeport.using(store):
        started = time.perf_counter()
        frame = sectorbook.get_stock_industry(ids, dates, "sws")
        first = time.perf_counter() - started
        times = []
        for _ in range(args.repeat):
            started = time.perf_counter()
            again = sectorbook.get_stock_industry(ids, dates, "sws")
            times.append(time.perf_counter() - started)
        assert again.equals(frame)
        print(f"{N_STOCKS:,} stocks x {N_DATES} dates -> {frame.shape[0]:,} rows x {frame.shape[1]} industries, "
              f"{int(frame.to_numpy().sum()):,} classified cells")
        print(f"first call (table load, {N_STOCKS:,} listing lookups): {first:8.3f} s")
        print(f"following calls, median of {args.repeat}:            {statistics.median(times):8.3f} s "
              f"(target < 1 s)")
        if args.check:
            started = time.perf_counter()
            expected = plain_python(ids, dates)
            print(f"plain Python loop:                               {time.perf_counter() - started:8.3f} s")
            pd.testing.assert_frame_equal(frame, expected)
            assert np.array_equal(frame.to_numpy(), expected.to_numpy())
            print("frames agree")


if __name__ == "__main__":
    main()
